#include "veltrane/stop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace veltrane {

namespace {

std::atomic<bool> g_stop{false};
int g_pipe[2] = {-1, -1};

void openPipe() {
    static bool opened = [] { return pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) == 0; }();
    (void)opened;
}

void onSignal(int) { requestStop(); }

}  // namespace

void requestStop() {
    g_stop.store(true);
    if (g_pipe[1] >= 0) {
        int saved = errno;
        char c = 1;
        ssize_t n = write(g_pipe[1], &c, 1);
        (void)n;
        errno = saved;
    }
}

bool stopRequested() { return g_stop.load(); }

void clearStopRequest() {
    openPipe();
    g_stop.store(false);
    char buf[64];
    while (g_pipe[0] >= 0 && read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

int stopWakeFd() {
    openPipe();
    return g_pipe[0];
}

void installStopSignals() {
    openPipe();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace veltrane
