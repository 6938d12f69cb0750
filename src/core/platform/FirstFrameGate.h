#pragma once

#include <QObject>

// Work that need not run before the window's first frame waits here while the gate is held
// (the app holds it from start-up until that frame is out; tests and the command-line tool
// never do): the configuration check's download, with its network and TLS set-up.
class FirstFrameGate : public QObject
{
    Q_OBJECT

public:
    static FirstFrameGate &instance();
    void hold() { m_held = true; }
    void release();
    bool isHeld() const { return m_held; }

signals:
    void released();

private:
    bool m_held = false;
};
