/*
 * Sizes and paints the inline objects of a message document. Each object's char format carries a
 * shared EmbeddedView under kViewProperty and its plain text under kCopyTextProperty; both
 * intrinsicSize and drawObject read the view back and switch on its kind. Images go through the
 * shared MarkdownImageLoader. Sizing asks for the size only, while painting asks for pixels, so
 * evicted pixels reload only when drawn; both pass m_mayFetch. Each loader state has its own look
 * and size: a ring while loading, a frame naming the host while blocked, and an icon with the alt
 * text on failure. Formulas show their rendered picture, or take no space until it exists.
 */
#include "gui/markdown/MarkdownObjects.h"

#include "gui/markdown/CodeWrapper.h"
#include "gui/markdown/EmbeddedView.h"
#include "gui/markdown/FormulaRenderer.h"
#include "gui/markdown/MarkdownImageLoader.h"

#include "core/i18n/TranslationController.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextCharFormat>
#include <QTextDocument>

namespace {

// Side of the square reserved for an image that is loading and whose size is not yet known.
constexpr qreal kPlaceholderSize = 24;

QColor textColorOf(const QTextFormat &format)
{
    const QBrush brush = format.foreground();
    // A format with no foreground brush paints in black.
    return brush.style() == Qt::NoBrush ? QColor(Qt::black) : brush.color();
}

qreal availableWidth(QTextDocument *doc)
{
    const qreal width = doc->textWidth();
    // Width inside the document margins. A document whose text width is not positive (none set) is
    // treated as 800 wide.
    return width > 0 ? width - 2 * doc->documentMargin() : 800;
}

// Both given sizes win outright; one given side scales the other by the natural ratio. The result
// is then shrunk to maxWidth, keeping the ratio. Example: natural 400×300 with width 200 gives
// 200×150; with maxWidth 100 that becomes 100×75.
QSizeF imageSize(const ImageView &view, QSizeF natural, qreal maxWidth)
{
    if (view.width && view.height) {
        natural = QSizeF(*view.width, *view.height);
    } else if (view.width && natural.width() > 0) {
        natural = QSizeF(*view.width, natural.height() * *view.width / natural.width());
    } else if (view.height && natural.height() > 0) {
        natural = QSizeF(natural.width() * *view.height / natural.height(), *view.height);
    }
    if (natural.width() > maxWidth && natural.width() > 0)
        natural = QSizeF(maxWidth, natural.height() * maxWidth / natural.width());
    return natural;
}

void drawBrokenImage(QPainter *painter, const QRectF &box)
{
    const QColor red(0xE5, 0x39, 0x35);
    painter->setPen(QPen(red, 1.5));
    painter->setBrush(Qt::NoBrush);
    // Insets the drawing by 12% of the width and 18% of the height, then draws two jagged halves
    // of a torn picture.
    const QRectF r = box.adjusted(box.width() * 0.12, box.height() * 0.18, -box.width() * 0.12, -box.height() * 0.18);
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.center().x() + r.width() * 0.05, r.top());
    path.lineTo(r.center().x() - r.width() * 0.1, r.center().y());
    path.lineTo(r.center().x() + r.width() * 0.1, r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    painter->drawPath(path);
    QPainterPath right;
    right.moveTo(r.center().x() + r.width() * 0.2, r.top());
    right.lineTo(r.right(), r.top());
    right.lineTo(r.right(), r.bottom());
    right.lineTo(r.center().x() + r.width() * 0.25, r.bottom());
    right.lineTo(r.center().x() + r.width() * 0.05, r.center().y());
    right.closeSubpath();
    painter->drawPath(right);
}

QFont fontOf(const QTextFormat &format)
{
    return format.toCharFormat().font();
}

} // namespace

MarkdownObjects::MarkdownObjects(QObject *parent)
    : QObject(parent)
{
}

