/*
 * Shows a reply's thinking as a header button, a copy button and a read-only text view, all driven
 * by a ThinkingBlockState that holds the text, the fold state and the header title. setEntry feeds
 * the state. While streaming, new text is batched by a single-shot frame timer before showText
 * appends it, and a 100 ms timer keeps the header's running time current while the state reports
 * thinking. A click or Enter on the header goes through toggle. heightForWidth estimates the
 * height without laying out the text, heightChanged asks the owner to lay out again, and
 * resizeEvent places the three children by hand.
 */
#include "gui/workspace/ThinkingBlock.h"

#include "core/settings/Prefs.h"
#include "gui/theme/ThemeController.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

namespace {

constexpr int kHeaderHeight = 24;
constexpr int kTextGap = 4;
constexpr int kMaxTextHeight = 240; // longer thinking scrolls inside the block
// Refresh period of the header title, so the elapsed time it shows moves while the model thinks.
constexpr int kTickMs = 100;
// Delay that gathers the streamed chunks arriving within it into a single update of the view.
constexpr int kFrameMs = 16;

} // namespace

ThinkingBlock::ThinkingBlock(QWidget *parent)
    : QWidget(parent)
    , m_state(Prefs::keepThinkingOpen.value())
{
    setObjectName(QStringLiteral("thinkingBlock"));
    // Time base for the state: nowS counts seconds since this widget was constructed.
    m_clock.start();
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("thinkingHeader"));
    m_header->setAutoRaise(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setFocusPolicy(Qt::StrongFocus);
    // The filter turns Return and Enter on the header into toggle (see eventFilter).
    m_header->installEventFilter(this);
    connect(m_header, &QToolButton::clicked, this, &ThinkingBlock::toggle);

    m_copy = new QToolButton(this);
    m_copy->setObjectName(QStringLiteral("thinkingCopy"));
    m_copy->setAutoRaise(true);
    m_copy->setText(QStringLiteral("Copy"));
    m_copy->setAccessibleName(QStringLiteral("Copy thinking"));
    m_copy->setToolTip(QStringLiteral("Copy thinking"));
    // Copies from the state rather than the view, so text still waiting for the flush timer is
    // included.
    connect(m_copy, &QToolButton::clicked, this, [this] { QApplication::clipboard()->setText(m_state.text()); });

    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("thinkingText"));
    m_view->setReadOnly(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setAccessibleName(QStringLiteral("Thinking"));
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &ThinkingBlock::refreshHeader);
    // Single-shot and started only when idle, so any number of chunks arriving within one 16 ms
    // interval lead to one append.
    m_flush.setSingleShot(true);
    m_flush.setInterval(kFrameMs);
    connect(&m_flush, &QTimer::timeout, this, [this] {
        showText();
        // Folded, the block keeps its height however much it holds.
        if (!m_state.isFolded())
            emit heightChanged();
    });
    applyLook();
}

double ThinkingBlock::nowS() const
{
    return double(m_clock.nsecsElapsed()) / 1e9;
}

void ThinkingBlock::setEntry(const MessageEntry &entry, bool streaming)
{
    const bool wasFolded = m_state.isFolded();
    // The current time goes in so the state can time the thinking.
    m_state.update(entry, streaming, nowS());
    if (m_state.isThinking())
        m_tick.start();
    else
        m_tick.stop();
    refreshHeader();
    // While streaming, the view catches up at most once per frame. When streaming ends, a pending
    // flush is cancelled and the view is brought up to date at once.
    if (streaming) {
        if (m_state.text().size() != m_shown && !m_flush.isActive())
            m_flush.start();
    } else {
        m_flush.stop();
        showText();
    }
    // A fold change or the end of streaming can change the height. The second showText then only
    // reapplies visibility, because m_shown already matches the text.
    if (wasFolded != m_state.isFolded() || !streaming) {
        showText();
        emit heightChanged();
    }
}

void ThinkingBlock::showText()
{
    const QString &text = m_state.text();
    // A text shorter than what is shown means the entry was replaced, so the view is rebuilt from
    // scratch. An equal length leaves the document untouched.
    if (text.size() < m_shown) {
        m_view->setPlainText(text);
    } else if (text.size() > m_shown) {
        // Only the new tail goes in: long thinking stays cheap to stream.
        QTextCursor cursor(m_view->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(m_shown));
        // Scrolls to the bottom only while thinking is still running, so a finished block keeps
        // the reader's position.
        if (m_state.isThinking())
            m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    }
    m_shown = text.size();
    const bool folded = m_state.isFolded();
    m_view->setVisible(!folded);
    m_copy->setVisible(!folded);
    m_folded = folded;
}

