#pragma once

#include <QObject>
#include <QTimer>

// Gives the heap's free pages back to the system a moment after a large release (a reply
// stored, a conversation closed). Rebuilt messages, pictures and the render worker's
// results leave free pages between live blocks; malloc keeps them otherwise, and a long
// day grows the resident memory with nothing in use. The trim runs off the UI thread.
class HeapTrimmer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDelayMs = 1000;

    // Trims once, kDelayMs after the last call (nothing without an application object).
    static void schedule();

    // Called first thing in main, before any thread starts: malloc's settings for a process
    // that runs all day. Two arenas rather than one per thread, and large blocks (pictures,
    // documents, replies) mapped on their own and unmapped when freed, not kept in the heap
    // between small live blocks.
    static void tuneAllocator();

private:
    explicit HeapTrimmer(QObject *parent);
    QTimer m_timer;
};
