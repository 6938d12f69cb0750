#pragma once

#include <QString>

// Finds the shipped asset folder: VELMORA_ASSETS_DIR when set, else the installed folder
// (share/velmora beside the executable's bin), else "assets" beside the executable or one
// level up, else the source tree the build came from.
namespace Assets {

QString directory();

// The asset folder of an installed program ("" when the executable is not installed).
QString installedDirectory();

// Absolute path of an asset, given relative to the asset folder ("locales/en_US.json").
QString path(const QString &relative);

} // namespace Assets
