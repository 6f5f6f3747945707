// The process-wide stop request of the request loop. A signal handler may call requestStop();
// the loop wakes up through a pipe it polls and leaves after the request in progress.
#pragma once

namespace veltrane {

void requestStop();       // async-signal-safe
bool stopRequested();
void clearStopRequest();  // before a loop starts again
int stopWakeFd();         // readable once a stop was requested (-1 when the pipe failed)

// Installs SIGTERM and SIGINT handlers that call requestStop().
void installStopSignals();

}  // namespace veltrane
