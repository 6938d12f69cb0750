#pragma once

#include <QLocale>
#include <QMap>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

// Chooses, loads and switches the interface language. Texts come from the locale files
// "assets/locales/<code>.json", flattened into key → text tables.
class TranslationController : public QObject
{
    Q_OBJECT

public:
    using Table = QMap<QString, QString>;
    static const QStringList kSupportedLocales;

    explicit TranslationController(QObject *parent = nullptr);

    // Start-up: the stored language, else the system's when a file exists for it, else
    // "en_US"; the choice is stored. `system` is the system locale (tests pass their own).
    void initTranslations(const QLocale &system = QLocale::system());
    // Switches language; nothing changes when the file cannot be loaded.
    void changeLocale(const QString &code);

    QString currentLocale() const { return m_currentLocale; }
    const QMap<QString, Table> &translations() const { return m_translations; }

    // The lookup rule: the current table, then a table of the same language with another
    // country, then the "en_US" table, else the key itself.
    QString text(const QString &key) const;

    void _loadLocale(const QString &code);
    static void _flattenMap(const QString &prefix, const nlohmann::ordered_json &source, Table &target);

    // The process-wide instance registered at start-up (nullptr before).
    static TranslationController *instance();
    static void registerInstance(TranslationController *controller);

signals:
    void currentLocaleChanged(const QString &code);

private:
    void applyToolkitLocale(const QString &code);

    QMap<QString, Table> m_translations;
    // What the lookup reads: every loaded table after start-up, only the new language's
    // table after a switch.
    QMap<QString, Table> m_lookupTables;
    QString m_currentLocale;
};

using TranslationParams = std::vector<std::pair<QString, QString>>;

// The translation of `key` in the current language, with each "@name" replaced by its value.
QString trText(const QString &key, const TranslationParams &params = {});
inline QString trText(const char *key)
{
    return trText(QString::fromUtf8(key));
}

// `AppTranslations.keys`: the loaded tables, for whoever renders the frame.
class AppTranslations
{
public:
    static QMap<QString, TranslationController::Table> keys();
};
