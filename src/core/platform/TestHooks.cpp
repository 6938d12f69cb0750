/*
 * Compares the point name with a cached copy of VELMORA_TEST_PAUSE_AT. On a match it reports the
 * pause and then sleeps forever in one-minute steps.
 */
#include "core/platform/TestHooks.h"

#include <QByteArray>
#include <QThread>

#include <cstdio>
#include <cstring>

void TestHooks::pauseAt(const char *point)
{
    static const QByteArray wanted = qgetenv("VELMORA_TEST_PAUSE_AT");
    if (wanted.isEmpty() || wanted != point)
        return;
    std::fprintf(stderr, "velmora: paused at %s\n", point);
    std::fflush(stderr);
    for (;;)
        QThread::sleep(60);
}
