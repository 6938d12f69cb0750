/*
 * On Unix a started child calls setsid(), so its pid is also its process group id, and terminate()
 * and kill() signal that whole group through a negative pid. On other platforms all three do
 * nothing.
 */
#include "core/platform/ChildProcessGroup.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

namespace ChildProcessGroup {

void isolate(QProcess &process)
{
#ifdef Q_OS_UNIX
    process.setChildProcessModifier([] { ::setsid(); });
#else
    Q_UNUSED(process)
#endif
}

void terminate(qint64 pid)
{
#ifdef Q_OS_UNIX
    // A pid of 0 would become kill(0), which signals this program's own group, so nothing is sent
    // for it or for a negative pid.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGTERM);
#else
    Q_UNUSED(pid)
#endif
}

void kill(qint64 pid)
{
#ifdef Q_OS_UNIX
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#else
    Q_UNUSED(pid)
#endif
}

} // namespace ChildProcessGroup
