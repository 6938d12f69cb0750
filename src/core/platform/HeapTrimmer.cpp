/*
 * Debounces heap trims: each schedule() restarts the single-shot timer of one HeapTrimmer owned by
 * the application, and its timeout hands malloc_trim to the global thread pool. On builds without
 * glibc, both the trim and the tuning do nothing.
 */
#include "core/platform/HeapTrimmer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
QPointer<HeapTrimmer> g_trimmer;

void trimHeap()
{
#if defined(__GLIBC__)
    // An argument of 0 keeps no extra padding at the top of the heap.
    malloc_trim(0);
#endif
}
} // namespace

void HeapTrimmer::tuneAllocator()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

HeapTrimmer::HeapTrimmer(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [] { QThreadPool::globalInstance()->start(trimHeap); });
}

void HeapTrimmer::schedule()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Owned by the application object, so its timer goes with the thread that runs it.
    if (!g_trimmer)
        g_trimmer = new HeapTrimmer(app);
    g_trimmer->m_timer.start();
}
