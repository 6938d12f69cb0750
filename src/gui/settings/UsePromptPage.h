#pragma once

#include <QPointer>
#include <QWidget>

class MessageBar;
class PromptPicker;
class QGridLayout;
class QStackedWidget;

// The prompt picker: a bottom sheet over the window, 80 % of its height, with the
// library's prompts as cards two a row. "Use" hands a prompt's content on and closes;
// "copy" puts it on the clipboard and stays. A click on the dimmed area above the sheet
// or Escape closes it.
class UsePromptPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kHeightShare = 0.8;
    static constexpr int kCardSpacing = 12;

    explicit UsePromptPage(QWidget *parent = nullptr);

    // Opens the picker over `window` and answers it; the caller connects its signals.
    static UsePromptPage *showFor(QWidget *window);

    PromptPicker *picker() const { return m_picker; }
    QWidget *sheet() const { return m_sheet; }

    void _usePrompt(const QString &content);
    void _copyPrompt(const QString &content);

signals:
    // Send this text as the user's next message in the current chat.
    void promptUsed(const QString &content);
    // Open the settings dialog on the prompt editor (page 2) above the picker.
    void addPromptRequested();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void fillCards();
    void layoutSheet();
    void sizeCards();
    QWidget *buildCard(int index, QWidget *parent);

    PromptPicker *m_picker;
    QWidget *m_sheet = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_grid = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    MessageBar *m_messageBar = nullptr;
    QList<QWidget *> m_cards;
};
