/*
 * One shared gate, where release() emits released() only while the gate is held and then clears
 * it.
 */
#include "core/platform/FirstFrameGate.h"

FirstFrameGate &FirstFrameGate::instance()
{
    static FirstFrameGate gate;
    return gate;
}

void FirstFrameGate::release()
{
    if (!m_held)
        return;
    m_held = false;
    emit released();
}
