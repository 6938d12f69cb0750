/*
 * Two small window widgets. PaneDivider turns a left-button drag into a start signal, a stream of
 * horizontal deltas in global coordinates and a finish signal, and paints itself in the primary
 * colour while dragging. FloatingNotice is a title and message pair placed at the bottom centre of
 * its parent. It removes earlier notices on the same parent and re-places itself on every parent
 * resize through an event filter. It closes on a timer, and WA_DeleteOnClose then deletes it. An
 * empty title selects the bar form, which hides the title and paints inverted colours.
 */
#include "WorkspaceWidgets.h"

#include "WorkspaceColors.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

PaneDivider::PaneDivider(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("paneDivider"));
    setAccessibleName(QStringLiteral("Chat list width"));
    setFixedWidth(2);
    setCursor(Qt::SizeHorCursor);
}

void PaneDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const WorkspaceColors colors = WorkspaceColors::current(this);
    QColor colour = colors.onSurfaceVariant;
    colour.setAlphaF(0.1);
    // At rest a faint onSurfaceVariant line; while dragging the primary colour.
    painter.fillRect(rect(), m_dragging ? colors.primary : colour);
}

void PaneDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    // Global rather than local x, so the deltas do not depend on where the divider itself sits
    // while the panes resize.
    m_lastX = event->globalPosition().x();
    emit dragStarted();
    update();
}

void PaneDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    const double x = event->globalPosition().x();
    // Only the change since the previous event is sent: moving from 300 to 305 and then to 303
    // emits +5 and then -2, and the receiver sums them.
    emit dragged(x - m_lastX);
    m_lastX = x;
}

void PaneDivider::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release ends a drag; releases of other buttons are ignored.
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    emit dragFinished();
    update();
}

// ---------------------------------------------------------------------------------------

FloatingNotice::FloatingNotice(QWidget *window, const QString &title, const QString &message, bool error, int ms)
    : QWidget(window)
    , m_title(new QLabel(title))
    , m_message(new QLabel(message))
    , m_error(error)
    , m_bar(title.isEmpty())
{
    // The object name differs between the two forms, so style sheets can tell a bar from a
    // notification.
    setObjectName(m_bar ? QStringLiteral("messageBar") : QStringLiteral("notification"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(title.isEmpty() ? message : title + QStringLiteral(": ") + message);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(2);
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    m_title->setVisible(!m_bar);
    m_message->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addWidget(m_message);

    const WorkspaceColors colors = WorkspaceColors::current(window);
    // The bar's text uses surface because its background is painted in onSurface; notifications
    // use the container text colour matching paintEvent's fill.
    const QColor text = m_bar ? colors.surface : error ? colors.onErrorContainer : colors.onSuccessContainer;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, text);
    m_title->setPalette(palette);
    m_message->setPalette(palette);

    // One notice at a time per window.
    for (FloatingNotice *previous : window->findChildren<FloatingNotice *>(Qt::FindDirectChildrenOnly)) {
        if (previous != this)
            previous->deleteLater();
    }
    // Watching the parent's resizes keeps the notice at the bottom centre; see eventFilter.
    window->installEventFilter(this);
    // The timer is tied to this notice, so it is dropped if the notice goes first. Close then
    // deletes the notice through WA_DeleteOnClose.
    QTimer::singleShot(ms, this, &QWidget::close);
    place();
    show();
    raise();
}

FloatingNotice *FloatingNotice::showNotification(QWidget *window, const QString &title, const QString &message,
                                                 bool error)
{
    return new FloatingNotice(window, title, message, error, kNotificationMs);
}

FloatingNotice *FloatingNotice::showMessageBar(QWidget *window, const QString &message)
{
    return new FloatingNotice(window, QString(), message, false, kMessageBarMs);
}

void FloatingNotice::place()
{
    QWidget *window = parentWidget();
    // At most 560 wide, leaving 24 px each side: in a 400-wide window the width is 352 and x is
    // 24. adjustSize after fixing the width lets the wrapped message set the height.
    const int width = std::min(560, window->width() - 48);
    setFixedWidth(width);
    adjustSize();
    // The bottom edge sits 24 px above the parent's bottom.
    move((window->width() - width) / 2, window->height() - height() - 24);
}

bool FloatingNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The event is only observed, never consumed.
    return QWidget::eventFilter(watched, event);
}

void FloatingNotice::paintEvent(QPaintEvent *)
{
    const WorkspaceColors colors = WorkspaceColors::current(parentWidget());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the antialiased rounded edge inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, m_bar ? colors.onSurface : m_error ? colors.errorContainer : colors.successContainer);
}
