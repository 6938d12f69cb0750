#include "core/render/RenderEngine.h"
#include "gui/markdown/MathPicture.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using render::MathResult;
using render::RenderEngine;

namespace {

struct Ink
{
    int wanted = 0; // pixels close to the requested colour
    int other = 0;  // inked pixels of any other colour
};

// Draws the formula's picture (as a view gets it: 16 px text, a 2x screen) on white.
Ink draw(const MathResult &r, QColor wanted)
{
    const render::MathPicture picture = render::MathPicture::fromResult(r, 16, 2);
    EXPECT_FALSE(picture.isNull());
    const QSizeF device = r.sizeForFont(16) * 2;
    EXPECT_EQ(picture.image.size(), QSize(int(std::ceil(device.width())), int(std::ceil(device.height()))))
        << picture.image.width() << "x" << picture.image.height();
    QImage image(picture.image.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(QPointF(0, 0), picture.image.copy()); // 1:1 in device pixels
    painter.end();
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == Qt::white)
                continue;
            // Anti-aliased edges blend the colour with white: the pixel's distance from white
            // points the same way as the colour's.
            const int d[3] = {255 - c.red(), 255 - c.green(), 255 - c.blue()};
            const int w[3] = {255 - wanted.red(), 255 - wanted.green(), 255 - wanted.blue()};
            const int dMax = std::max({d[0], d[1], d[2]});
            const int wMax = std::max({w[0], w[1], w[2]});
            bool onWanted = true;
            for (int i = 0; i < 3; ++i)
                onWanted = onWanted && qAbs(d[i] * wMax - w[i] * dMax) <= 8 * wMax;
            (onWanted ? ink.wanted : ink.other)++;
        }
    }
    return ink;
}

MathResult mathOf(RenderEngine &engine, const QString &tex, bool display, const QColor &color)
{
    std::optional<MathResult> out;
    engine.requestMath(tex, display, color.name(), nullptr, [&](const MathResult &r) { out = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 120000));
    return out.value_or(MathResult{});
}

// QtSvg draws MathJax's output in the requested colour (it would draw "currentColor" black),
// and numbered equations (nested <svg> that QtSvg cannot draw) still show their formula.
TEST(MathDrawing, QtSvgDrawsTheFormulaInTheRequestedColour)
{
    RenderEngine engine;
    const struct
    {
        const char *tex;
        bool display;
        QColor color;
    } cases[] = {
        {"\\frac{a}{b} + \\sqrt{x}", false, QColor(255, 0, 0)},
        {"\\int_0^1 x\\,dx \\tag{3}", true, QColor(0, 0, 255)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tex);
        const MathResult r = mathOf(engine, QString::fromUtf8(c.tex), c.display, c.color);
        ASSERT_TRUE(r.isRendered()) << r.error.toStdString();
        const Ink ink = draw(r, c.color);
        EXPECT_NEAR(render::MathPicture::fromResult(r, 16).baseline, -r.verticalAlignEx * 8, 1e-9);
        EXPECT_GT(ink.wanted, 50);
        EXPECT_EQ(ink.other, 0);
    }
}

} // namespace
