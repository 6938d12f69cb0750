#pragma once

// Pauses at a named point of a write so that a crash-safety test can kill the process
// there: with VELMORA_TEST_PAUSE_AT set to the point's name, the process says so on standard
// error ("velmora: paused at NAME") and sleeps until it is killed. Without the variable
// (always, outside those tests) it costs one cached check.
namespace TestHooks {

void pauseAt(const char *point);

} // namespace TestHooks
