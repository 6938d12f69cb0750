#pragma once

// Where start-up time goes: with VELMORA_STARTUP_TRACE=1 each phase of the start writes one
// line to standard error,
//   velmora-startup PHASE MS_SINCE_START MS_OF_PHASE EPOCH_NS PEAK_RSS_KB
// (the epoch time lets a launcher measure from its own clock, the peak resident size is
// the process's so far). Without the variable a mark costs one cached check.
namespace StartupTrace {

bool enabled();
void mark(const char *phase);

} // namespace StartupTrace
