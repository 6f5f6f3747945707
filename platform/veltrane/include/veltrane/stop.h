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

// The same for a program that had handlers of its own (an embedded interpreter): holding
// installs handlers that request a stop and keeps the actions they replace; releasing puts
// those back and raises again each signal that arrived meanwhile and that the previous action
// handled in a function, so that handler still sees it, outside the request loop. A signal
// whose previous action was the default or to ignore it only stops the loop. Holding twice
// without a release in between keeps the first actions.
void holdStopSignals();
void releaseStopSignals();

}  // namespace veltrane
