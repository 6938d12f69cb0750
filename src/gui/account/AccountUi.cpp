#include "gui/account/AccountUi.h"

#include "core/platform/Assets.h"
#include "gui/theme/ColorMix.h"
#include "gui/theme/ThemeController.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

} // namespace

QIcon AccountUi::icon(const QString &name, const QColor &color, int size)
{
    QSvgRenderer renderer(Assets::path(QStringLiteral("icons/") + name + QStringLiteral(".svg")));
    QIcon result;
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    return result;
}

QColor AccountUi::primaryContainer(const QPalette &palette)
{
    return mixColors(palette.color(QPalette::Base), primary(palette), 0.25);
}

QColor AccountUi::error(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().error;
    return QColor::fromHsl(2, 170, isDark(palette) ? 170 : 100);
}

QColor AccountUi::onError(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().onError;
    return error(palette).lightness() < 140 ? palette.color(QPalette::BrightText) : palette.color(QPalette::Text);
}

QColor AccountUi::errorContainer(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().errorContainer;
    return mixColors(palette.color(QPalette::Base), error(palette), 0.22);
}

QColor AccountUi::onErrorContainer(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().onErrorContainer;
    return palette.color(QPalette::Text);
}
