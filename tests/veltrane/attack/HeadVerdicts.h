// One verdict per request head, whatever its place on a connection: every head the adaptor
// refuses (and the absolute-form target it serves) is sent first on a connection, after a GET,
// after a request with a body, and pipelined behind a GET, and must get the same answer each
// time. Shared by the tests of the applications that the adaptor serves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RawClient.h"

namespace rawclient {

// The statuses of the whole answers that arrive within the time, in order, until `count` are
// in or the server closes; *closed tells whether it closed.
inline std::vector<int> answers(Conn &conn, std::size_t count, double seconds, bool *closed) {
    std::vector<int> statuses;
    std::string got;
    *closed = false;
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        for (;;) {  // whole answers at the front of what arrived
            std::size_t end = got.find("\r\n\r\n");
            if (end == std::string::npos) break;
            int status = statusOf(got);
            std::size_t length = 0;
            std::size_t at = got.find("\r\nContent-Length: ");
            if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 18));
            if (status == 100) length = 0;
            if (got.size() < end + 4 + length) break;
            if (status != 100) statuses.push_back(status);
            got.erase(0, end + 4 + length);
        }
        if (statuses.size() >= count || *closed) return statuses;
        double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0) return statuses;
        got += conn.readSome(left, closed);
    }
}

struct HeadCase {
    const char *name;
    std::string request;  // one whole request
    int status;           // the answer; a refusal closes the connection
};

// The heads to try. `page` is a path the server answers 200 to a GET from 127.0.0.1 ("/App/Page"),
// `port` the server's.
inline std::vector<HeadCase> headCases(const std::string &page, int port) {
    const std::string host = "Host: test\r\n";
    auto get = [&](const std::string &extra) { return "GET " + page + " HTTP/1.1\r\n" + host + extra + "\r\n"; };
    std::string nulPath = "GET " + page + std::string(1, '\0') + "x HTTP/1.1\r\n" + host + "\r\n";
    std::string nulValue = get("X-A: a" + std::string(1, '\0') + "b\r\n");
    std::string escapedNul = page.substr(0, page.rfind('/') + 1) + "%00" + page.substr(page.rfind('/') + 1);
    return {
        {"folded header line", get("X-A: a\r\n b\r\n"), 400},
        {"Content-Length folded with a second value",
         "POST " + page + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n 0\r\n\r\nhello", 400},
        {"HTTP/1.2", "GET " + page + " HTTP/1.2\r\n" + host + "\r\n", 505},
        {"not HTTP", "GET " + page + " HTTQ/1.1\r\n" + host + "\r\n", 400},
        {"two spaces in the request line", "GET  " + page + " HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a tab in the method", "G\tET " + page + " HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a blank in the target", "GET " + page + " x HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a 20 kB request line", "GET " + page + "?" + std::string(20000, 'q') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"a 60 kB request line", "GET " + page + "?" + std::string(60000, 'q') + " HTTP/1.1\r\n" + host + "\r\n", 414},
        {"5,000 query arguments", [&] {
             std::string q;
             for (int i = 0; i < 5000; ++i) q += "&";
             return "GET " + page + "?" + q + " HTTP/1.1\r\n" + host + "\r\n";
         }(), 414},
        {"headers over the size limit", get("X-Big: " + std::string(9000, 'h') + "\r\n"), 431},
        {"a header without a colon", get("X-A a\r\n"), 400},
        {"a blank before the colon", get("X-A : a\r\n"), 400},
        {"HTTP/1.1 without Host", "GET " + page + " HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", get("Host: other\r\n"), 400},
        {"Content-Length and Transfer-Encoding",
         "POST " + page + " HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"two different lengths", "POST " + page + " HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"a length that is no number", "POST " + page + " HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\nab", 400},
        {"a coding other than chunked", "POST " + page + " HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 400},
        {"a body announced over the limit",
         "POST " + page + " HTTP/1.1\r\n" + host + "Content-Length: 999999999\r\n\r\n", 413},
        {"NUL in a header value", nulValue, 400},
        {"a bare CR in a header", get("X-A: a\rX-B: b\r\n"), 400},
        {"NUL in the path", nulPath, 400},
        {"an escaped NUL in the page name", "GET " + escapedNul + " HTTP/1.1\r\n" + host + "\r\n", 404},
        {"a bad chunk size", "POST " + page + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"an absolute-form target",
         "GET http://127.0.0.1:" + std::to_string(port) + page + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"an absolute-form target with user information",
         "GET http://u@127.0.0.1:" + std::to_string(port) + page + " HTTP/1.1\r\n" + host + "\r\n", 400},
    };
}

// Sends each case at each place on a connection from 127.0.0.1 and expects its status (and,
// for a refusal, the connection closed); `page` and `body` (a request with a body that the
// server answers on an open connection) make the places before it.
inline void expectOneVerdictPerHead(int port, const std::string &page, const std::string &withBody) {
    const std::string get = "GET " + page + " HTTP/1.1\r\nHost: test\r\n\r\n";
    struct Place {
        const char *name;
        std::string before;  // sent first, answered before the case is sent
        bool pipelined;      // sent in one write with the case
    };
    const Place places[] = {
        {"first", "", false},
        {"after a GET", get, false},
        {"after a request with a body", withBody, false},
        {"pipelined behind a GET", get, true},
    };
    for (const HeadCase &c : headCases(page, port)) {
        for (const Place &p : places) {
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            Conn conn("127.0.0.1", port);
            ASSERT_TRUE(conn.ok());
            bool closed = false;
            if (!p.before.empty() && !p.pipelined) {
                conn.send(p.before);
                std::vector<int> first = answers(conn, 1, 5.0, &closed);
                ASSERT_EQ(first.size(), 1u);
                ASSERT_LT(first[0], 400);
                ASSERT_FALSE(closed);
            }
            conn.send(p.pipelined ? p.before + c.request : c.request);
            std::vector<int> got = answers(conn, p.pipelined ? 2 : 1, 5.0, &closed);
            ASSERT_EQ(got.size(), p.pipelined ? 2u : 1u);
            if (p.pipelined) {
                EXPECT_EQ(got[0], 200);
            }
            EXPECT_EQ(got.back(), c.status);
            if (c.status >= 400) {
                if (!closed) answers(conn, 1, 2.0, &closed);
                EXPECT_TRUE(closed) << "the connection stays open after the refusal";
            }
        }
    }
}

}  // namespace rawclient
