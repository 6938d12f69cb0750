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

private:
    explicit HeapTrimmer(QObject *parent);
    QTimer m_timer;
};
