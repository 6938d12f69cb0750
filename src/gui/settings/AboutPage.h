#pragma once

#include <QWidget>

class MessageBar;
class QToolButton;

// Settings page 4: the product, its version and sections, and the update check.
class AboutPage : public QWidget
{
    Q_OBJECT

public:
    explicit AboutPage(QWidget *parent = nullptr);

    MessageBar *messageBar() const { return m_messageBar; }

    // Reports the installed version as the latest: "checking" for 2 seconds, then the
    // latest-version message for 2 seconds. No request is made.
    void checkUpdate();

private:
    QWidget *_buildSection(const QString &titleKey, const QString &contentKey, bool showCopyButtons = false);
    void refreshIcons();

    MessageBar *m_messageBar = nullptr;
    QToolButton *m_copyButton = nullptr;
    class QPushButton *m_updateButton = nullptr;
};
