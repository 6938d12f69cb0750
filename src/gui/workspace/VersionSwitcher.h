#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// "◀ 2/3 ▶" on a message that has versions: the arrows ask for the version before or
// after the one shown (none past the ends), the label tells which one it is.
class VersionSwitcher : public QWidget
{
    Q_OBJECT

public:
    explicit VersionSwitcher(QWidget *parent = nullptr);

    void setVersions(int shown, int count);
    int shown() const { return m_shown; }
    int count() const { return m_count; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QLabel *label() const { return m_label; }

signals:
    void versionRequested(int version);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void applyLook();

    int m_shown = 1;
    int m_count = 1;
    QToolButton *m_previous;
    QLabel *m_label;
    QToolButton *m_next;
};
