/*
 * Holds the fixed list of named colour schemes and turns one of them into a full set of colour
 * roles for light or dark mode. all() builds the list once, in the order the settings page shows
 * it. offeredNames() and find() both read that list, so a pointer from find() points into it and
 * stays valid for the life of the process. colors() takes the seed's hue and chroma through
 * TonalPalette and builds accent, neutral and error palettes from them. It then picks each role as
 * a tone of one of those palettes, with the tone chosen by mode and by the scheme's high-contrast
 * flag.
 */
#include "gui/theme/ThemeSchemes.h"

#include "gui/theme/TonalPalette.h"

#include <algorithm>
#include <cmath>

// The list is a function-local static, built on the first call and shared after that. Each entry
// holds a name, a seed and, where set, the high-contrast flag. A scheme added anywhere before
// "custom" shows up in offeredNames() at that place.
const std::vector<ThemeScheme> &ThemeSchemes::all()
{
    // Each seed is the colour the scheme's name says.
    static const std::vector<ThemeScheme> schemes = {
        {QStringLiteral("material"), QColor(0x6200ee)},
        {QStringLiteral("materialHc"), QColor(0x0000ba), true},
        {QStringLiteral("blue"), QColor(0x1565c0)},
        {QStringLiteral("indigo"), QColor(0x303f9f)},
        {QStringLiteral("hippieBlue"), QColor(0x589aaf)},
        {QStringLiteral("aquaBlue"), QColor(0x35a0cb)},
        {QStringLiteral("brandBlue"), QColor(0x2c5ea8)},
        {QStringLiteral("deepBlue"), QColor(0x0d47a1)},
        {QStringLiteral("sakura"), QColor(0xe8779a)},
        {QStringLiteral("mandyRed"), QColor(0xcd5758)},
        {QStringLiteral("red"), QColor(0xc62828)},
        {QStringLiteral("redWine"), QColor(0x9b1b30)},
        {QStringLiteral("purpleBrown"), QColor(0x6b3a5e)},
        {QStringLiteral("green"), QColor(0x2e7d32)},
        {QStringLiteral("money"), QColor(0x4c8c2b)},
        {QStringLiteral("jungle"), QColor(0x29703e)},
        {QStringLiteral("greyLaw"), QColor(0x37474f)},
        {QStringLiteral("wasabi"), QColor(0x788a25)},
        {QStringLiteral("gold"), QColor(0xb88a00)},
        {QStringLiteral("mango"), QColor(0xf19a38)},
        {QStringLiteral("amber"), QColor(0xffb300)},
        {QStringLiteral("vesuviusBurn"), QColor(0xb1591a)},
        {QStringLiteral("deepPurple"), QColor(0x5e35b1)},
        {QStringLiteral("ebonyClay"), QColor(0x26304a)},
        {QStringLiteral("barossa"), QColor(0x5b1f3a)},
        {QStringLiteral("shark"), QColor(0x2b2e36)},
        {QStringLiteral("bigStone"), QColor(0x163a53)},
        {QStringLiteral("damask"), QColor(0xc96b4d)},
        {QStringLiteral("bahamaBlue"), QColor(0x025e93)},
        {QStringLiteral("mallardGreen"), QColor(0x3e6431)},
        {QStringLiteral("espresso"), QColor(0x4e312d)},
        {QStringLiteral("outerSpace"), QColor(0x2d383a)},
        {QStringLiteral("blueWhale"), QColor(0x042e4c)},
        {QStringLiteral("sanJuanBlue"), QColor(0x375778)},
        {QStringLiteral("rosewood"), QColor(0x65000b)},
        {QStringLiteral("blumineBlue"), QColor(0x19507a)},
        {QStringLiteral("skyBlue"), QColor(0x4ba3e3)},
        {QStringLiteral("materialBaseline"), QColor(0x6750a4)},
        {QStringLiteral("verdunHemlock"), QColor(0x5f6b3a)},
        {QStringLiteral("dellGenoa"), QColor(0x2f6e5a)},
        {QStringLiteral("redM3"), QColor(0xf44336)},
        {QStringLiteral("pinkM3"), QColor(0xe91e63)},
        {QStringLiteral("purpleM3"), QColor(0x9c27b0)},
        {QStringLiteral("indigoM3"), QColor(0x3f51b5)},
        {QStringLiteral("blueM3"), QColor(0x2196f3)},
        {QStringLiteral("cyanM3"), QColor(0x00bcd4)},
        {QStringLiteral("tealM3"), QColor(0x009688)},
        {QStringLiteral("greenM3"), QColor(0x4caf50)},
        {QStringLiteral("limeM3"), QColor(0xcddc39)},
        {QStringLiteral("yellowM3"), QColor(0xffeb3b)},
        {QStringLiteral("orangeM3"), QColor(0xff9800)},
        {QStringLiteral("deepOrangeM3"), QColor(0xff5722)},
        {QStringLiteral("blackWhite"), QColor(0, 0, 0), true},
        {QStringLiteral("greys"), QColor(0x757575)},
        {QStringLiteral("sepia"), QColor(0x704214)},
        {QStringLiteral("shadBlue"), QColor(0x2563eb)},
        {QStringLiteral("shadGray"), QColor(0x4b5563)},
        {QStringLiteral("shadGreen"), QColor(0x16a34a)},
        {QStringLiteral("shadNeutral"), QColor(0x525252)},
        {QStringLiteral("shadOrange"), QColor(0xea580c)},
        {QStringLiteral("shadRed"), QColor(0xdc2626)},
        {QStringLiteral("shadRose"), QColor(0xe11d48)},
        {QStringLiteral("shadSlate"), QColor(0x475569)},
        {QStringLiteral("shadStone"), QColor(0x57534e)},
        {QStringLiteral("shadViolet"), QColor(0x7c3aed)},
        {QStringLiteral("shadYellow"), QColor(0xfacc15)},
        {QStringLiteral("shadZinc"), QColor(0x52525b)},
        {QStringLiteral("custom"), QColor(0x00796b)},
    };
    return schemes;
}

