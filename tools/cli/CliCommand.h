#pragma once

#include <QStringList>
#include <QTextStream>

// What a subcommand gets: its own arguments (after the subcommand's name) and the two
// output streams. It returns the process exit code: 0 done, 1 failed, 2 wrong usage.
struct CliContext
{
    QStringList args;
    QTextStream &out;
    QTextStream &err;
};

struct CliCommand
{
    const char *name;
    const char *arguments;
    const char *summary;
    int (*run)(CliContext &context);
};

namespace Cli {
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;
} // namespace Cli
