// End to end: the launcher serves the demo application on a free port and real HTTP clients
// (a small socket client here, and curl) talk to it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

struct Reply {
    std::string statusLine;
    int status = 0;
    std::string headers;  // raw header block
    std::string body;
    std::string header(const std::string &name) const {
        std::regex re("(^|\r\n)" + name + ": ([^\r]*)", std::regex::icase);
        std::smatch m;
        return std::regex_search(headers, m, re) ? m[2].str() : "";
    }
};

// One TCP connection to the server; requests are written as given.
class Connection {
public:
    explicit Connection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
            ssize_t n = ::send(fd_, raw.data() + off, raw.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may close early (413, 431)
            off += std::size_t(n);
        }
    }

    // Reads one response (Content-Length framed); status 0 when the connection closed first.
    Reply read() {
        Reply r;
        std::size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return r;
        std::string head = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        std::size_t eol = head.find("\r\n");
        r.statusLine = head.substr(0, eol);
        r.headers = eol == std::string::npos ? "" : head.substr(eol + 2);
        r.status = std::atoi(r.statusLine.c_str() + r.statusLine.find(' ') + 1);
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
        if (!buf_.empty()) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, MSG_PEEK) <= 0;
    }

private:
    int fd_ = -1;
    std::string buf_;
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
    std::string path = ::testing::TempDir() + "/veltrane-hosts-" + std::to_string(getpid());
    std::ofstream(path) << "127.0.0.1 client.test\n";
    return path;
}

class Launcher : public ::testing::Test {
protected:
    static pid_t pid;
    static int port;

    static void SetUpTestSuite() {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        std::string table = hostsTable();
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            execl(VLT_LAUNCHER, VLT_LAUNCHER, "--load", VLT_DEMO_LIB, "--class", "DemoApplication", "--dir",
                  VLT_DEMO_DIR, "--port", "0", "--hosts-table", table.c_str(), "--max-header-bytes", "4096",
                  "--max-body-bytes", "10000", "--page-cache", "3", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        char line[256] = {};
        bool printed = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        std::remove(table.c_str());  // read once at start-up
        ASSERT_TRUE(printed) << "the launcher printed nothing";
        std::cmatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex("serving http://127\\.0\\.0\\.1:(\\d+)/Demo"))) << line;
        port = std::stoi(m[1]);
    }

    static void TearDownTestSuite() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "the launcher did not stop cleanly on SIGTERM";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    static Reply get(const std::string &path, const std::string &extraHeaders = "") {
        Connection c(port);
        c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
        return c.read();
    }

    static Reply post(const std::string &path, const std::string &form) {
        Connection c(port);
        c.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n\r\n" + form);
        return c.read();
    }

    // The first action URL of an element kind on the page: "href" for links, "action" for forms.
    static std::string urlOf(const Reply &r, const std::string &attribute) {
        std::smatch m;
        std::regex re(attribute + "=\"(/Demo/[^\"]+)\"");
        return std::regex_search(r.body, m, re) ? m[1].str() : "";
    }

    static std::string idText(const Reply &r, const std::string &id) {
        std::smatch m;
        return std::regex_search(r.body, m, std::regex("id=\"" + id + "\">([^<]*)<")) ? m[1].str() : "";
    }
};

pid_t Launcher::pid = -1;
int Launcher::port = 0;

TEST_F(Launcher, PageWithBindingsRenders) {
    Reply r = get("/Demo/Counter");
    ASSERT_EQ(r.status, 200) << r.statusLine;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(idText(r, "count"), "Count: 0");
    EXPECT_EQ(idText(r, "greeting"), "Hello, &lt;nobody&gt;!");
    EXPECT_TRUE(std::regex_match(urlOf(r, "href"), std::regex("/Demo/Counter/[0-9a-f]{32}/1/2"))) << urlOf(r, "href");
    EXPECT_EQ(r.body.find("id=\"big\""), std::string::npos);

    Reply items = get("/Demo/Items");
    ASSERT_EQ(items.status, 200);
    EXPECT_NE(items.body.find("<li>99: item number 99 <a href=\"/Demo/Items/"), std::string::npos);
    EXPECT_TRUE(std::regex_search(items.body, std::regex("/1/3\\.42\">pick</a>")));

    // A real client sees the same page.
    FILE *p = popen(("curl -s http://127.0.0.1:" + std::to_string(port) + "/Demo/Counter").c_str(), "r");
    ASSERT_TRUE(p);
    std::string body;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) body.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_NE(body.find("Count: 0"), std::string::npos);
}

