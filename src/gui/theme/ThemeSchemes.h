#pragma once

#include "gui/theme/ThemeColors.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

// One named colour scheme: a seed colour from which every role of both modes is derived.
struct ThemeScheme
{
    QString name;
    QColor seed;
    // Roles pushed further apart than usual (stronger text and accents).
    bool highContrast = false;
};

// The colour schemes in the order the settings page lists them; the last one, "custom",
// is kept for stored choices and is not offered.
class ThemeSchemes
{
public:
    static const std::vector<ThemeScheme> &all();
    // Every scheme but "custom", in order.
    static QStringList offeredNames();
    // The scheme of exactly this name (letter case counts); nullptr when there is none.
    static const ThemeScheme *find(const QString &name);

    static inline const QString kCustom = QStringLiteral("custom");

    // Every role of `scheme` in one mode, from tonal palettes of its seed.
    static ThemeColors colors(const ThemeScheme &scheme, bool dark);
};
