#pragma once

#include <QString>

// Finds the shipped asset folder: VELMORA_ASSETS_DIR when set, else "assets" beside the
// executable or one level up, else the source tree the build came from.
namespace Assets {

QString directory();

// Absolute path of an asset, given relative to the asset folder ("locales/en_US.json").
QString path(const QString &relative);

} // namespace Assets