TEST_F(Launcher, ActionsChangeStateKeptInTheSession) {
    Reply r = get("/Demo/Counter");
    for (int expected = 1; expected <= 3; ++expected) {
        r = get(urlOf(r, "href"));
        ASSERT_EQ(r.status, 200) << r.statusLine;
        EXPECT_EQ(idText(r, "count"), "Count: " + std::to_string(expected));
    }
    EXPECT_NE(r.body.find("id=\"big\""), std::string::npos);

    // A form: the field's value is taken, then the pressed button's action runs.
    r = post(urlOf(r, "action"), "4=Ann+%26+%3CBob%3E&5=Rename");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(idText(r, "greeting"), "Hello, Ann &amp; &lt;Bob&gt;!");
    EXPECT_EQ(idText(r, "count"), "Count: 3");

    // A link inside a repetition runs with its own item.
    Reply items = get("/Demo/Items");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(items.body, m, std::regex("href=\"(/Demo/Items/[0-9a-f]+/1/3\\.42)\"")));
    items = get(m[1].str());
    EXPECT_EQ(idText(items, "picked"), "Picked item number 42.");
}

TEST_F(Launcher, TwoSessionsStayApart) {
    Reply a = get("/Demo/Counter");
    Reply b = get("/Demo/Counter");
    ASSERT_NE(urlOf(a, "href"), urlOf(b, "href"));
    a = get(urlOf(a, "href"));
    a = get(urlOf(a, "href"));
    b = get(urlOf(b, "href"));
    EXPECT_EQ(idText(a, "count"), "Count: 2");
    EXPECT_EQ(idText(b, "count"), "Count: 1");
    a = get(urlOf(a, "href"));
    EXPECT_EQ(idText(a, "count"), "Count: 3");
}

TEST_F(Launcher, ExpiredPagesAndSessionsAnswerGone) {
    Reply first = get("/Demo/Counter");
    std::string oldUrl = urlOf(first, "href");
    Reply r = first;
    for (int i = 0; i < 3; ++i) r = get(urlOf(r, "href"));  // the page cache keeps three pages
    Reply gone = get(oldUrl);
    EXPECT_EQ(gone.status, 410);
    EXPECT_NE(gone.body.find("href=\"/Demo/Counter\""), std::string::npos);
    EXPECT_EQ(get(std::regex_replace(oldUrl, std::regex("/[0-9a-f]{32}/"), "/0123456789abcdef0123456789abcdef/")).status, 410);
    EXPECT_EQ(get("/Demo/Counter/not-a-session/1/2").status, 410);
    // The latest page still works.
    EXPECT_EQ(get(urlOf(r, "href")).status, 200);
}

TEST_F(Launcher, RenewedSessionIdReplacesTheOldOne) {
    Reply r = get("/Demo/Counter");
    r = get(urlOf(r, "href"));
    ASSERT_EQ(idText(r, "count"), "Count: 1");
    std::string before = urlOf(r, "href");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex("href=\"(/Demo/Counter/[0-9a-f]{32}/\\d+/7)\"")));
    Reply renewed = get(m[1].str());
    ASSERT_EQ(renewed.status, 200) << renewed.statusLine;
    std::string after = urlOf(renewed, "href");
    auto sessionOf = [](const std::string &url) { return url.substr(std::string("/Demo/Counter/").size(), 32); };
    EXPECT_NE(sessionOf(after), sessionOf(before));
    EXPECT_EQ(idText(renewed, "count"), "Count: 1");  // the session's values stay
    EXPECT_EQ(get(before).status, 410);                // the old id finds nothing
    r = get(after);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(idText(r, "count"), "Count: 2");
}

TEST_F(Launcher, ClientHeadersComeFromTheServerOnly) {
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
        {"malformed path", "GET /Demo/Counter/a/b HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"exception in a binding", "GET /Demo/Boom HTTP/1.1\r\nHost: x\r\n\r\n", 500},
        {"method", "DELETE /Demo/Counter HTTP/1.1\r\nHost: x\r\n\r\n", 405},
    };
    for (const Case &c : cases) {
        Connection conn(port);
        ASSERT_TRUE(conn.ok());
        conn.send(c.raw);
        Reply r = conn.read();
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.statusLine;
        Reply after = get("/Demo/Counter");
        EXPECT_EQ(after.status, 200) << "after " << c.what;
    }
}

TEST_F(Launcher, VersionIsEchoedAndConnectionsKeptAlive) {
    Connection c(port);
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
    old.send("GET /Demo/Static HTTP/1.0\r\n\r\n");
    Reply r = old.read();
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(old.closedByServer());

    Connection kept(port);
    kept.send("GET /Demo/Static HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(kept.read().statusLine, "HTTP/1.0 200 OK");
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
    std::smatch m;
    std::string steps = a.header("X-Demo-Steps");
    ASSERT_TRUE(std::regex_match(steps, m, std::regex("(\\d+)/(\\d+)"))) << steps;
    EXPECT_EQ(std::stoi(m[1]), std::stoi(m[2]) + 1);
}

}  // namespace