QString MarkdownObjects::placeholderText(const QString &host)
{
    const QString key = QStringLiteral("markdown.image.load_remote");
    const QString text = trText(key, {{QStringLiteral("host"), host}});
    // Without the locale files the host is still named.
    return text == key ? host : text;
}

QTextCharFormat MarkdownObjects::objectFormat(const std::shared_ptr<EmbeddedView> &view, QTextCharFormat format)
{
    format.setObjectType(kObjectType);
    format.setProperty(kViewProperty, QVariant::fromValue(view));
    // The copy text is taken once, when the format is made; later changes to the view do not
    // update it.
    format.setProperty(kCopyTextProperty, view->plainText());
    return format;
}

std::shared_ptr<EmbeddedView> MarkdownObjects::viewOf(const QTextFormat &format)
{
    // Gives a null pointer when the property is missing or holds another type, and both callers
    // then do nothing.
    return format.property(kViewProperty).value<std::shared_ptr<EmbeddedView>>();
}

QSizeF MarkdownObjects::intrinsicSize(QTextDocument *doc, int, const QTextFormat &format)
{
    const auto view = viewOf(format);
    if (!view)
        return QSizeF();
    switch (view->kind()) {
    case EmbeddedView::Kind::Marker: {
        const auto &marker = static_cast<const MarkerView &>(*view);
        const QFontMetricsF metrics(fontOf(format));
        // The height is the ascent only, so the object spans from the top of the text to the
        // baseline, and the paint code below treats rect.bottom as the baseline.
        return QSizeF(marker.width, metrics.ascent());
    }
    case EmbeddedView::Kind::CheckBox: {
        const auto &box = static_cast<const CheckBoxView &>(*view);
        // An ImageWidth on the format overrides the padded width. A negative top padding adds no
        // height.
        const qreal width = format.hasProperty(QTextFormat::ImageWidth)
                                ? format.doubleProperty(QTextFormat::ImageWidth)
                                : box.padding.left() + box.size + box.padding.right();
        return QSizeF(width, box.size + qMax<qreal>(0, box.padding.top()));
    }
    case EmbeddedView::Kind::Image: {
        const auto &image = static_cast<const ImageView &>(*view);
        // Asks without wanting pixels: layout needs only the size, so sizing never reloads pixels
        // that left the cache.
        const auto entry = MarkdownImageLoader::instance().request(image, m_mayFetch, false);
        if (entry.state == MarkdownImageLoader::State::Loaded)
            return imageSize(image, QSizeF(entry.size), availableWidth(doc));
        if (entry.state == MarkdownImageLoader::State::Loading)
            return entry.size.isValid() ? imageSize(image, QSizeF(entry.size), availableWidth(doc))
                                        : QSizeF(kPlaceholderSize, kPlaceholderSize);
        QFont font = fontOf(format);
        if (entry.state == MarkdownImageLoader::State::Blocked) {
            const QFontMetricsF metrics(font);
            // The icon, 16 of spacing and the label, capped at the available width; the 6 extra
            // height leaves room for the frame around the text.
            return QSizeF(qMin(availableWidth(doc),
                               image.errorIconSize + 16 + metrics.horizontalAdvance(placeholderText(image.host))),
                          qMax(image.errorIconSize, metrics.height()) + 6);
        }
        const QFontMetricsF metrics(font);
        // The same icon-plus-alt width that drawObject paints in the failed case.
        return QSizeF(image.errorIconSize + metrics.horizontalAdvance(image.alt),
                      qMax(image.errorIconSize, metrics.height()));
    }
    case EmbeddedView::Kind::Formula: {
        const auto &formula = static_cast<const FormulaView &>(*view);
        if (const FormulaRenderer::Result *result = formula.rendered())
            return result->image.deviceIndependentSize();
        return QSizeF();
    }
    case EmbeddedView::Kind::CopyButton: {
        const auto &button = static_cast<const CopyButtonView &>(*view);
        // A square button: an iconSize of 16 with a padding of 4 gives 24×24.
        const qreal side = button.iconSize + 2 * button.padding;
        return QSizeF(side, side);
    }
    default:
        return QSizeF();
    }
}

