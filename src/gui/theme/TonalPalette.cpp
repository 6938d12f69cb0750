/*
 * Converts between sRGB and OKLCH and picks, for a palette's hue and chroma, the colour whose
 * relative luminance matches a CIE L* tone. tone() bisects OKLab lightness. At each step
 * clampedOklch() lowers the chroma until the colour fits in sRGB, and luminanceOf() compares that
 * colour with toneToLuminance() of the target. Colours stay in linear light until toQColor()
 * applies the sRGB curve and rounds to 8-bit channels.
 */
#include "gui/theme/TonalPalette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

double toLinear(double channel)
{
    // sRGB decoding uses a linear segment below 0.04045 and a 2.4 power above it; fromLinear is
    // the inverse.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double fromLinear(double channel)
{
    return channel <= 0.0031308 ? channel * 12.92 : 1.055 * std::pow(channel, 1.0 / 2.4) - 0.055;
}

using Rgb = std::array<double, 3>;

// OKLab to linear sRGB (Björn Ottosson's matrices).
Rgb oklabToLinear(double l, double a, double b)
{
    const double l_ = l + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = l - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = l - 0.0894841775 * a - 1.2914855480 * b;
    const double l3 = l_ * l_ * l_, m3 = m_ * m_ * m_, s3 = s_ * s_ * s_;
    return {+4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
            -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
            -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3};
}

bool inGamut(const Rgb &rgb)
{
    // Allows a tiny overshoot, so channels that land just outside 0..1 through rounding in the
    // matrices still count as displayable.
    constexpr double eps = 1e-7;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -eps && c <= 1 + eps; });
}

Rgb oklch(double lightness, double chroma, double hue)
{
    const double h = hue * std::numbers::pi / 180.0;
    return oklabToLinear(lightness, chroma * std::cos(h), chroma * std::sin(h));
}

// The most chroma up to `chroma` that sRGB shows at this OKLab lightness.
Rgb clampedOklch(double lightness, double chroma, double hue)
{
    Rgb rgb = oklch(lightness, chroma, hue);
    if (inGamut(rgb))
        return rgb;
    // Bisects chroma between 0 and the requested value 24 times and keeps the last displayable
    // candidate, so the result is within chroma / 2^24 of the largest chroma that fits. The
    // starting value is the grey at this lightness, which is returned if no tried chroma fits.
    double low = 0.0, high = chroma;
    rgb = oklch(lightness, 0.0, hue);
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2;
        const Rgb candidate = oklch(lightness, mid, hue);
        if (inGamut(candidate)) {
            low = mid;
            rgb = candidate;
        } else {
            high = mid;
        }
    }
    return rgb;
}

double luminanceOf(const Rgb &linear)
{
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

// CIE L* to relative luminance.
double toneToLuminance(double tone)
{
    // Tone 50 gives fy = 66/116 ≈ 0.569 and a cube of about 0.184, which is above the threshold,
    // so the luminance is about 0.184. Tone 5 falls below the threshold and takes the linear
    // branch: (21 − 16) / (24389/27) ≈ 0.0055.
    const double fy = (tone + 16.0) / 116.0;
    const double cube = fy * fy * fy;
    return cube > 216.0 / 24389.0 ? cube : (116.0 * fy - 16.0) / (24389.0 / 27.0);
}

QColor toQColor(const Rgb &linear)
{
    auto channel = [](double c) {
        // Each linear channel is clamped before and after encoding, then scaled to 0..255 and
        // rounded to the nearest integer.
        return int(std::lround(std::clamp(fromLinear(std::clamp(c, 0.0, 1.0)), 0.0, 1.0) * 255));
    };
    return QColor(channel(linear[0]), channel(linear[1]), channel(linear[2]));
}

} // namespace

TonalPalette::TonalPalette(double hue, double chroma)
    : m_hue(hue)
    , m_chroma(std::max(0.0, chroma))
{
}

TonalPalette TonalPalette::fromColor(const QColor &color)
{
    double l = 0, c = 0, h = 0;
    toOklch(color, l, c, h);
    return TonalPalette(h, c);
}

QColor TonalPalette::tone(double tone) const
{
    // The two ends are answered exactly, with no search, so tone 0 is pure black and tone 100 pure
    // white.
    if (tone <= 0.0)
        return QColor(0, 0, 0);
    if (tone >= 100.0)
        return QColor(255, 255, 255);
    const double target = toneToLuminance(tone);
    // The luminance grows with OKLab lightness at a fixed hue, so search the lightness.
    double low = 0.0, high = 1.0;
    Rgb best = clampedOklch(0.5, m_chroma, m_hue);
    // Thirty halvings narrow the lightness to within 2^-30; the colour returned is the one at the
    // last midpoint tried.
    for (int i = 0; i < 30; ++i) {
        const double mid = (low + high) / 2;
        best = clampedOklch(mid, m_chroma, m_hue);
        if (luminanceOf(best) < target)
            low = mid;
        else
            high = mid;
    }
    return toQColor(best);
}

double TonalPalette::luminance(const QColor &color)
{
    return 0.2126 * toLinear(color.redF()) + 0.7152 * toLinear(color.greenF()) + 0.0722 * toLinear(color.blueF());
}

double TonalPalette::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The result does not depend on argument order: equal colours give 1, and black against white
    // gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void TonalPalette::toOklch(const QColor &color, double &lightness, double &chroma, double &hue)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    lightness = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    const double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    const double bb = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    chroma = std::hypot(a, bb);
    // atan2 yields −180..180 degrees, and negatives are shifted so the hue lies in 0..360. For
    // greys, a and b are near zero, so the hue means little while the chroma is near 0.
    hue = std::atan2(bb, a) * 180.0 / std::numbers::pi;
    if (hue < 0)
        hue += 360.0;
}
