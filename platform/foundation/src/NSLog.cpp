// NSLog: "YYYY-MM-DD HH:MM:SS.mmm program[pid] message" on standard error, one write per line.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/NSLog.h"
#include "internal.h"

namespace ns {

// Formats a message and puts it on standard error under a time, program and process head. Both
// public entry points expand their arguments with appendFormatV and end in writeLine, which gets
// the head from logLine.
std::string logLine(const std::string &message) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // Falls back to the C library's short name when NXArgv has not been filled in.
    const char *program = NXArgv && NXArgc > 0 && NXArgv[0] ? NXArgv[0] : program_invocation_short_name;
    if (const char *slash = std::strrchr(program, '/')) program = slash + 1;
    char head[160];
    // tv_usec / 1000 drops the rest of the millisecond: 123987 prints as .123. A very long program
    // name is cut to fit head; the message is not.
    std::snprintf(head, sizeof head, "%s.%03ld %s[%ld] ", stamp, static_cast<long>(tv.tv_usec / 1000), program,
                  static_cast<long>(getpid()));
    return head + message;
}

namespace {
void writeLine(const std::string &message) {
    std::string line = logLine(message);
    // A message that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

void log(const char *fmt, ...) {
    std::string message;
    va_list ap;
    va_start(ap, fmt);
    appendFormatV(message, fmt, ap);
    va_end(ap);
    writeLine(message);
}

}  // namespace ns

extern "C" {

void NSLogv(id format, va_list ap) {
    std::string message;
    std::string f = ns::string(format);
    ns::appendFormatV(message, f.c_str(), ap);
    ns::writeLine(message);
}

void NSLog(id format, ...) {
    va_list ap;
    va_start(ap, format);
    NSLogv(format, ap);
    va_end(ap);
}

}  // extern "C"
