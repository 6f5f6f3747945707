// The process-wide stop request of the request loop. A signal handler may call requestStop();
// the loop wakes up through a pipe it polls, stops accepting, and serves what was already asked
// for before it leaves. The stop signals are SIGTERM, SIGINT and SIGHUP (a hang-up stops the
// server as SIGTERM does).
#pragma once

#include <signal.h>

namespace veltrane {

void requestStop();       // async-signal-safe
bool stopRequested();
int stopSignal();         // the signal that asked for the stop; 0 for none or a call
void clearStopRequest();  // before a loop starts again
int stopWakeFd();         // readable once a stop was requested (-1 when the pipe failed)

// Installs handlers of the stop signals that call requestStop(). Interrupted system calls
// resume (SA_RESTART). The calling thread (the request loop's) blocks them from then on and
// takes them from stopSignalFd(), so that no signal interrupts what runs on it.
void installStopSignals();

// Readable when a stop signal waits for the loop (-1 when none is watched); takeStopSignals()
// reads them and requests the stop.
int stopSignalFd();
void takeStopSignals();

// The same for a program that had handlers of its own (an embedded interpreter): holding
// installs handlers that request a stop and keeps the actions they replace; releasing puts
// those back and raises again each signal that arrived meanwhile and that the previous action
// handled in a function, so that handler still sees it, outside the request loop. A signal
// whose previous action was the default or to ignore it only stops the loop. SIGHUP is held
// only when its action is the default: a program's own hang-up handler, or a hang-up ignored
// (a server started under nohup), stays as it is. While held, the calling thread blocks the
// signals it handles and takes them from stopSignalFd(), as after installStopSignals();
// releasing unblocks them. Holding twice without a release in between keeps the first actions.
void holdStopSignals();
void releaseStopSignals();

// While one lives, the calling thread takes no stop signal: they wait until it goes. A worker
// thread started under one keeps that mask for good, so stop signals never go to it.
class StopSignalsWait {
public:
    StopSignalsWait();
    ~StopSignalsWait();
    StopSignalsWait(const StopSignalsWait &) = delete;
    StopSignalsWait &operator=(const StopSignalsWait &) = delete;

private:
    sigset_t saved_;
};

}  // namespace veltrane
