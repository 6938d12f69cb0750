#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

// What the general settings page shows and does, without widgets: start maximised, dark
// mode and colour scheme (the theme controller's live values) and the language list.
class AppSettingsPageState : public QObject
{
    Q_OBJECT

public:
    struct Language
    {
        QString code;
        QString flag;
        QString name;
    };

    explicit AppSettingsPageState(QObject *parent = nullptr);

    bool startMaxWindow() const { return m_startMaxWindow; }
    void setStartMaxWindow(bool on);
    // A finished reply is read in full to a screen reader, else only "Reply complete".
    bool announceFullReply() const;
    void setAnnounceFullReply(bool on);

    bool isDarkMode() const;
    // Flips the mode (whatever the switch shows).
    void toggleDarkMode();

    // Every scheme but "custom".
    static QStringList schemes();
    QString currentScheme() const;
    void chooseScheme(const QString &scheme);

    const std::vector<Language> &languages() const { return m_languages; }
    QString currentLocale() const;
    // Switches the interface language, then renames the list in the new language.
    void chooseLanguage(const QString &code);

    void _initSettings();
    void _updateLanguageDisplayItems();

signals:
    void changed();

private:
    bool m_startMaxWindow = false;
    std::vector<Language> m_languages;
};
