#pragma once

#include <QString>

// Whether a text can name a notebook: it becomes a file name ("NAME.covdata") in the
// notebook folder, so it must stay inside that folder and be a valid file name on every
// platform the notebooks travel to (Windows is the strictest).
class NotebookName
{
public:
    // "" when `name` is acceptable, else why not (one short sentence).
    static QString problem(const QString &name);
};
