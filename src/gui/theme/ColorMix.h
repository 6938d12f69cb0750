#pragma once

#include <QColor>

// The colour `t` of the way from `from` to `to` (0: from, 1: to), channel by channel.
inline QColor mixColors(const QColor &from, const QColor &to, qreal t)
{
    return QColor::fromRgbF(float(from.redF() * (1 - t) + to.redF() * t),
                            float(from.greenF() * (1 - t) + to.greenF() * t),
                            float(from.blueF() * (1 - t) + to.blueF() * t));
}
