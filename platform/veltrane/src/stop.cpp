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

const int kStopSignals[] = {SIGTERM, SIGINT};
struct sigaction g_replaced[2];
bool g_holding = false;
std::atomic<int> g_arrived{0};  // bit i: kStopSignals[i] arrived while held

void onHeldSignal(int sig) {
    for (int i = 0; i < 2; ++i)
        if (kStopSignals[i] == sig) g_arrived.fetch_or(1 << i);
    requestStop();
}

bool handledInFunction(const struct sigaction &a) {
    if (a.sa_flags & SA_SIGINFO) return a.sa_sigaction != nullptr;
    return a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN;
}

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

void holdStopSignals() {
    openPipe();
    if (g_holding) return;
    g_arrived.store(0);
    struct sigaction sa {};
    sa.sa_handler = onHeldSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 2; ++i) sigaction(kStopSignals[i], &sa, &g_replaced[i]);
    g_holding = true;
}

void releaseStopSignals() {
    if (!g_holding) return;
    g_holding = false;
    // A handler the program installed meanwhile stays; only ours gives way.
    for (int i = 0; i < 2; ++i) {
        struct sigaction now {};
        sigaction(kStopSignals[i], nullptr, &now);
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == onHeldSignal)
            sigaction(kStopSignals[i], &g_replaced[i], nullptr);
    }
    int arrived = g_arrived.exchange(0);
    for (int i = 0; i < 2; ++i)
        if ((arrived & (1 << i)) && handledInFunction(g_replaced[i])) raise(kStopSignals[i]);
}

}  // namespace veltrane