QStringList ThemeSchemes::offeredNames()
{
    QStringList names;
    // Keeps the order of all() and drops only the entry whose name equals kCustom.
    for (const ThemeScheme &scheme : all())
        if (scheme.name != kCustom)
            names << scheme.name;
    return names;
}

const ThemeScheme *ThemeSchemes::find(const QString &name)
{
    const auto &schemes = all();
    // Names are compared with QString equality, so letter case counts and "Material" finds
    // nothing; if two entries shared a name, the first would be returned.
    const auto it =
        std::find_if(schemes.begin(), schemes.end(), [&](const ThemeScheme &scheme) { return scheme.name == name; });
    return it == schemes.end() ? nullptr : &*it;
}

ThemeColors ThemeSchemes::colors(const ThemeScheme &scheme, bool dark)
{
    // Only the seed's OKLCH hue and chroma are used, so two seeds that differ only in lightness
    // give the same roles.
    const TonalPalette seed = TonalPalette::fromColor(scheme.seed);
    const double c = seed.chroma();
    // Accents keep the seed's own colourfulness; the neutrals carry only a hint of its hue,
    // so grey seeds give grey schemes.
    const TonalPalette primary(seed.hue(), std::max(c, std::min(c * 4, 0.06)));
    // Secondary keeps the seed hue at 0.4 of its chroma, capped at 0.06: a chroma of 0.1 gives
    // 0.04.
    const TonalPalette secondary(seed.hue(), std::min(c * 0.4, 0.06));
    // Tertiary turns the hue by 60 degrees, wrapped into 0..360: a seed hue of 330 gives 30.
    const TonalPalette tertiary(std::fmod(seed.hue() + 60.0, 360.0), std::min(c * 0.6, 0.09));
    const TonalPalette neutral(seed.hue(), std::min(c * 0.08, 0.012));
    const TonalPalette neutralVariant(seed.hue(), std::min(c * 0.16, 0.024));
    // This palette does not depend on the seed, so every scheme has the same error roles for a
    // given mode and contrast level.
    const TonalPalette errorPalette(27.0, 0.2);

    // Tones of the Material 3 roles; the high-contrast variant moves accents and text outwards.
    const bool hc = scheme.highContrast;
    ThemeColors t;
    t.dark = dark;
    // Fills one accent family from one palette. In light mode the tones are role 40, on-role 100,
    // container 90 and on-container 10 (high contrast: 30, 100, 95, 0). In dark mode they are 80,
    // 20, 30 and 90 (high contrast: 90, 10, 20, 100). Tones 0 and 100 come out as exact black and
    // white.
    auto accents = [&](const TonalPalette &p, QColor &role, QColor &on, QColor &container, QColor &onContainer) {
        role = p.tone(dark ? (hc ? 90 : 80) : (hc ? 30 : 40));
        on = p.tone(dark ? (hc ? 10 : 20) : 100);
        container = p.tone(dark ? (hc ? 20 : 30) : (hc ? 95 : 90));
        onContainer = p.tone(dark ? (hc ? 100 : 90) : (hc ? 0 : 10));
    };
    accents(primary, t.primary, t.onPrimary, t.primaryContainer, t.onPrimaryContainer);
    accents(secondary, t.secondary, t.onSecondary, t.secondaryContainer, t.onSecondaryContainer);
    accents(tertiary, t.tertiary, t.onTertiary, t.tertiaryContainer, t.onTertiaryContainer);
    accents(errorPalette, t.error, t.onError, t.errorContainer, t.onErrorContainer);

    // Dark surface containers climb from tone 4 (lowest) to 22 (highest), so higher containers are
    // lighter; the light branch runs from 100 down to 90, so there higher containers are darker.
    if (dark) {
        t.surface = neutral.tone(6);
        t.onSurface = neutral.tone(hc ? 100 : 90);
        t.surfaceVariant = neutralVariant.tone(30);
        t.onSurfaceVariant = neutralVariant.tone(hc ? 90 : 80);
        t.surfaceContainerLowest = neutral.tone(4);
        t.surfaceContainerLow = neutral.tone(10);
        t.surfaceContainer = neutral.tone(12);
        t.surfaceContainerHigh = neutral.tone(17);
        t.surfaceContainerHighest = neutral.tone(22);
        t.outline = neutralVariant.tone(60);
        t.outlineVariant = neutralVariant.tone(30);
    } else {
        t.surface = neutral.tone(98);
        t.onSurface = neutral.tone(hc ? 0 : 10);
        t.surfaceVariant = neutralVariant.tone(90);
        t.onSurfaceVariant = neutralVariant.tone(hc ? 20 : 30);
        t.surfaceContainerLowest = neutral.tone(100);
        t.surfaceContainerLow = neutral.tone(96);
        t.surfaceContainer = neutral.tone(94);
        t.surfaceContainerHigh = neutral.tone(92);
        t.surfaceContainerHighest = neutral.tone(90);
        t.outline = neutralVariant.tone(50);
        t.outlineVariant = neutralVariant.tone(80);
    }
    // TonalPalette::tone returns pure black for tone 0, so the scrim is black in every scheme and
    // mode.
    t.scrim = neutral.tone(0);
    return t;
}
