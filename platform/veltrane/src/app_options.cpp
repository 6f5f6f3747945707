// The application's command-line options: one table of name, placeholder, help line and the
// step that stores the value. The parser and the launcher's --help both read it.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "internal.h"
#include "veltrane/options.h"

namespace veltrane {

namespace {

// Accepts a number only if it fills the whole text and lies within min and max, both included.
// from_chars skips no blanks and takes no plus sign, reports overflow through ec, and stops at the
// first foreign character, so "80x" fails on r.ptr. On failure out keeps its old value, normally
// the default.
template <class T>
bool readNumber(const char *text, T &out, T min, T max) {
    std::string_view s(text);
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < min || v > max) return false;
    out = v;
    return true;
}

// One row of the table. A null help.argument marks a switch: the parser then consumes no value and
// passes nullptr to apply.
struct OptionRule {
    OptionHelp help;
    // Stores the value (nullptr for a switch); false when the value is not acceptable.
    bool (*apply)(AppOptions &o, const char *value);
};

// The row order is the order of the help listing. The lambdas capture nothing, which lets them
// convert to the plain function pointer in OptionRule. Where readNumber is given its type
// explicitly, the bounds are ints and the target is not, so deduction would find conflicting
// types.
const OptionRule kOptions[] = {
    {{"--dir", "PATH", "the application directory (default: the current directory)"},
     [](AppOptions &o, const char *v) {
         // The path is only checked for being non-empty; whether the directory exists is not
         // tested here.
         o.dir = v;
         return !o.dir.empty();
     }},
    {{"--port", "N", "the port on 127.0.0.1 (default 0: any free port)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.port, 0, 65535); }},
    {{"--caching", "on|off", "on: a template once read is kept; off: a changed template is read again (default on)"},
     [](AppOptions &o, const char *v) {
         std::string_view s(v);
         // Any word other than "on" stores false, but the return line then refuses everything
         // except "on" and "off".
         o.caching = s == "on";
         return s == "on" || s == "off";
     }},
    {{"--session-timeout", "S", "seconds a session lives without requests (default 1800)"},
     [](AppOptions &o, const char *v) {
         // The option takes whole seconds, so it is read as an integer and converted afterwards;
         // "1.5" is refused. The upper bound is 365 days, 31536000 seconds. The LL suffixes give
         // both bounds the type of secs, as deduction requires.
         long long secs = 0;
         if (!readNumber(v, secs, 1LL, 365LL * 24 * 3600)) return false;
         o.sessionTimeout = double(secs);
         return true;
     }},
    {{"--page-cache", "N", "pages kept per session for later actions (default 20)"},
     [](AppOptions &o, const char *v) { return readNumber<std::size_t>(v, o.pageCache, 1, 10000); }},
    {{"--max-sessions", "N",
      "live sessions at most; the least recently used without stored values go first (default 10000)"},
     [](AppOptions &o, const char *v) { return readNumber<std::size_t>(v, o.maxSessions, 1, 100000000); }},
    {{"--hosts-table", "FILE",
      "client host names from this table, not the system (lines \"address name...\")"},
     [](AppOptions &o, const char *v) {
         // Any text is accepted, and the file is not opened here, so a wrong name does not show up
         // as an option error.
         o.hostsTable = v;
         return true;
     }},
    {{"--no-host-lookup", nullptr, "do not look up client host names"},
     [](AppOptions &o, const char *) {
         // A switch: its value is always nullptr, hence the unnamed parameter.
         o.hostLookup = false;
         return true;
     }},
    {{"--max-header-bytes", "N",
      "request headers larger than this are answered 431, a longer request line 414 (default 8192)"},
     [](AppOptions &o, const char *v) { return readNumber<std::size_t>(v, o.limits.maxHeaderBytes, 256, 1 << 20); }},
    {{"--max-body-bytes", "N", "request bodies larger than this are answered 413 (default 1048576)"},
     [](AppOptions &o, const char *v) {
         // Zero is a valid limit here, unlike for the header sizes. The upper bound is 1073741824
         // bytes.
         return readNumber<std::size_t>(v, o.limits.maxBodyBytes, 0, std::size_t(1) << 30);
     }},
    {{"--max-fields", "N",
      "header fields and cookies together, and query arguments, at most; more 431 or 414 (default 256)"},
     [](AppOptions &o, const char *v) { return readNumber<std::size_t>(v, o.limits.maxFields, 8, 4096); }},
    {{"--head-timeout", "S", "seconds for a whole request head to arrive; then 408 (default 10)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.limits.headTimeoutSeconds, 1u, 3600u); }},
    {{"--body-timeout", "S", "seconds for a whole body to arrive after its head (default 30)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.limits.bodyTimeoutSeconds, 1u, 3600u); }},
    {{"--stop-seconds", "S",
      "after SIGTERM, SIGINT or SIGHUP, seconds for the answers already begun or asked for to go out "
      "(default 10)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.stopSeconds, 0u, 3600u); }},
    {{"--max-connections", "N",
      "open connections at most, fewer when the limit of open files is low; when all are open, a new one "
      "replaces one sending its body or taking its answer below --min-data-rate, else the one that has "
      "waited longest for a request (default 1024)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.limits.maxConnections, 1u, 1000000u); }},
    {{"--max-connections-per-address", "N",
      "open connections from one client address; behind a reverse proxy, of all clients together (default 32)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.limits.maxConnectionsPerAddress, 1u, 1000000u); }},
    {{"--min-data-rate", "BYTES",
      "bytes a second a body must arrive at, and an answer be taken at, not to be the one that makes room "
      "when all connections are open (408 for a body, closed for a reader; default 500)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.limits.minDataRate, 1u, 1u << 30); }},
    {{"--data-rate-grace", "S",
      "seconds over which that rate is measured, the first of them a grace period (default 2)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.limits.dataRateGraceSeconds, 1u, 3600u); }},
    {{"--host-lookup-timeout", "MS", "a client host name not found by then counts as unknown (default 2000)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.limits.hostLookupTimeoutMs, 1u, 60000u); }},
    {{"--max-sessions-per-address", "N",
      "sessions made by one client address (behind a reverse proxy, by all clients together); its least recently "
      "used without stored values go first (default 100)"},
     [](AppOptions &o, const char *v) {
         return readNumber<std::size_t>(v, o.maxSessionsPerAddress, 1, 100000000);
     }},
    {{"--max-session-bytes", "N",
      "bytes of values kept in all sessions together; beyond, the least recently used sessions holding values "
      "end (default 134217728)"},
     [](AppOptions &o, const char *v) {
         // The cast makes the shift happen in size_t; a plain 1 << 40 would not fit in an int.
         return readNumber<std::size_t>(v, o.maxSessionBytes, 1024, std::size_t(1) << 40);
     }},
    {{"--max-session-bytes-per-address", "N",
      "bytes of values kept in the sessions of one client address (behind a reverse proxy, of all clients "
      "together); beyond, its least recently used sessions holding values end (default 8388608)"},
     [](AppOptions &o, const char *v) {
         return readNumber<std::size_t>(v, o.maxSessionBytesPerAddress, 1024, std::size_t(1) << 40);
     }},
    {{"--password-checks-per-minute", "N",
      "password verifications for one client address in any 60 seconds; further ones are refused (default 20)"},
     [](AppOptions &o, const char *v) { return readNumber(v, o.passwordChecksPerMinute, 1u, 1000000u); }},
};

}  // namespace

// Applies the options from left to right, directly into o, which should already hold the defaults.
// A repeated option therefore ends with its last value: "--port 80 --port 90" gives 90. Parsing
// stops at the first error, and whatever was stored before it stays in o. argv[0], the program
// name, is skipped.
bool parseAppOptions(int argc, char **argv, AppOptions &o, std::string *error) {
    auto fail = [&](const std::string &m) {
        if (error) *error = m;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view opt(argv[i] ? argv[i] : "");
        const OptionRule *rule = nullptr;
        // Names must match exactly, so "--port=80" is reported as unknown; the value has to be the
        // next argument. The loop runs on after a match, which is harmless as long as no two rows
        // share a name.
        for (const OptionRule &r : kOptions)
            if (opt == r.help.name) rule = &r;
        if (!rule) return fail("unknown option \"" + std::string(opt) + "\"");
        const char *v = nullptr;
        if (rule->help.argument) {
            // The next argument is taken as the value whatever it looks like: in "--dir --port",
            // the directory becomes "--port". Only a missing argument is an error.
            if (i + 1 >= argc || !argv[i + 1]) return fail(std::string(opt) + " needs a value");
            v = argv[++i];
        }
        // For a switch v is null, and a std::string must not be built from a null pointer, so the
        // message uses an empty string instead.
        if (!rule->apply(o, v)) return fail("bad value \"" + std::string(v ? v : "") + "\" for " + std::string(opt));
    }
    return true;
}

std::vector<OptionHelp> applicationOptions() {
    std::vector<OptionHelp> out;
    for (const OptionRule &r : kOptions) out.push_back(r.help);
    return out;
}

// Runs the real parser on a throwaway AppOptions, so a launcher gets exactly the same verdict and
// error text as the application without keeping any values.
bool checkApplicationOptions(int argc, char **argv, std::string *error) {
    AppOptions ignored;
    return parseAppOptions(argc, argv, ignored, error);
}

// Aligns the help texts in two passes: the first finds the longest label, the second pads the
// others to it. With only "--port N" (8 characters) and "--dir PATH" (10), the first gets two
// extra spaces before the usual gap.
void printOptions(std::FILE *out, const std::vector<OptionHelp> &options) {
    auto label = [](const OptionHelp &o) { return std::string(o.name) + (o.argument ? std::string(" ") + o.argument : ""); };
    std::size_t width = 0;
    for (const OptionHelp &o : options) width = std::max(width, label(o).size());
    for (const OptionHelp &o : options) {
        std::string l = label(o);
        // The padding is an empty string printed with a field width. It cannot go negative,
        // because width is the maximum over these same labels.
        std::fprintf(out, "  %s%*s  %s\n", l.c_str(), int(width - l.size()), "", o.help);
    }
}

}  // namespace veltrane
