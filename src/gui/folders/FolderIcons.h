#pragma once

#include <QIcon>

class QPalette;

// The closed and open folder icons of the folder dialogs, drawn in the palette's primary
// (highlight) colour so they follow the theme and read clearly apart at 24 by 24.
class FolderIcons
{
public:
    static QIcon closed(const QPalette &palette);
    static QIcon open(const QPalette &palette);
};
