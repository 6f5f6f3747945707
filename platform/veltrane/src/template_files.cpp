// Components' templates from their files: <dir>/<Name>.vl/<Name>.html, read without blocking
// and only when it is a regular file, compiled, and kept in the application's template table.
// With caching on, a kept template is answered as it is; with caching off, the file is read and
// compiled again whenever its version (size, inode, times) changed. A file that cannot be read
// or compiled, and a component directory without its template file, raise VLTemplateException
// naming the file. Runs on the request loop's thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal.h"

namespace veltrane {

FileVersion FileVersion::of(const std::string &path) {
    FileVersion v;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return v;
    v.modifiedNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    v.changedNs = (long long)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    v.size = (long long)st.st_size;
    v.inode = (unsigned long long)st.st_ino;
    return v;
}

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

// The text of a template file. The file is opened without blocking (a FIFO would hold the
// request loop) and must be a regular file: anything else, or a failed read, raises naming it.
std::string readTemplateFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) ns::raise(templateExceptionName(), "%s: cannot open the template: %s", path.c_str(), std::strerror(errno));
    struct stat st;
    std::string text;
    const char *problem = nullptr;
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        problem = "cannot read the template";
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        problem = S_ISDIR(st.st_mode) ? "the template is a directory, not a file"
                                      : "the template is not a regular file";
    } else {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, std::size_t(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                problem = "cannot read the template";
                error = errno;
                break;
            }
        }
    }
    ::close(fd);
    if (problem && error) ns::raise(templateExceptionName(), "%s: %s: %s", path.c_str(), problem, std::strerror(error));
    if (problem) ns::raise(templateExceptionName(), "%s: %s", path.c_str(), problem);
    return text;
}

}  // namespace

// The parsed template of a component, from <dir>/<Name>.vl/<Name>.html; null when the
// component has no template. With caching off a changed file is read again. A template that
// is there but is no readable regular file raises.
std::shared_ptr<CompiledTemplate> templateFor(id app, const std::string &name) {
    AppState &st = state(app);
    std::string path = st.options.dir + "/" + name + ".vl/" + name + ".html";
    auto it = st.templates.find(name);
    bool caching = as<VLApplication>(app)->cachingEnabled;
    if (it != st.templates.end() && caching) return it->second;
    FileVersion version = FileVersion::of(path);
    if (it != st.templates.end() && version == it->second->version) return it->second;
    if (!version.exists()) {
        if (it != st.templates.end()) st.templates.erase(it);
        // A component directory without its template is a page whose template went missing.
        if (exists(st.options.dir + "/" + name + ".vl"))
            ns::raise(templateExceptionName(), "%s: the page has no template file", path.c_str());
        return nullptr;
    }
    std::string text = readTemplateFile(path);
    std::string error;
    auto t = compileTemplate(text, path, &error);
    if (!t) ns::raise(templateExceptionName(), "%s: %s", path.c_str(), error.c_str());
    t->version = version;
    st.templates[name] = t;
    return t;
}

}  // namespace veltrane
