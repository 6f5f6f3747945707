// The Gate example under the launcher.
#include "GateServer.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace ptest {

namespace {

// Runs the launcher on the example in place, with a temporary directory for its hosts table, and
// talks to it by running curl in a shell and cutting its output into status, headers and body.
// Browser keeps a history on top of that and follows redirects itself, since curl is not told to.
// Failures show as empty values: without a temporary directory there is no launcher, port() is 0
// and process() must not be called, and a request without a reply has status 0.
std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and a plain char can be negative.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string HttpReply::header(const std::string &name) const {
    std::istringstream in(headers);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first colon followed by a space ends the name, so colons within a URL value stay.
        // "Location: /Gate/Main" splits at 8 and its value starts at 10. The first header of that
        // name wins.
        std::size_t colon = line.find(": ");
        if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name)) return line.substr(colon + 2);
    }
    return "";
}

GateServer::GateServer(const std::string &hostsTable, const std::vector<std::string> &options, rlimit fileLimit) {
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    dir_ = base + "/portcull-gate-XXXXXX";
    if (!mkdtemp(dir_.data())) return;
    // Written and closed before the launcher starts, which gets the path of this table.
    std::ofstream(dir_ + "/hosts") << hostsTable;
    std::vector<std::string> args = {PORTCULL_GATE_LAUNCHER, "--load", PORTCULL_LIB,     "--load",
                                     PORTCULL_GATE_LIB,      "--class", "PortcullApplication", "--dir",
                                     PORTCULL_GATE_DIR,      "--port", "0",              "--hosts-table",
                                     dir_ + "/hosts"};
    args.insert(args.end(), options.begin(), options.end());
    // Started elsewhere than in the example's directory: its relative file names still name
    // files there.
    launcher_ = std::make_unique<LauncherProcess>(std::move(args), testserver::Start{dir_, fileLimit});
}

GateServer::~GateServer() {
    // Left to the members' own destruction, the process object would go only after its working
    // directory had been removed.
    launcher_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

HttpReply GateServer::get(const std::string &path, const std::string &from) const {
    return curl(port(), path, {"--interface", from});
}

namespace {

std::string shellQuoted(const std::string &arg) {
    std::string out = "'";
    // Within single quotes only the quote itself is special to the shell: it closes the string,
    // adds an escaped quote and opens the string again, so it's becomes 'it'\''s'.
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

HttpReply curl(int port, const std::string &path, const std::vector<std::string> &args) {
    // The -i option puts the headers before the body in the output, which the parsing below needs,
    // and --path-as-is keeps dot segments in the path from being folded away.
    std::string command = "curl -s -i --path-as-is";
    for (const std::string &a : args) command += " " + shellQuoted(a);
    command += " " + shellQuoted("http://127.0.0.1:" + std::to_string(port) + path);
    FILE *p = popen(command.c_str(), "r");
    std::string raw;
    char buf[4096];
    for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) raw.append(buf, n);
    if (p) pclose(p);
    HttpReply r;
    std::size_t end = raw.find("\r\n\r\n");
    // No blank line means no complete reply, for example when the connection was refused; the
    // status stays 0.
    if (end == std::string::npos) return r;
    std::string head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    // Reads the digits after the first space of the status line. Without a space, npos + 1 wraps
    // to 0 and the text is read from its start.
    r.status = std::atoi(head.c_str() + head.find(' ') + 1);
    std::size_t eol = head.find("\r\n");
    r.headers = eol == std::string::npos ? "" : head.substr(eol + 2);
    return r;
}

std::string GateServer::rawLog() const { return launcher_ ? launcher_->log() : ""; }

std::vector<std::string> GateServer::logLines() const {
    std::vector<std::string> out;
    std::istringstream in(rawLog());
    for (std::string line; std::getline(in, line);) {
        // Cuts at the first mark, so a later "] " within the message stays; a line without a mark
        // is kept whole.
        std::size_t mark = line.find("] ");
        out.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
    }
    return out;
}

HttpReply Browser::open(const std::string &path) {
    history_.push_back({path, "", false});
    return fetch();
}

HttpReply Browser::post(const std::string &action, const std::string &formBody) {
    history_.push_back({action, formBody, true});
    return fetch();
}

HttpReply Browser::reload() { return history_.empty() ? HttpReply{} : fetch(); }

HttpReply Browser::back() {
    // With no earlier entry nothing is sent and the current entry stays.
    if (history_.size() < 2) return HttpReply{};
    history_.pop_back();
    return fetch();
}

HttpReply Browser::fetch() {
    redirects_.clear();
    // At most ten requests are sent; a longer chain or a loop of redirects ends in an empty reply
    // with status 0.
    for (int hops = 0; hops < 10; ++hops) {
        // The reference stays valid as the loop only overwrites the entry and adds none to
        // history_.
        Entry &e = history_.back();
        HttpReply r = e.post ? curl(port_, e.path, {"--data-raw", e.body}) : curl(port_, e.path);
        std::string location = r.header("Location");
        if (r.status < 300 || r.status > 399 || location.empty()) return r;
        redirects_.push_back(r.status);
        // The search for the path begins at 7, past the slashes of the scheme, so just the part
        // from "/Gate" on is left for curl() to append to its own prefix.
        if (location.rfind("http://127.0.0.1:" + std::to_string(port_), 0) == 0)
            location.erase(0, location.find('/', std::string("http://").size()));
        // With history A, B and a redirect from B to C, the history becomes A, C: back() asks for
        // A, and reload() sends a GET of C rather than the form again.
        e = Entry{location, "", false};
    }
    return HttpReply{};
}

}  // namespace ptest
