#pragma once

#include <QProcess>

// A child program and everything it starts: servers launched through npx or a shell start
// grandchildren, and killing only the direct child would leave them running.
namespace ChildProcessGroup {
// Makes `process` start in a process group of its own (call before start()).
void isolate(QProcess &process);
// Asks the group to end (SIGTERM), or kills it outright.
void terminate(qint64 pid);
void kill(qint64 pid);
} // namespace ChildProcessGroup
