// The Gate example copied, broken and served.
#include "GateCopy.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ptest {

namespace {

// Copies the example into a fresh directory, lets a test alter the files there, runs the launcher
// on the copy and asks it for pages over curl. A GateCopy must outlive the GateRun started on it,
// because the launcher is given paths inside the copy. Both own a directory made by tempDir, which
// answers an empty string on failure; their destructors check for that before they remove
// anything.
std::string tempDir(const char *stem) {
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string dir = base + "/" + stem + "-XXXXXX";
    // mkdtemp writes the chosen name over the six X in dir itself, so dir is the final path once
    // it succeeds.
    return mkdtemp(dir.data()) ? dir : std::string();
}

}  // namespace

GateCopy::GateCopy() {
    dir_ = tempDir("portcull-gatecopy");
    app_ = dir_ + "/Gate";
    // Throws when the copy fails, so a test does not go on with half an example.
    fs::copy(PORTCULL_GATE_DIR, app_, fs::copy_options::recursive);
    // Names with the root dot, another case and an empty label all lie under example.net.
    hosts_ = dir_ + "/hosts";
    // The unnamed stream is closed at the end of the statement, so the table is complete before a
    // launcher reads it. Its addresses are source addresses of the Main probes in
    // servedWhatTheRulesRefuse.
    std::ofstream(hosts_) << "127.0.0.4 door.example.net\n"
                             "127.0.0.5 door.EXAMPLE.net.\n"
                             "127.0.0.6 example.net.\n"
                             "127.0.0.7 door.example.net..\n";
}

GateCopy::~GateCopy() {
    // The overloads that take an error code do not throw for file system errors, which would end
    // the process from a destructor.
    std::error_code ignored;
    // The loop body sees a directory before the increment enters it, so the added rights come in
    // time to list it. Links are left out because permissions would follow them and change the
    // target.
    if (!dir_.empty()) {
        // A test may have left a file unreadable or a directory unwritable.
        for (auto it = fs::recursive_directory_iterator(dir_, ignored); !ignored && it != fs::end(it);
             it.increment(ignored))
            if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
}

std::string GateCopy::read(const std::string &name) const { return testserver::readFile(path(name)); }

void GateCopy::write(const std::string &name, const std::string &bytes) const {
    std::error_code ignored;
    // Opening a symbolic link would write through to its target, and a directory could not be
    // opened for writing. A name that does not exist is no error here.
    fs::remove_all(path(name), ignored);
    std::ofstream(path(name), std::ios::binary) << bytes;
}

void GateCopy::replace(const std::string &name, const std::string &from, const std::string &to) const {
    std::string text = read(name);
    std::size_t at = text.find(from);
    // Leaves only this function, with the file untouched; the calling test goes on, marked as
    // failed.
    ASSERT_NE(at, std::string::npos) << name << " holds no " << from;
    write(name, text.replace(at, from.size(), to));
}

namespace {

// Port 0 lets the system pick a free port, so runs side by side do not collide; GateRun::port
// tells which. The caller's options come after the fixed ones.
std::vector<std::string> launcherArgs(const GateCopy &gate, const std::vector<std::string> &options) {
    std::vector<std::string> args = {PORTCULL_GATE_LAUNCHER, "--load",  PORTCULL_LIB, "--load", PORTCULL_GATE_LIB,
                                     "--class", "PortcullApplication", "--dir", gate.appDir(), "--port", "0",
                                     "--hosts-table", gate.hostsTable()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

}  // namespace

// dir_ is declared before launcher_ and so is set when the launcher starts in it; the order of the
// members matters. A launcher that ended by itself is no failure here, as tests look at started()
// and status().
GateRun::GateRun(const GateCopy &gate, const std::vector<std::string> &options)
    : dir_(tempDir("portcull-gaterun")), launcher_(launcherArgs(gate, options), testserver::Start{dir_}) {
    if (launcher_.timedOut()) ADD_FAILURE() << "the launcher neither served nor ended (blocked?)\n" << log();
}

GateRun::~GateRun() {
    // The process has to end before its working directory is removed.
    launcher_.stop();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

int GateRun::status() const {
    const int s = launcher_.waitStatus();
    // An exit with 1 gives 1 and a death by signal 9 gives 9, so exited() is needed to tell an
    // exit status from a signal number. While it serves, or with no wait status, the answer is -1.
    return launcher_.started() || s == -1 ? -1 : WIFEXITED(s) ? WEXITSTATUS(s) : WIFSIGNALED(s) ? WTERMSIG(s) : -1;
}

HttpReply GateRun::get(const std::string &path, const std::string &from, const std::vector<std::string> &curlArgs) const {
    std::vector<std::string> args = {"--interface", from, "--max-time", "10"};
    args.insert(args.end(), curlArgs.begin(), curlArgs.end());
    return curl(port(), path, args);
}

std::string servedWhatTheRulesRefuse(const GateRun &run) {
    struct Probe {
        const char *path, *from;
        std::vector<std::string> curlArgs;
        const char *pageText;  // shown only by the page itself
    };
    static const Probe kRefused[] = {
        {"/Gate/Main", "127.0.0.3", {}, "<h1>Gate</h1>"},
        {"/Gate/Lobby", "127.0.0.3", {}, "<h1>Lobby</h1>"},
        {"/Gate/Main", "127.0.0.4", {}, "<h1>Gate</h1>"},
        {"/Gate/Main", "127.0.0.5", {}, "<h1>Gate</h1>"},
        {"/Gate/Main", "127.0.0.6", {}, "<h1>Gate</h1>"},
        {"/Gate/Main", "127.0.0.7", {}, "<h1>Gate</h1>"},
        {"/Gate/Staff", "127.0.0.1", {}, "Staff room"},
        {"/Gate/Vault", "127.0.0.1", {}, "The gold."},
        {"/Gate/Vault", "127.0.0.2", {}, "The gold."},
        {"/Gate/Members", "127.0.0.1", {}, "(HTTP Basic)"},
        {"/Gate/Members", "127.0.0.1", {"-u", "bob:bob secret"}, "(HTTP Basic)"},
        {"/Gate/Members", "127.0.0.1", {"-u", "mallory:mallory"}, "(HTTP Basic)"},
        {"/Gate/Club", "127.0.0.1", {}, "on a login page"},
    };
    std::string served;
    for (const Probe &p : kRefused) {
        // A request without a reply has status 0 and counts as not served, so an empty result
        // tells something only about a launcher that started.
        HttpReply r = run.get(p.path, p.from, p.curlArgs);
        // Status 200 alone is not enough, since a login page may come with it too; the page's own
        // text must be there. The report takes curlArgs[1] as the user, so a probe's arguments are
        // either empty or begin with "-u" and its value.
        if (r.status == 200 && r.body.find(p.pageText) != std::string::npos)
            served += std::string(p.path) + " to " + p.from + (p.curlArgs.empty() ? "" : " as " + p.curlArgs[1]) + "; ";
    }
    return served;
}

}  // namespace ptest
