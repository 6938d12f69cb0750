#pragma once

#include <QString>

// One notebook file. `id` equals `name` (the file's base name) for every notebook.
struct Notebook
{
    QString id;
    QString name;
    QString storageType = QStringLiteral("local");

    bool operator==(const Notebook &other) const = default;
};
