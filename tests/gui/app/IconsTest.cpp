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

} // namespace
