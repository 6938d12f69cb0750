/*
 * Shows a short plain-text message as a rounded bar near the bottom of its page. showMessage sets
 * the text, takes colours from the theme, places, shows and raises the label, and starts a
 * single-shot timer that hides it. It then announces the text to screen readers and emits
 * messageShown. A filter on the page places the bar again on each resize while it is visible.
 */
#include "gui/widgets/MessageBar.h"

#include "gui/widgets/ScreenReaderAnnouncer.h"

#include "gui/theme/ThemeController.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kMargin = 12;
constexpr int kMinWidth = 288;
constexpr int kMaxWidth = 568;

} // namespace

MessageBar::MessageBar(QWidget *page)
    : QLabel(page)
{
    setObjectName(QStringLiteral("messageBar"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setContentsMargins(16, 10, 16, 10);
    setAccessibleName(QStringLiteral("Message"));
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    page->installEventFilter(this);
    hide();
}

void MessageBar::showMessage(const QString &text, int milliseconds)
{
    setText(text);
    applyColours();
    place();
    show();
    raise();
    // Each message restarts the timer, so a new message gets its full time even when an earlier
    // one was still shown.
    m_hideTimer.start(milliseconds);
    ScreenReaderAnnouncer::announce(this, text);
    emit messageShown(text);
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void MessageBar::paintEvent(QPaintEvent *event)
{
    {
        // The painter lives in its own scope, so it ends before QLabel::paintEvent draws the text
        // over the filled shape with a painter of its own.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(bar, palette().color(QPalette::Window));
    }
    QLabel::paintEvent(event);
}

void MessageBar::applyColours()
{
    // The inverse surface, as the theme's snackbar: it stands out on any page.
    QPalette colours = palette();
    if (const ThemeController *theme = ThemeController::instance()) {
        colours.setColor(QPalette::Window, theme->colors().onSurface);
        colours.setColor(QPalette::WindowText, theme->colors().surfaceContainerLow);
    } else {
        // Without a theme controller, the page's own palette is swapped: its text colour fills the
        // bar and its window colour becomes the text.
        const QPalette page = parentWidget()->palette();
        colours.setColor(QPalette::Window, page.color(QPalette::WindowText));
        colours.setColor(QPalette::WindowText, page.color(QPalette::Window));
    }
    setPalette(colours);
}

void MessageBar::place()
{
    // Centred at the bottom, as wide as its text within the usual bounds of such a bar.
    const QWidget *page = parentWidget();
    // Example: a page 400 wide gives room 376. A text hint of 200 is raised to 288, and one of 700
    // is cut to 568. On a page 300 wide, room is 276, so the bar is 276 even below the 288
    // minimum.
    const int room = qMax(1, page->width() - 2 * kMargin);
    const int width = qMin(room, qBound(kMinWidth, sizeHint().width(), kMaxWidth));
    const int height = heightForWidth(width);
    // Centred horizontally, with its bottom kMargin above the page's bottom edge.
    setGeometry((page->width() - width) / 2, page->height() - height - kMargin, width, height);
}
