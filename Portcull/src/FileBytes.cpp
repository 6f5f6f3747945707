// Whole-file reads.
#include "FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace portcull {

namespace {

const char *kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a regular file";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    return "not a regular file";
}

}  // namespace

bool readFileBytes(const char *path, std::vector<char> &out, std::string *why) {
    out.clear();
    auto fail = [&](const char *reason) {
        if (why) *why = reason;
        return false;
    };
    if (!path) return fail("no file name");
    // Non-blocking, so that opening a FIFO with no writer returns at once; it is refused below.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may overwrite errno before the message is made.
        int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(kindOf(st.st_mode));
    }
    bool ok = true;
    const char *reason = nullptr;
    // The size fstat gave is the upper limit of the read: bytes appended to the file after that
    // are left out.
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        // A signal that arrives before any byte was read is no failure; the same read is tried
        // again at the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            reason = std::strerror(errno);
        }
        // A result of 0 is the end of the file. It leaves ok true, so a file that shrank since
        // fstat still succeeds with the bytes it has.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes that the first resize added beyond what was read. After a read error
    // the bytes read so far stay in out although the result is false.
    out.resize(done);
    ::close(fd);
    return ok ? true : fail(reason);
}

}  // namespace portcull
