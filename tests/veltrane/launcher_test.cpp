// End to end: the launcher serves the demo application on a free port and real HTTP clients
// (a small socket client here, and curl) talk to it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PageText.h"
#include "ServerProcess.h"

namespace {

using pagetext::links;
using pagetext::pathParts;

bool sameLetters(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

struct Reply {
    std::string statusLine;
    // Stays 0 when no complete header block arrived, so it can never be confused with an HTTP
    // status.
    int status = 0;
    std::string headers;  // raw header block
    std::string body;
    // Returns the value of the first header with that name, whatever its case. A missing header
    // gives an empty string, the same as a header with an empty value.
    std::string header(const std::string &name) const {
        for (std::size_t at = 0; at < headers.size();) {
            std::size_t end = headers.find("\r\n", at);
            // The block was cut off before its final line break, so the last header line ends with
            // the string itself.
            if (end == std::string::npos) end = headers.size();
            std::string line = headers.substr(at, end - at);
            std::size_t colon = line.find(": ");
            if (colon != std::string::npos && sameLetters(line.substr(0, colon), name)) return line.substr(colon + 2);
            at = end + 2;
        }
        return "";
    }
};

std::string sessionPart(const std::string &url) {
    std::vector<std::string> p = pathParts(url);
    // The parts of a page URL are application, page, session and context, so the session has index
    // 2. A shorter URL gives an empty string.
    return p.size() > 2 ? p[2] : "";
}

bool isSessionId(const std::string &s) {
    // A session id is exactly 32 lowercase hexadecimal digits; capital letters are refused.
    if (s.size() != 32) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

// /Demo/<page>/<session>/<context>[/<element>]
bool isPageUrl(const std::string &url, const std::string &page, const std::string &context, const std::string &element) {
    std::vector<std::string> p = pathParts(url);
    // The URL's own session part is copied into the expected list, because the id is not known in
    // advance. The comparison thus covers the other parts and their number, and the id is judged
    // by its form alone.
    std::vector<std::string> want = {"Demo", page, p.size() > 2 ? p[2] : "", context};
    if (!element.empty()) want.push_back(element);
    // The comparison has to come first: it proves that p has at least four parts before p[2] is
    // read.
    return p == want && isSessionId(p[2]);
}

// The URL with its session part replaced.
std::string withSession(const std::string &url, const std::string &session) {
    std::vector<std::string> p = pathParts(url);
    std::string out;
    for (std::size_t i = 0; i < p.size(); ++i) out += "/" + (i == 2 ? session : p[i]);
    return out;
}

// The first link of the page whose URL ends with the text.
std::string linkEndingWith(const std::string &html, const std::string &tail) {
    for (const std::string &h : links(html))
        if (h.size() >= tail.size() && h.compare(h.size() - tail.size(), tail.size(), tail) == 0) return h;
    return "";
}

// One TCP connection to the server; requests are written as given.
class Connection {
public:
    explicit Connection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves fd_ at -1, which ok() reports and the destructor respects.
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    void send(const std::string &raw) {
        std::size_t off = 0;
        while (off < raw.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it,
            // SIGPIPE would end the whole test program. A call may also send only part of the
            // data, hence the loop.
            ssize_t n = ::send(fd_, raw.data() + off, raw.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may close early (413, 431)
            off += std::size_t(n);
        }
    }

    // Reads one response (Content-Length framed); status 0 when the connection closed first.
    Reply read() {
        Reply r;
        std::size_t end;
        // Reads until the blank line after the headers is in the buffer. If the stream ends or
        // stays silent before that, the reply goes back with status 0.
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return r;
        std::string head = buf_.substr(0, end);
        // Only the headers and their blank line are removed. What follows may be this reply's body
        // and the start of the next reply, so it stays in the buffer.
        buf_.erase(0, end + 4);
        std::size_t eol = head.find("\r\n");
        r.statusLine = head.substr(0, eol);
        r.headers = eol == std::string::npos ? "" : head.substr(eol + 2);
        // In "HTTP/1.1 200 OK" the first blank is at index 8, so the number is read from index 9
        // and atoi stops after 200.
        r.status = std::atoi(r.statusLine.c_str() + r.statusLine.find(' ') + 1);
        // The leading zero makes a missing header read as length 0, where std::stoul would throw
        // on an empty string. "0" before "123" still gives 123.
        std::size_t length = std::stoul("0" + r.header("Content-Length"));
        while (buf_.size() < length)
            if (!fill()) break;
        r.body = buf_.substr(0, length);
        buf_.erase(0, std::min(length, buf_.size()));
        return r;
    }

    // True when the server closes the connection with nothing more to read: the end of the
    // stream is awaited (5 s at most, should the server never close it).
    bool closedByServer() {
        // Bytes received earlier but not yet consumed count as something more to read.
        if (!buf_.empty()) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char c;
        // Peeking leaves a byte that did arrive in the socket. A result of 0 is an orderly end and
        // a negative one is an error; both count as closed.
        return recv(fd_, &c, 1, MSG_PEEK) <= 0;
    }

private:
    int fd_ = -1;
    // Bytes received but not yet handed out. They are kept between calls of read(), which lets
    // several replies arrive in one piece.
    std::string buf_;
    // Waits up to five seconds for data and appends one chunk to the buffer. Timeout, end of
    // stream and error all give false, so a silent server cannot hang a test.
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char tmp[65536];
        ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, std::size_t(n));
        return true;
    }
};

std::string hostsTable() {
    // The process id keeps test programs running at the same time from sharing a file.
    std::string path = ::testing::TempDir() + "/veltrane-hosts-" + std::to_string(getpid());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the launcher is told its path.
    std::ofstream(path) << "127.0.0.1 client.test\n";
    return path;
}

class Launcher : public ::testing::Test {
protected:
    // One server process serves all the tests of the suite. They stay independent because a
    // request for a page without a session in its URL starts a session of its own.
    static testserver::ServerProcess *server;
    static int port;

    static void SetUpTestSuite() {
        std::string table = hostsTable();
        // The limits are set low so that tests can pass them with small input: a 5000-byte header
        // against 4096, a 20000-byte body against 10000, and a fourth page against a cache of
        // three.
        server = new testserver::ServerProcess({VLT_LAUNCHER, "--load", VLT_DEMO_LIB, "--class", "DemoApplication",
                                                "--dir", VLT_DEMO_DIR, "--port", "0", "--hosts-table", table,
                                                "--max-header-bytes", "4096", "--max-body-bytes", "10000",
                                                "--page-cache", "3"});
        std::remove(table.c_str());  // read once at start-up
        // A failed assertion returns from this function at once, so port then keeps its value of
        // 0.
        ASSERT_TRUE(server->started()) << server->failure();
        port = server->port();
        ASSERT_EQ(server->url(), "http://127.0.0.1:" + std::to_string(port) + "/Demo");
    }

    static void TearDownTestSuite() {
        if (!server) return;
        // Asked before stop(), so that the exit status is judged only for a server that had come
        // up. One that never started was already reported in the setup.
        const bool started = server->started();
        const int status = server->stop();
        if (started) {
            EXPECT_TRUE(WIFEXITED(status)) << "the launcher did not stop cleanly on SIGTERM";
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        delete server;
        server = nullptr;
    }

    // Each request has its own connection and asks for it to be closed. Every extra header must
    // end with its own line break, because the blank line ending the block follows directly.
    static Reply get(const std::string &path, const std::string &extraHeaders = "") {
        Connection c(port);
        c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
        return c.read();
    }

    // The form text must already be encoded; it is sent as it stands, and its size becomes the
    // Content-Length.
    static Reply post(const std::string &path, const std::string &form) {
        Connection c(port);
        c.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n\r\n" + form);
        return c.read();
    }

    // An action is answered with 303 to the page it shows: that page, as a browser asks for it.
    static Reply followed(const Reply &r) {
        EXPECT_EQ(r.status, 303) << r.statusLine;
        // Any other reply is returned as it is, so the caller's next check fails on the real
        // answer.
        return r.status == 303 ? get(r.header("Location")) : r;
    }

    // The first action URL of an element kind on the page: "href" for links, "action" for forms.
    static std::string urlOf(const Reply &r, const std::string &attribute) {
        const std::string mark = attribute + "=\"/Demo/";
        std::size_t at = r.body.find(mark);
        if (at == std::string::npos) return "";
        // Skips the attribute name, the equals sign and the quote. For href that is 4 + 2 = 6
        // characters, which puts the start on the slash before Demo.
        std::size_t start = at + attribute.size() + 2, end = r.body.find('"', start);
        return end == std::string::npos ? "" : r.body.substr(start, end - start);
    }

    // Returns the text up to the next tag, with entities such as &lt; left as sent, so tests can
    // see the escaping. The id has to be the last attribute of its tag, since the mark includes
    // the closing bracket.
    static std::string idText(const Reply &r, const std::string &id) {
        const std::string mark = "id=\"" + id + "\">";
        std::size_t at = r.body.find(mark);
        if (at == std::string::npos) return "";
        std::size_t start = at + mark.size(), end = r.body.find('<', start);
        return end == std::string::npos ? "" : r.body.substr(start, end - start);
    }
};

testserver::ServerProcess *Launcher::server = nullptr;
int Launcher::port = 0;

TEST_F(Launcher, PageWithBindingsRenders) {
    Reply r = get("/Demo/Counter");
    ASSERT_EQ(r.status, 200) << r.statusLine;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(idText(r, "count"), "Count: 0");
    // The angle brackets of the default name arrive escaped, so they are shown as text and not
    // taken for a tag.
    EXPECT_EQ(idText(r, "greeting"), "Hello, &lt;nobody&gt;!");
    // The first page of a new session has context 1, and the first link on this page is element 2.
    EXPECT_TRUE(isPageUrl(urlOf(r, "href"), "Counter", "1", "2")) << urlOf(r, "href");
    EXPECT_EQ(r.body.find("id=\"big\""), std::string::npos);

    Reply items = get("/Demo/Items");
    ASSERT_EQ(items.status, 200);
    EXPECT_NE(items.body.find("<li>99: item number 99 <a href=\"/Demo/Items/"), std::string::npos);
    // The link's URL ends in context 1 and element 3 with its index in the repetition, 42.
    EXPECT_NE(items.body.find("/1/3.42\">pick</a>"), std::string::npos);

    // A real client sees the same page.
    FILE *p = popen(("curl -s http://127.0.0.1:" + std::to_string(port) + "/Demo/Counter").c_str(), "r");
    ASSERT_TRUE(p);
    std::string body;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) body.append(buf, n);
    // A result of 0 means that curl itself ended without an error; the page it fetched is checked
    // separately.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(body.find("Count: 0"), std::string::npos);
}

TEST_F(Launcher, ActionsChangeStateKeptInTheSession) {
    Reply r = get("/Demo/Counter");
    for (int expected = 1; expected <= 3; ++expected) {
        // The link is taken from the page just received, so each round acts on the newest context.
        r = followed(get(urlOf(r, "href")));
        ASSERT_EQ(r.status, 200) << r.statusLine;
        EXPECT_EQ(idText(r, "count"), "Count: " + std::to_string(expected));
    }
    // This element was absent at count 0 and is present at 3, so it depends on the session's
    // state.
    EXPECT_NE(r.body.find("id=\"big\""), std::string::npos);

    // A form: the field's value is taken, then the pressed button's action runs.
    r = followed(post(urlOf(r, "action"), "4=Ann+%26+%3CBob%3E&5=Rename"));
    ASSERT_EQ(r.status, 200);
    // The field arrives as "Ann+%26+%3CBob%3E", is decoded to "Ann & <Bob>" and is escaped again
    // when the page is written.
    EXPECT_EQ(idText(r, "greeting"), "Hello, Ann &amp; &lt;Bob&gt;!");
    // The count is unchanged, so submitting the form did not also run the counting link's action.
    EXPECT_EQ(idText(r, "count"), "Count: 3");

    // A link inside a repetition runs with its own item.
    Reply items = get("/Demo/Items");
    std::string pick = linkEndingWith(items.body, "/1/3.42");
    ASSERT_TRUE(isPageUrl(pick, "Items", "1", "3.42")) << pick;
    items = followed(get(pick));
    // The number 42 comes from the last part of the link's URL, so the action saw the item the
    // link was drawn for.
    EXPECT_EQ(idText(items, "picked"), "Picked item number 42.");
}

TEST_F(Launcher, TwoSessionsStayApart) {
    Reply a = get("/Demo/Counter");
    Reply b = get("/Demo/Counter");
    // Both pages are the same and have the same context number, so it is the session part that
    // makes the URLs differ.
    ASSERT_NE(urlOf(a, "href"), urlOf(b, "href"));
    a = followed(get(urlOf(a, "href")));
    a = followed(get(urlOf(a, "href")));
    b = followed(get(urlOf(b, "href")));
    EXPECT_EQ(idText(a, "count"), "Count: 2");
    EXPECT_EQ(idText(b, "count"), "Count: 1");
    // The first session goes on after the second was used, and counts from its own 2 to 3.
    a = followed(get(urlOf(a, "href")));
    EXPECT_EQ(idText(a, "count"), "Count: 3");
}

TEST_F(Launcher, ExpiredPagesAndSessionsAnswerGone) {
    Reply first = get("/Demo/Counter");
    std::string oldUrl = urlOf(first, "href");
    Reply r = first;
    // The first page and three actions make four pages. The cache holds three, so the first one is
    // dropped.
    for (int i = 0; i < 3; ++i) r = followed(get(urlOf(r, "href")));  // the page cache keeps three pages
    Reply gone = get(oldUrl);
    EXPECT_EQ(gone.status, 410);
    // The answer offers a link to the page without a session, from which the user can start
    // afresh.
    EXPECT_NE(gone.body.find("href=\"/Demo/Counter\""), std::string::npos);
    // This id has the right form but belongs to no session. The next line sends one of the wrong
    // form, and both get the same answer.
    EXPECT_EQ(get(withSession(oldUrl, "0123456789abcdef0123456789abcdef")).status, 410);
    EXPECT_EQ(get("/Demo/Counter/not-a-session/1/2").status, 410);
    // The latest page still works.
    EXPECT_EQ(followed(get(urlOf(r, "href"))).status, 200);
}

// The renewing action is answered with a redirect to the page's own URL under the new id, so
// that the address a browser then shows is one that Reload can ask for again.
TEST_F(Launcher, RenewedSessionIdReplacesTheOldOne) {
    Reply r = get("/Demo/Counter");
    r = followed(get(urlOf(r, "href")));
    ASSERT_EQ(idText(r, "count"), "Count: 1");
    std::string before = urlOf(r, "href");
    // Element 7 of the page is the link that renews the session id.
    std::string renew = linkEndingWith(r.body, "/7");
    // The counting action made context 2, so the renewing link carries that number, and the
    // redirect checked below leads to context 3.
    ASSERT_TRUE(isPageUrl(renew, "Counter", "2", "7")) << r.body;
    Reply redirect = get(renew);
    ASSERT_EQ(redirect.status, 303) << redirect.statusLine;
    std::string landing = redirect.header("Location");
    ASSERT_TRUE(isPageUrl(landing, "Counter", "3", "")) << landing;
    EXPECT_NE(sessionPart(landing), sessionPart(before));
    EXPECT_EQ(idText(redirect, "count"), "");  // the redirect carries no page
    // The landing page is asked for twice because reloading must not run an action: the count has
    // to be 1 both times.
    for (int reload = 0; reload < 2; ++reload) {
        Reply renewed = get(landing);
        ASSERT_EQ(renewed.status, 200) << renewed.statusLine;
        EXPECT_EQ(idText(renewed, "count"), "Count: 1");  // the session's values stay; no action runs
        EXPECT_EQ(sessionPart(urlOf(renewed, "href")), sessionPart(landing));
    }
    EXPECT_EQ(get(before).status, 410);  // the old id finds nothing
    EXPECT_EQ(get(renew).status, 410);
    // The page under the new id is a working one. Its link counts on from the session's kept
    // value, from 1 to 2.
    r = followed(get(urlOf(get(landing), "href")));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(idText(r, "count"), "Count: 2");
}

// A kept page's URL shows that page again in its own context, without running an action, and
// keeps it among the newest pages of the session's cache (three here).
TEST_F(Launcher, KeptPageURLShowsThePageAgain) {
    Reply first = get("/Demo/Counter");
    Reply one = followed(get(urlOf(first, "href")));
    ASSERT_EQ(idText(one, "count"), "Count: 1");
    std::vector<std::string> parts = pathParts(urlOf(one, "href"));
    // Application, page, session, context and element make five parts. The kept URL is built
    // without the last, so that it names a page and no action.
    ASSERT_EQ(parts.size(), 5u);
    const std::string kept = "/Demo/Counter/" + parts[2] + "/" + parts[3];
    Reply again = get(kept);
    ASSERT_EQ(again.status, 200) << again.statusLine;
    EXPECT_EQ(idText(again, "count"), "Count: 1");
    EXPECT_EQ(urlOf(again, "href"), urlOf(one, "href"));  // the same context

    // By now contexts 1 and 2 are cached. The two actions add 3 and 4, which pushes out 1 and
    // makes 2 the oldest.
    Reply r = followed(get(urlOf(one, "href")));  // Count 2, a newer page
    r = followed(get(urlOf(r, "href")));          // Count 3
    // This request moves context 2 from oldest to newest. The next action adds a fifth page, and
    // context 3 is dropped in its place.
    EXPECT_EQ(get(kept).status, 200);   // shown again: the newest now
    r = followed(get(urlOf(r, "href")));          // Count 4: the oldest page goes, not the kept one
    Reply still = get(kept);
    EXPECT_EQ(still.status, 200);
    EXPECT_EQ(idText(still, "count"), "Count: 4");  // one component, counted on by its actions

    struct Case {
        const char *what;
        std::string path;
        const char *title;
    } gone[] = {
        {"a context never made", "/Demo/Counter/" + parts[2] + "/999", "This page has expired"},
        {"an unknown session", "/Demo/Counter/0123456789abcdef0123456789abcdef/1", "This session has ended"},
    };
    for (const Case &c : gone) {
        Reply g = get(c.path);
        EXPECT_EQ(g.status, 410) << c.what;
        EXPECT_NE(g.body.find(c.title), std::string::npos) << c.what << g.body;
        EXPECT_NE(g.body.find("href=\"/Demo/Counter\""), std::string::npos) << c.what;
    }
}

TEST_F(Launcher, ClientHeadersComeFromTheServerOnly) {
    // The client sends the server's own header names with false values, one of them in lower case,
    // so a comparison that minds the case would be caught too.
    Reply r = get("/Demo/Who", "X-Veltrane-Remote-Addr: 6.6.6.6\r\nx-veltrane-remote-host: evil.example\r\n");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(idText(r, "addr"), "127.0.0.1");
    EXPECT_EQ(idText(r, "host"), "client.test");
}

TEST_F(Launcher, BadRequestsAreRefusedAndTheServerGoesOn) {
    struct Case {
        const char *what;
        std::string raw;
        int status;
    } cases[] = {
        {"header line without a colon", "GET /Demo/Counter HTTP/1.1\r\nHost: x\r\nBroken header\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET /Demo/Counter HTTP/1.1\r\n\r\n", 400},
        {"header over the limit", "GET /Demo/Counter HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431},
        {"header over the library's buffer",
         "GET /Demo/Counter HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200000, 'a') + "\r\n\r\n", 431},
        {"body over the limit",
         "POST /Demo/Counter HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'), 413},
        {"missing page", "GET /Demo/Nope HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"other application", "GET /Other/Counter HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"malformed path", "GET /Demo/Counter/a HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"path of six parts", "GET /Demo/Counter/a/b/c/d HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"exception in a binding", "GET /Demo/Boom HTTP/1.1\r\nHost: x\r\n\r\n", 500},
        {"method", "DELETE /Demo/Counter HTTP/1.1\r\nHost: x\r\n\r\n", 405},
    };
    for (const Case &c : cases) {
        // Each case has a fresh connection, since the server may close one after refusing a
        // request.
        Connection conn(port);
        ASSERT_TRUE(conn.ok());
        conn.send(c.raw);
        Reply r = conn.read();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.statusLine;
        // A normal page is asked for after every case, so a failure names the request that upset
        // the server.
        Reply after = get("/Demo/Counter");
        EXPECT_EQ(after.status, 200) << "after " << c.what;
    }
}

TEST_F(Launcher, VersionIsEchoedAndConnectionsKeptAlive) {
    Connection c(port);
    // Both requests go out in one piece before any reply is read. The replies must come back in
    // the same order, each framed by its Content-Length.
    c.send("GET /Demo/Static HTTP/1.1\r\nHost: x\r\n\r\nGET /Demo/Counter HTTP/1.1\r\nHost: x\r\n\r\n");
    Reply one = c.read(), two = c.read();
    EXPECT_EQ(one.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(two.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(one.body.find("<h1>Static</h1>"), std::string::npos);
    EXPECT_EQ(idText(two, "count"), "Count: 0");
    // kept alive: a further request on the same connection is answered
    c.send("GET /Demo/Static HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.read().statusLine, "HTTP/1.1 200 OK");

    Connection old(port);
    // HTTP/1.0 needs no Host header, and without Keep-Alive the server is expected to close the
    // connection after its reply.
    old.send("GET /Demo/Static HTTP/1.0\r\n\r\n");
    Reply r = old.read();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(old.closedByServer());

    Connection kept(port);
    kept.send("GET /Demo/Static HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(kept.read().statusLine, "HTTP/1.0 200 OK");
    // The second request on the same connection shows that Keep-Alive was honoured and not just
    // accepted.
    kept.send("GET /Demo/Static HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(kept.read().statusLine, "HTTP/1.0 200 OK");
}

TEST_F(Launcher, ApplicationSubclassStepsRun) {
    // DemoApplication answers the page Secret itself, with the request's version.
    Connection c(port);
    c.send("GET /Demo/Secret HTTP/1.0\r\n\r\n");
    Reply r = c.read();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(r.header("Content-type"), "text/html");
    EXPECT_EQ(r.body, "<h1>Forbidden</h1>");
    // Its awake and sleep steps run once per request: during a request, awake is one ahead.
    Reply a = get("/Demo/Static");
    // The header holds two counters separated by a slash. They grow with every request of the
    // suite, so only their difference is checked: "5/4" would pass, "5/5" would not.
    std::string steps = a.header("X-Demo-Steps");
    std::size_t slash = steps.find('/');
    ASSERT_NE(slash, std::string::npos) << steps;
    EXPECT_EQ(std::stoi(steps.substr(0, slash)), std::stoi(steps.substr(slash + 1)) + 1) << steps;
}

}  // namespace