void MarkdownObjects::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format)
{
    const auto view = viewOf(format);
    if (!view)
        return;
    // Saved and restored around every case, so pen, brush, font and hints set here do not leak
    // into the document's painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QColor text = textColorOf(format);
    switch (view->kind()) {
    case EmbeddedView::Kind::Marker: {
        const auto &marker = static_cast<const MarkerView &>(*view);
        const QColor color = marker.color.value_or(text);
        const QFont font = fontOf(format);
        const QFontMetricsF metrics(font);
        if (marker.ordered) {
            painter->setFont(font);
            painter->setPen(color);
            const qreal width = metrics.horizontalAdvance(marker.text);
            // Ordered markers are right-aligned, 1 away from the object's right edge, and sit on
            // the baseline.
            painter->drawText(QPointF(rect.right() - 1 - width, rect.bottom()), marker.text);
        } else {
            // Centre the 6 × 6 shape on the middle of the text line.
            const qreal lineTop = rect.bottom() - metrics.ascent();
            // Middle of the text line from ascent top to descent bottom; the 6×6 shape is centred
            // on it horizontally and vertically.
            const qreal middle = lineTop + (metrics.ascent() + metrics.descent()) / 2;
            const QRectF shape(rect.left() + (rect.width() - 6) / 2, middle - 3, 6, 6);
            switch (marker.shape) {
            case MarkerView::Shape::FilledCircle:
                painter->setPen(Qt::NoPen);
                painter->setBrush(color);
                painter->drawEllipse(shape);
                break;
            case MarkerView::Shape::CircleOutline:
                painter->setPen(QPen(color, 1));
                painter->setBrush(Qt::NoBrush);
                painter->drawEllipse(shape.adjusted(0.5, 0.5, -0.5, -0.5));
                break;
            case MarkerView::Shape::FilledSquare:
                painter->setPen(Qt::NoPen);
                painter->setBrush(color);
                painter->drawRect(shape);
                break;
            }
        }
        break;
    }
    case EmbeddedView::Kind::CheckBox: {
        const auto &box = static_cast<const CheckBoxView &>(*view);
        // The Material check-box glyph: an 18 box inside a 20 icon square.
        const qreal inset = box.size * 0.125;
        // A box size of 20 gives an inset of 2.5 and a 15×15 square whose bottom sits 2.5 above
        // the baseline, after the left padding.
        const QRectF square(rect.left() + box.padding.left() + inset, rect.bottom() - box.size + inset,
                            box.size - 2 * inset, box.size - 2 * inset);
        const QColor accent(0x1E, 0x88, 0xE5);
        if (box.checked) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            painter->drawRoundedRect(square, 2, 2);
            QPainterPath tick;
            // The tick's three points are fractions of the square, so it scales with the box size.
            tick.moveTo(square.left() + square.width() * 0.2, square.top() + square.height() * 0.52);
            tick.lineTo(square.left() + square.width() * 0.42, square.top() + square.height() * 0.74);
            tick.lineTo(square.left() + square.width() * 0.8, square.top() + square.height() * 0.3);
            painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        } else {
            QColor outline = text;
            outline.setAlphaF(0.6);
            painter->setPen(QPen(outline, 2));
            painter->setBrush(Qt::NoBrush);
            // Unchecked: an outline in the text colour at 60% opacity, shrunk by 1 so the 2-wide
            // pen stays inside the filled box's area.
            painter->drawRoundedRect(square.adjusted(1, 1, -1, -1), 2, 2);
        }
        break;
    }
    case EmbeddedView::Kind::Image: {
        const auto &image = static_cast<const ImageView &>(*view);
        // Asks with pixels wanted, so pixels that left the cache start reloading here and the
        // entry reports Loading meanwhile.
        const auto entry = MarkdownImageLoader::instance().request(image, m_mayFetch);
        if (entry.state == MarkdownImageLoader::State::Blocked) {
            // A frame naming the host; the user's click loads it.
            QColor frame = text;
            frame.setAlphaF(0.35);
            painter->setPen(QPen(frame, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            const qreal icon = image.errorIconSize;
            // A small picture glyph, 4 in from the left and vertically centred, followed by the
            // label.
            const QRectF picture(rect.left() + 4, rect.center().y() - icon / 2, icon, icon);
            painter->drawRect(picture.adjusted(2, 3, -2, -3));
            QPainterPath hill;
            hill.moveTo(picture.left() + 3, picture.bottom() - 4);
            hill.lineTo(picture.center().x() - 1, picture.center().y());
            hill.lineTo(picture.right() - 3, picture.bottom() - 4);
            painter->drawPath(hill);
            const QFont font = fontOf(format);
            const QFontMetricsF metrics(font);
            painter->setFont(font);
            painter->setPen(text);
            // The label fills the rest of the frame after a gap of 6, leaving 2 at the right. It
            // is elided in the middle so both ends of the host stay readable.
            const QRectF label(picture.right() + 6, rect.top(), rect.right() - picture.right() - 8, rect.height());
            painter->drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                              metrics.elidedText(placeholderText(image.host), Qt::ElideMiddle, label.width()));
        } else if (entry.state == MarkdownImageLoader::State::Loaded) {
            painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
            // Stretches the pixels to the rect that intrinsicSize computed from the view's sizes
            // and the available width.
            painter->drawImage(rect, entry.image);
        } else if (entry.state == MarkdownImageLoader::State::Loading) {
            QColor ring = text;
            ring.setAlphaF(0.4);
            painter->setPen(QPen(ring, 2));
            // Angles are in sixteenths of a degree: the arc starts at the top and sweeps 270°,
            // leaving a quarter gap.
            painter->drawArc(rect.adjusted(4, 4, -4, -4), 90 * 16, 270 * 16);
        } else {
            // The broken icon sits at the bottom left and the alt text follows on its baseline,
            // matching the failed-state size from intrinsicSize.
            drawBrokenImage(painter, QRectF(rect.left(), rect.bottom() - image.errorIconSize, image.errorIconSize,
                                            image.errorIconSize));
            const QFont font = fontOf(format);
            const QFontMetricsF metrics(font);
            painter->setFont(font);
            painter->setPen(text);
            painter->drawText(QPointF(rect.left() + image.errorIconSize, rect.bottom() - metrics.descent()), image.alt);
        }
        break;
    }
    case EmbeddedView::Kind::Formula: {
        const auto &formula = static_cast<const FormulaView &>(*view);
        if (const FormulaRenderer::Result *result = formula.rendered())
            painter->drawImage(rect, result->image);
        break;
    }
    case EmbeddedView::Kind::CopyButton: {
        // The Material "content_copy" glyph: a filled back sheet outline and a front sheet.
        const auto &button = static_cast<const CopyButtonView &>(*view);
        const qreal s = button.iconSize;
        const QRectF icon(rect.left() + button.padding, rect.top() + button.padding, s, s);
        // The stroke scales with the icon: an icon of 24 draws 2-wide lines with corner radii of
        // 1.5.
        painter->setPen(QPen(button.color, s / 12));
        painter->setBrush(Qt::NoBrush);
        const QRectF front(icon.left() + s * 0.33, icon.top() + s * 0.25, s * 0.5, s * 0.62);
        painter->drawRoundedRect(front, s / 16, s / 16);
        QPainterPath back;
        // The back sheet is an open L: its left edge and top edge, the rest hidden behind the
        // front sheet.
        back.moveTo(icon.left() + s * 0.17, icon.top() + s * 0.75);
        back.lineTo(icon.left() + s * 0.17, icon.top() + s * 0.08);
        back.lineTo(icon.left() + s * 0.67, icon.top() + s * 0.08);
        painter->drawPath(back);
        break;
    }
    default:
        break;
    }
    painter->restore();
}
