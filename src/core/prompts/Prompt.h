#pragma once

#include <QString>

#include <optional>

// One prompt of the library: from a file of the prompts folder, or a built-in default.
struct Prompt
{
    QString title;
    QString content;
    bool isDefault = false;
    // The file the prompt was loaded from or last written to; none for an unsaved default.
    std::optional<QString> filePath;

    friend bool operator==(const Prompt &, const Prompt &) = default;
};
