#pragma once

#include <QStringList>
#include <QTextStream>

#include <optional>

// The network options of one call, taken out of the arguments wherever they stand:
//   --proxy URL     http://[user:password@]host:port or socks5://…, for every request of this run
//   --no-proxy      every request direct
//   --ca-file PEM   an extra certificate authority for this run
// The stored network settings and the environment apply as in the app; these win for the run.
// Answers an exit code when the options are wrong (the reason on `err`), else nothing.
namespace NetworkOptions {

inline constexpr const char *kUsage = "[--proxy URL | --no-proxy] [--ca-file PEM]";

std::optional<int> apply(QStringList &args, QTextStream &err);

} // namespace NetworkOptions
