#include "gui/account/AccountUi.h"

#include "core/platform/Assets.h"
#include "gui/theme/ThemeController.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

QColor mix(const QColor &a, const QColor &b, double amountOfA)
{
    return QColor::fromRgbF(float(a.redF() * amountOfA + b.redF() * (1 - amountOfA)),
                            float(a.greenF() * amountOfA + b.greenF() * (1 - amountOfA)),
                            float(a.blueF() * amountOfA + b.blueF() * (1 - amountOfA)));
}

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
    return mix(primary(palette), palette.color(QPalette::Base), 0.25);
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
    return mix(error(palette), palette.color(QPalette::Base), 0.22);
}

QColor AccountUi::onErrorContainer(const QPalette &palette)
{
    if (const ThemeController *theme = ThemeController::instance())
        return theme->colors().onErrorContainer;
    return palette.color(QPalette::Text);
}
