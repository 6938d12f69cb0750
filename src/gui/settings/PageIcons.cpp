/*
 * Paints the small page icons: a text glyph, or for the two copy kinds a pair of outlined sheets,
 * on a 64-pixel square, then wraps one picture per state in a QIcon. glyph maps a kind to its
 * character and draw paints that character in one colour and the widget's font. Each icon overload
 * calls draw twice, once for the normal and once for the disabled state. button builds on the
 * palette overload.
 */
#include "gui/settings/PageIcons.h"

#include "core/i18n/TranslationController.h"
#include "gui/app/Icons.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygonF>
#include <QToolButton>
#include <QWidget>

namespace {

QString glyph(PageIcons::Kind kind)
{
    // Every enum value returns inside the switch, so the final empty string is reached only by a
    // value outside the enum, which draw then paints as the two-sheet picture.
    switch (kind) {
    case PageIcons::Kind::add:
        return QStringLiteral("+");
    case PageIcons::Kind::edit:
        return QStringLiteral("\u270E");
    case PageIcons::Kind::duplicate:
    case PageIcons::Kind::copy:
        return QString(); // drawn as two sheets: few fonts carry a copy symbol
    case PageIcons::Kind::remove:
        return QStringLiteral("\u2715");
    case PageIcons::Kind::builtInModel:
        return QStringLiteral("\u25C6");
    case PageIcons::Kind::customModel:
        return QStringLiteral("\u2726");
    case PageIcons::Kind::info:
        return QStringLiteral("\u24D8");
    case PageIcons::Kind::send:
        return QStringLiteral("\u27A4");
    case PageIcons::Kind::playlistAdd:
        return QStringLiteral("\u2630");
    }
    return QString();
}

QPixmap draw(const QString &text, const QColor &color, const QFont &base)
{
    constexpr int kSize = 64;
    return Icons::drawn(kSize, kSize, [&](QPainter &painter) {
        QFont font = base;
        // The plus sign is set at 60 pixels in the 64-pixel square, and every other glyph at 44.
        font.setPixelSize(text == QLatin1String("+") ? 60 : 44);
        painter.setFont(font);
        // An empty glyph means the copy picture: a rounded front sheet at (10,20), 30 wide and 34
        // high, and a polyline for the back sheet's outline from (22,20) up to y 8, across to x
        // 54, down to y 44 and back to x 40, so only the part the front sheet does not cover is
        // stroked.
        if (text.isEmpty()) {
            painter.setPen(QPen(color, 5));
            painter.drawRoundedRect(QRectF(10, 20, 30, 34), 4, 4);
            painter.drawPolyline(
                QPolygonF({QPointF(22, 20), QPointF(22, 8), QPointF(54, 8), QPointF(54, 44), QPointF(40, 44)}));
            return;
        }
        painter.setPen(color);
        painter.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter, text);
    });
}

} // namespace

QIcon PageIcons::icon(Kind kind, const QWidget *widget, QPalette::ColorRole role)
{
    // A null widget falls back to a default palette and font.
    const QPalette palette = widget ? widget->palette() : QPalette();
    const QFont font = widget ? widget->font() : QFont();
    QIcon icon;
    icon.addPixmap(draw(glyph(kind), palette.color(QPalette::Active, role), font), QIcon::Normal);
    icon.addPixmap(draw(glyph(kind), palette.color(QPalette::Disabled, role), font), QIcon::Disabled);
    return icon;
}

QIcon PageIcons::icon(Kind kind, const QWidget *widget, const QColor &color)
{
    const QFont font = widget ? widget->font() : QFont();
    QColor faded = color;
    // The disabled picture is the same colour at 38 % opacity; for example, an opaque colour's
    // alpha becomes about 97 of 255.
    faded.setAlphaF(0.38f);
    QIcon icon;
    icon.addPixmap(draw(glyph(kind), color, font), QIcon::Normal);
    icon.addPixmap(draw(glyph(kind), faded, font), QIcon::Disabled);
    return icon;
}

QToolButton *PageIcons::button(Kind kind, const char *tooltipKey, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    // The icon takes the parent's ButtonText colours, or the default palette's when parent is
    // null.
    button->setIcon(icon(kind, parent));
    button->setToolTip(trText(tooltipKey));
    button->setAccessibleName(button->toolTip());
    button->setAutoRaise(true);
    return button;
}
