#include "gui/app/Icons.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Opaque pixels of `color` (ignoring antialiased edges) in an icon drawn at 1x.
int inkPixels(const QPixmap &pixmap, const QColor &color)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Premultiplied edges round the colour a little.
            if (pixel.alpha() > 200 && std::abs(pixel.red() - color.red()) <= 3 &&
                std::abs(pixel.green() - color.green()) <= 3 && std::abs(pixel.blue() - color.blue()) <= 3)
                ++count;
        }
    return count;
}

TEST(IconsTest, NamesAndCodePointsResolveToTheSameGlyph)
{
    EXPECT_EQ(Icons::codePoint("settings"), 0xe8b8u);
    EXPECT_EQ(Icons::codePoint("e8b8"), 0xe8b8u);
    EXPECT_EQ(Icons::codePoint("U+E8B8"), 0xe8b8u);
    EXPECT_EQ(Icons::codePoint("not_an_icon"), 0u);
    EXPECT_EQ(Icons::codePoint("41"), 0u); // outside the private use area
}

TEST(IconsTest, DrawsTheGlyphInTheGivenColour)
{
    ASSERT_TRUE(Icons::available()) << "the Material Icons font is not installed";
    const QColor color(0x12, 0x34, 0x56);
    const QPixmap gear = Icons::pixmap("settings", color, 24, 1.0);
    EXPECT_EQ(gear.size(), QSize(24, 24));
    EXPECT_GT(inkPixels(gear, color), 40);
    // Another colour is another picture of the same shape.
    EXPECT_EQ(inkPixels(Icons::pixmap("settings", Qt::red, 24, 1.0), QColor(Qt::red)), inkPixels(gear, color));
    // Different glyphs differ.
    EXPECT_NE(Icons::pixmap("person", color, 24, 1.0).toImage(), gear.toImage());
}

TEST(IconsTest, UnlistedNamesAreShapedThroughTheFontsLigatures)
{
    ASSERT_TRUE(Icons::available());
    // "home" is not in our table: the font's ligature must still give the glyph U+E88A.
    ASSERT_EQ(Icons::codePoint("home"), 0u);
    EXPECT_EQ(Icons::pixmap("home", Qt::black, 24, 1.0).toImage(), Icons::pixmap("e88a", Qt::black, 24, 1.0).toImage());
}

// An icon draws its glyph when asked, at the size and scale asked: as sharp as the pixmaps
// of every scale it used to hold, never larger than the largest of them.
TEST(IconsTest, IconsDrawTheGlyphAtTheSizeAndScaleAsked)
{
    ASSERT_TRUE(Icons::available());
    const QColor ink(Qt::black);
    const QIcon icon = Icons::icon("settings", ink, 24);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.actualSize(QSize(36, 36)), QSize(24, 24));
    EXPECT_EQ(icon.actualSize(QSize(16, 16)), QSize(16, 16));

    const QPixmap one = icon.pixmap(QSize(24, 24), 1.0);
    EXPECT_EQ(one.size(), QSize(24, 24));
    EXPECT_EQ(one.toImage(), Icons::pixmap("settings", ink, 24, 1.0).toImage());
    const QPixmap two = icon.pixmap(QSize(24, 24), 2.0);
    EXPECT_EQ(two.size(), QSize(48, 48));
    EXPECT_DOUBLE_EQ(two.devicePixelRatio(), 2.0);
    EXPECT_GT(inkPixels(two, ink), 3 * inkPixels(one, ink));
    // Past the largest scale the largest picture is given, as before.
    EXPECT_EQ(icon.pixmap(QSize(96, 96), 1.0).size(), QSize(48, 48));
    // A disabled button's icon is the style's greyed form, not the plain glyph.
    EXPECT_NE(icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage(), one.toImage());
}

} // namespace
