#pragma once

#include <QColor>

// Colours of one hue and chroma at any tone, computed in OKLCH. A tone is CIE L* (0 black,
// 100 white), which fixes the relative luminance, so two tones far enough apart give the
// same contrast ratio whatever the hue: tones 40 and 100 are always above 4.5:1.
class TonalPalette
{
public:
    // Hue in degrees and chroma in OKLCH units (0 grey, about 0.37 the most vivid sRGB).
    TonalPalette(double hue, double chroma);
    static TonalPalette fromColor(const QColor &color);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }

    // The colour of this hue at `tone`, with as much of the chroma as sRGB can show there.
    QColor tone(double tone) const;

    // Relative luminance (WCAG 2) and the contrast ratio of two colours (1 to 21).
    static double luminance(const QColor &color);
    static double contrast(const QColor &a, const QColor &b);
    // OKLCH of an sRGB colour: lightness 0..1, chroma, hue in degrees.
    static void toOklch(const QColor &color, double &lightness, double &chroma, double &hue);

private:
    double m_hue;
    double m_chroma;
};