void ThinkingBlock::toggle()
{
    m_state.toggle();
    refreshHeader();
    showText();
    emit heightChanged();
}

void ThinkingBlock::refreshHeader()
{
    // The title takes the current time so a running block shows its elapsed seconds.
    const QString title = m_state.title(nowS());
    m_header->setText(title);
    m_header->setArrowType(m_state.isFolded() ? Qt::RightArrow : Qt::DownArrow);
    m_header->setAccessibleName(title);
    m_header->setAccessibleDescription(m_state.isFolded() ? QStringLiteral("Folded; press Enter to show the thinking")
                                                          : QStringLiteral("Press Enter to fold the thinking"));
}

int ThinkingBlock::textHeight(int width) const
{
    // Estimated from the length: the block is capped, so an estimate places it well enough.
    const QFontMetrics metrics(m_view->font());
    // Characters per line, estimated from the average character width. For example, width 408 and
    // an average width of 8 give (408 - 8) / 8 = 50. Both qMax calls keep the result at least 1
    // for a zero width or font width.
    const int perLine = qMax(1, (width - 8) / qMax(1, metrics.averageCharWidth()));
    const QString &text = m_state.text();
    // Every line is at least one pixel tall, so more than kMaxTextHeight lines' worth of
    // characters is surely over the cap. For example, with 50 per line, text over 12000 characters
    // returns 240 without any scan.
    if (text.size() > kMaxTextHeight * perLine)
        return kMaxTextHeight; // surely past the cap, whatever its line ends
    qsizetype lines = 0;
    // Counts wrapped lines paragraph by paragraph with a ceiling division, and stops once the
    // running height reaches the cap. For example, a 120-character paragraph at 50 per line counts
    // (120 + 49) / 50 = 3 lines. An empty paragraph still counts one line, and the <= lets a
    // trailing newline add an empty final line.
    for (qsizetype start = 0; start <= text.size() && lines * metrics.lineSpacing() < kMaxTextHeight;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        lines += qMax<qsizetype>(1, (end - start + perLine - 1) / perLine);
        start = end + 1;
    }
    // The document's margins above and below, and a little air, so a short text needs no scroll bar.
    const int margins = int(2 * m_view->document()->documentMargin()) + 8;
    // For example, 3 lines at a line spacing of 17 with a document margin of 4 give 51 + 16 = 67
    // px, which is under the 240 cap.
    return int(qMin<qsizetype>(kMaxTextHeight, lines * metrics.lineSpacing() + margins));
}

int ThinkingBlock::heightForWidth(int width) const
{
    // Folded, the block is the header alone, whatever the width.
    if (m_state.isFolded())
        return kHeaderHeight;
    return kHeaderHeight + kTextGap + textHeight(width);
}

void ThinkingBlock::resizeEvent(QResizeEvent *)
{
    const int copyWidth = m_copy->sizeHint().width();
    // The header is capped so that it leaves the copy button's width plus a 4 px gap. The copy
    // button is pinned to the right edge.
    m_header->setGeometry(0, 0, qMin(m_header->sizeHint().width(), width() - copyWidth - 4), kHeaderHeight);
    m_copy->setGeometry(width() - copyWidth, 0, copyWidth, kHeaderHeight);
    // The view takes the rest of the height below the gap. qMax keeps it at zero when the block is
    // only a header tall.
    m_view->setGeometry(0, kHeaderHeight + kTextGap, width(), qMax(0, height() - kHeaderHeight - kTextGap));
}

bool ThinkingBlock::eventFilter(QObject *watched, QEvent *event)
{
    // Only Return and Enter on the header are handled here, and returning true stops the key
    // there. Every other key and object goes on to the base filter unchanged.
    if (watched == m_header && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            toggle();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ThinkingBlock::changeEvent(QEvent *event)
{
    // Reapplies the muted colours when the palette changes, then lets the base class handle the
    // event.
    if (event->type() == QEvent::PaletteChange)
        applyLook();
    QWidget::changeEvent(event);
}

void ThinkingBlock::applyLook()
{
    // Muted: the thinking reads as an aside, never as the answer.
    const ThemeColors &c = ThemeController::current();
    QPalette muted = m_view->palette();
    muted.setColor(QPalette::Text, c.onSurfaceVariant);
    muted.setColor(QPalette::Base, c.surfaceContainerLow);
    // setPalette is called only when a colour actually differs, so reapplying the same theme
    // changes nothing on the child.
    if (muted != m_view->palette())
        m_view->setPalette(muted);
    QPalette header = m_header->palette();
    header.setColor(QPalette::ButtonText, c.onSurfaceVariant);
    if (header != m_header->palette())
        m_header->setPalette(header);
}
