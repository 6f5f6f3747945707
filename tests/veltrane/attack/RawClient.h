// A raw HTTP client for the attack tests: one TCP connection from a chosen source address of
// the loopback network, bytes sent as they are, answers read with a time limit.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace rawclient {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One client connection from a source address of the loopback network.
class Conn {
public:
    // Leaves fd_ at -1 when the bind or the connect fails, so callers check ok() before they send.
    Conn(const std::string &from, int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &a.sin_addr);
        // Binding before connecting fixes the source address that the server sees. The port in the
        // zeroed structure stays 0, which lets the system pick a free one.
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close();
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) close();
    }
    ~Conn() { close(); }
    // The object owns its descriptor; a copy would close the same number a second time.
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    bool ok() const { return fd_ >= 0; }
    // One call may take only part of the bytes, so the loop drops what was sent and goes on.
    // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a SIGPIPE
    // that would end the test program.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }
    // Ends only the sending side; answers can still be read afterwards.
    void shutWrite() { shutdown(fd_, SHUT_WR); }
    // What arrives within the time; *closed tells whether the server closed the connection.
    std::string read(double seconds, bool *closed = nullptr) {
        std::string out;
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        if (closed) *closed = false;
        for (;;) {
            // Worked out anew on each turn, so a server that trickles bytes can't stretch the
            // limit. On a connection that stays open, the call therefore lasts the whole time.
            int left = int(std::chrono::duration<double, std::milli>(until - Clock::now()).count());
            if (left <= 0) return out;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) return out;
            char buf[65536];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // Both an orderly end (0) and an error such as a reset (-1) count as closed.
            if (n <= 0) {
                if (closed) *closed = true;
                return out;
            }
            out.append(buf, std::size_t(n));
        }
    }
    // What one read gives within the time (nothing when nothing came).
    std::string readSome(double seconds, bool *closed) {
        pollfd p{fd_, POLLIN, 0};
        // A negative timeout would make poll wait forever, and the time left can drop below zero
        // between the caller's check and this call; hence the floor of 0.
        if (poll(&p, 1, std::max(0, int(seconds * 1000))) <= 0) return {};
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        // The flag is only ever set here, not cleared, so the caller starts it at false.
        if (n <= 0) {
            *closed = true;
            return {};
        }
        return std::string(buf, std::size_t(n));
    }
    // Reads until one whole answer (head and Content-Length body) is in, or the time is up.
    std::string readAnswer(double seconds) {
        std::string out;
        auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            std::size_t end = out.find("\r\n\r\n");
            // "HTTP/1.1 100" is 12 characters long. An interim answer has no body and is not the
            // one awaited, so it goes to the other branch.
            if (end != std::string::npos && out.compare(0, 12, "HTTP/1.1 100") != 0) {
                std::size_t at = out.find("Content-Length: ");
                std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
                // With the blank line at 40 and a length of 5, the answer is whole at 40 + 4 + 5 =
                // 49 bytes. A missing Content-Length counts as 0.
                if (out.size() >= end + 4 + length) return out;
            } else if (end != std::string::npos) {
                // The final answer's head ends at the second blank line, and its length is looked
                // for only after the first. The returned text still begins with the interim
                // answer.
                std::size_t next = out.find("\r\n\r\n", end + 4);
                if (next != std::string::npos) {
                    std::size_t at = out.find("Content-Length: ", end);
                    std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
                    if (out.size() >= next + 4 + length) return out;
                }
            }
            bool closed = false;
            out += readSome(std::chrono::duration<double>(until - Clock::now()).count(), &closed);
            // After a close nothing more can come, so a partial answer is returned as it is.
            if (closed) return out;
        }
        return out;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Makes a second call harmless, as when the destructor runs after a failed constructor.
        fd_ = -1;
    }
    int fd_ = -1;
};

// Skips a leading interim answer: "HTTP/1.1 100 Continue", a blank line and "HTTP/1.1 404" give
// 404. The code starts 9 characters into the status line. Text that doesn't start with a status
// line, or an interim answer alone, gives 0.
inline int statusOf(const std::string &answer) {
    std::size_t at = answer.rfind("HTTP/1.", 0) == 0 ? 0 : std::string::npos;
    if (answer.compare(0, 12, "HTTP/1.1 100") == 0) at = answer.find("HTTP/1.", 12);
    return at == std::string::npos ? 0 : std::atoi(answer.c_str() + at + 9);
}

inline std::size_t statusLines(const std::string &answer) {
    std::size_t n = 0;
    // Counts a match only at the very start or right after a line break, so "HTTP/1." in the
    // middle of a line is not taken for another answer.
    for (std::size_t at = answer.find("HTTP/1."); at != std::string::npos; at = answer.find("HTTP/1.", at + 1))
        if (at == 0 || answer.compare(at - 2, 2, "\r\n") == 0) ++n;
    return n;
}

}  // namespace rawclient
