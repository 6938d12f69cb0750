#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

class QToolButton;
class QVBoxLayout;

// The settings dialog: a modal panel of 760 × 720 (kept 16 inside the window's edges) over
// a scrim that covers the window. A 60-wide navigation column on the left selects the
// page on the right; a click outside the panel, or Escape, closes it.
class SettingsDialog : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 720;
    static constexpr int kMargin = 16;
    static constexpr int kNavigationWidth = 60;
    static constexpr int kPageCount = 7;

    // Opens the dialog over `window`'s top-level window on page `index`, or turns the
    // dialog already open there to that page. Every caller goes through here.
    static SettingsDialog *showPage(QWidget *window, int index);
    // The dialog open over `window`'s top-level window, if any.
    static SettingsDialog *openOver(QWidget *window);

    // The navigation item's literal label, which is also its object name.
    static QString itemLabel(int index);
    // What a user sees of the item: its page's title in the current language.
    static QString itemTitle(int index);

    int currentIndex() const { return m_index; }
    QWidget *currentPage() const { return m_page; }
    QWidget *panel() const { return m_panel; }
    QToolButton *navigationButton(int index) const { return m_buttons.at(size_t(index)); }

    void setCurrentIndex(int index);

signals:
    void currentIndexChanged(int index);
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    SettingsDialog(QWidget *window, int index);
    QWidget *_buildNavigation();
    void place();
    void refreshIcons();
    void retranslate();

    QWidget *m_panel = nullptr;
    QVBoxLayout *m_pageHolder = nullptr;
    QPointer<QWidget> m_page;
    class QLabel *m_headerIcon = nullptr;
    std::array<QToolButton *, kPageCount> m_buttons{};
    int m_index = -1;
};
