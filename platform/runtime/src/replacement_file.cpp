// A file written beside the one it replaces (see replacement_file.h).
#include "replacement_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ort {
namespace {

constexpr int kMaxLinks = 40;     // links followed before the path counts as a loop
constexpr int kNameAttempts = 64;  // fresh temporary names tried before giving up

// The path with its symbolic links followed to the file they lead to (which need not exist);
// false (errno ELOOP or the error met) when they do not end.
bool followLinks(const std::string &path, std::string &target) {
    target = path;
    for (int hops = 0; hops <= kMaxLinks; hops++) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = readlink(target.c_str(), text.data(), text.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= text.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string link(text.data(), static_cast<size_t>(n));
        // a relative link counts from the directory that holds it
        const size_t slash = target.rfind('/');
        if (link.empty() || link[0] != '/') link = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + link;
        target = link;
    }
    errno = ELOOP;
    return false;
}

std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The permission bits the new file gets: those of the regular file it replaces, else 0666
// less the umask.
mode_t modeFor(const std::string &target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// "TARGET." and six random letters or digits.
std::string freshName(const std::string &target) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto seed = static_cast<unsigned long>(getpid()) ^ reinterpret_cast<uintptr_t>(&bytes);
        for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = target + ".";
    for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
    return name;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void syncDirectory(const std::string &directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // some file systems cannot sync a directory: the rename stands all the same
    close(fd);
}

}  // namespace

bool ReplacementFile::open(const std::string &path) {
    discard();
    if (!followLinks(path, target_)) return false;
    directory_ = directoryOf(target_);
    const mode_t mode = modeFor(target_);
    int fd = ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 && access(procPath(fd).c_str(), F_OK) != 0) {
        close(fd);  // without /proc it could never be given a name
        fd = -1;
    }
    if (fd < 0) {
        std::string temp = target_ + ".XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return false;
        tempPath_ = temp;
    }
    fd_ = fd;
    fchmod(fd_, mode);
    return true;
}

bool ReplacementFile::commit(std::string &problem) {
    if (fd_ < 0) {
        problem = "cannot write " + target_ + ": no file is open";
        return false;
    }
    const std::string cannotWrite = "cannot write " + target_ + ": ";
    if (fsync(fd_) != 0) {
        problem = cannotWrite + std::strerror(errno);
        discard();
        return false;
    }
    if (tempPath_.empty()) {
        for (int attempt = 0; attempt < kNameAttempts && tempPath_.empty(); attempt++) {
            std::string name = freshName(target_);
            if (linkat(AT_FDCWD, procPath(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                tempPath_ = name;
            else if (errno != EEXIST)
                break;
        }
        if (tempPath_.empty()) {
            problem = cannotWrite + std::strerror(errno);
            discard();
            return false;
        }
    }
    if (close(fd_) != 0) {
        fd_ = -1;
        problem = cannotWrite + std::strerror(errno);
        discard();
        return false;
    }
    fd_ = -1;
    if (rename(tempPath_.c_str(), target_.c_str()) != 0) {
        problem = "cannot rename the written file to " + target_ + ": " + std::strerror(errno);
        discard();
        return false;
    }
    tempPath_.clear();
    syncDirectory(directory_);
    return true;
}

void ReplacementFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
    tempPath_.clear();
}

}  // namespace ort
