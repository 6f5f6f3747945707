// The application's command-line options (see VLApplication.h).
#include <charconv>

#include "internal.h"

namespace veltrane {

namespace {

template <class T>
bool readNumber(const char *text, T &out, T min, T max) {
    std::string_view s(text);
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

bool parseAppOptions(int argc, char **argv, AppOptions &o, std::string *error) {
    auto fail = [&](const std::string &m) {
        if (error) *error = m;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view opt(argv[i] ? argv[i] : "");
        if (opt == "--no-host-lookup") {
            o.hostLookup = false;
            continue;
        }
        static const char *withValue[] = {"--dir", "--port", "--caching", "--session-timeout", "--page-cache",
                                          "--max-sessions", "--hosts-table", "--max-header-bytes",
                                          "--max-body-bytes", "--max-fields", "--head-timeout",
                                          "--body-timeout", "--max-connections", "--max-connections-per-address",
                                          "--host-lookup-timeout", "--max-sessions-per-address",
                                          "--password-checks-per-minute"};
        bool known = false;
        for (const char *w : withValue) known = known || opt == w;
        if (!known) return fail("unknown option \"" + std::string(opt) + "\"");
        if (i + 1 >= argc || !argv[i + 1]) return fail(std::string(opt) + " needs a value");
        const char *v = argv[++i];
        bool ok = true;
        if (opt == "--dir") {
            o.dir = v;
            ok = !o.dir.empty();
        } else if (opt == "--port") {
            ok = readNumber(v, o.port, 0, 65535);
        } else if (opt == "--caching") {
            std::string_view s(v);
            ok = s == "on" || s == "off";
            o.caching = s == "on";
        } else if (opt == "--session-timeout") {
            long long secs = 0;
            ok = readNumber(v, secs, 1LL, 365LL * 24 * 3600);
            o.sessionTimeout = double(secs);
        } else if (opt == "--page-cache") {
            ok = readNumber<std::size_t>(v, o.pageCache, 1, 10000);
        } else if (opt == "--max-sessions") {
            ok = readNumber<std::size_t>(v, o.maxSessions, 1, 100000000);
        } else if (opt == "--hosts-table") {
            o.hostsTable = v;
        } else if (opt == "--max-header-bytes") {
            ok = readNumber<std::size_t>(v, o.limits.maxHeaderBytes, 256, 1 << 20);
        } else if (opt == "--max-body-bytes") {
            ok = readNumber<std::size_t>(v, o.limits.maxBodyBytes, 0, std::size_t(1) << 30);
        } else if (opt == "--max-fields") {
            ok = readNumber<std::size_t>(v, o.limits.maxFields, 8, 4096);
        } else if (opt == "--head-timeout") {
            ok = readNumber(v, o.limits.headTimeoutSeconds, 1u, 3600u);
        } else if (opt == "--body-timeout") {
            ok = readNumber(v, o.limits.bodyTimeoutSeconds, 1u, 3600u);
        } else if (opt == "--max-connections") {
            ok = readNumber(v, o.limits.maxConnections, 1u, 1000000u);
        } else if (opt == "--max-connections-per-address") {
            ok = readNumber(v, o.limits.maxConnectionsPerAddress, 1u, 1000000u);
        } else if (opt == "--host-lookup-timeout") {
            ok = readNumber(v, o.limits.hostLookupTimeoutMs, 1u, 60000u);
        } else if (opt == "--max-sessions-per-address") {
            ok = readNumber<std::size_t>(v, o.maxSessionsPerAddress, 1, 100000000);
        } else if (opt == "--password-checks-per-minute") {
            ok = readNumber(v, o.passwordChecksPerMinute, 1u, 1000000u);
        }
        if (!ok) return fail("bad value \"" + std::string(v) + "\" for " + std::string(opt));
    }
    return true;
}

}  // namespace veltrane
