#include "veltrane/stop.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace veltrane {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};  // the signal that asked for the stop
int g_pipe[2] = {-1, -1};

void openPipe() {
    static bool opened = [] { return pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) == 0; }();
    (void)opened;
}

void onSignal(int sig) {
    g_signal.store(sig);
    requestStop();
}

constexpr int kCount = 3;
const int kStopSignals[kCount] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_replaced[kCount];
bool g_installed[kCount];  // while held: whether ours replaced the action
bool g_holding = false;
std::atomic<int> g_arrived{0};  // bit i: kStopSignals[i] arrived while held

void onHeldSignal(int sig) {
    for (int i = 0; i < kCount; ++i)
        if (kStopSignals[i] == sig) g_arrived.fetch_or(1 << i);
    onSignal(sig);
}

// While the loop runs, its thread blocks the stop signals it handles and takes them from a
// signalfd that its poll watches: a signal never interrupts what runs on that thread (a page's
// select or sleep), and nothing is paid per request.
int g_signalFd = -1;
sigset_t g_blockedSet;
sigset_t g_maskBefore;
bool g_blocking = false;

void blockAndWatch(const sigset_t &set) {
    if (g_blocking) return;
    g_blockedSet = set;
    pthread_sigmask(SIG_BLOCK, &set, &g_maskBefore);
    g_signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    g_blocking = true;
}

// Our handlers let interrupted system calls resume (SA_RESTART), and hold the other stop
// signals while they run.
struct sigaction stopAction(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
    return sa;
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

int stopSignal() { return g_signal.load(); }

void clearStopRequest() {
    openPipe();
    g_stop.store(false);
    g_signal.store(0);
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
    struct sigaction sa = stopAction(onSignal);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&set, sig);
    }
    signal(SIGPIPE, SIG_IGN);
    blockAndWatch(set);
}

int stopSignalFd() { return g_signalFd; }

void takeStopSignals() {
    if (g_signalFd < 0) return;
    signalfd_siginfo info[8];
    for (;;) {
        ssize_t n = read(g_signalFd, info, sizeof info);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n / ssize_t(sizeof info[0]); ++i) {
            int sig = int(info[i].ssi_signo);
            if (g_holding) onHeldSignal(sig);
            else onSignal(sig);
        }
    }
}

void holdStopSignals() {
    openPipe();
    if (g_holding) return;
    g_arrived.store(0);
    struct sigaction sa = stopAction(onHeldSignal);
    for (int i = 0; i < kCount; ++i) {
        sigaction(kStopSignals[i], nullptr, &g_replaced[i]);
        // A hang-up the program handles itself, or ignores (started under nohup), stays its own.
        g_installed[i] = kStopSignals[i] != SIGHUP || (!(g_replaced[i].sa_flags & SA_SIGINFO) &&
                                                       g_replaced[i].sa_handler == SIG_DFL);
        if (g_installed[i]) sigaction(kStopSignals[i], &sa, nullptr);
    }
    g_holding = true;
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < kCount; ++i)
        if (g_installed[i]) sigaddset(&set, kStopSignals[i]);
    blockAndWatch(set);
}

void releaseStopSignals() {
    if (!g_holding) return;
    // Signals still waiting in the signalfd count as arrived while held.
    takeStopSignals();
    g_holding = false;
    // A handler the program installed meanwhile stays; only ours gives way.
    for (int i = 0; i < kCount; ++i) {
        if (!g_installed[i]) continue;
        struct sigaction now {};
        sigaction(kStopSignals[i], nullptr, &now);
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == onHeldSignal)
            sigaction(kStopSignals[i], &g_replaced[i], nullptr);
    }
    if (g_blocking) {
        if (g_signalFd >= 0) ::close(g_signalFd);
        g_signalFd = -1;
        pthread_sigmask(SIG_SETMASK, &g_maskBefore, nullptr);
        g_blocking = false;
    }
    int arrived = g_arrived.exchange(0);
    for (int i = 0; i < kCount; ++i)
        if ((arrived & (1 << i)) && g_installed[i] && handledInFunction(g_replaced[i])) raise(kStopSignals[i]);
}

StopSignalsWait::StopSignalsWait() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

StopSignalsWait::~StopSignalsWait() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace veltrane
