// NSBundle: resource lookup in a directory, and code loaded with dlopen whose classes are
// told apart by comparing the runtime's class table before and after the load.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/NSBundle.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "extras.h"
#include "foundation/NSLog.h"
#include "internal.h"
#include "runtime/hashtable.h"

namespace nsi {

// Directories are turned into bundle objects that find resources, read Info.plist and load a
// shared library on demand. bundleAt is the way in: it resolves the path and returns the one
// object kept for that directory, creating it at first use. Asking for a class by name or for the
// principal class triggers load, which records the classes that appeared during dlopen. The info
// dictionary and the outcome of the load are remembered in the object, so both are worked out
// once. The table of bundles and the main path are shared by the whole process and have no lock
// here.
Class NSBundleC;

namespace {

struct BundleObj : NSObjectBase {
    id path;                      // the directory, resolved (realpath), retained
    id info;                      // Info.plist's dictionary once read, retained
    void *handle;                 // dlopen handle once loaded
    std::vector<Class> *classes;  // registered by the bundle's code, in order
    // Set before the first attempt, so a failed load is remembered and not repeated. loaded
    // becomes YES only after dlopen has succeeded and the new classes are recorded.
    BOOL loadTried;
    BOOL loaded;
};
using B = BundleObj;

// One bundle per resolved directory, kept for the life of the process.
std::map<std::string, id> &bundles() {
    // Allocated once and never deleted, so no destructor tears the table down at exit while other
    // code may still ask for a bundle.
    static auto *m = new std::map<std::string, id>();
    return *m;
}

std::string &mainPath() {
    static auto *p = new std::string();
    return *p;
}

bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Accepts whatever exists and is not a directory. stat follows symbolic links, so a link to a file
// counts too.
bool isFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string pathOf(B *b) { return ns::string(b->path); }

// Name of the code: the directory's last component without its extension.
std::string baseName(const std::string &dir) {
    size_t slash = dir.rfind('/');
    std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
    size_t dot = last.rfind('.');
    // Only the last extension is cut: "Foo.app.bundle" becomes "Foo.app". A name whose only dot
    // comes first, such as ".tools", is kept whole, as it would otherwise become empty.
    if (dot != std::string::npos && dot > 0) last.resize(dot);
    return last;
}

// For a directory /opt/Foo.bundle this gives /opt/Foo.bundle/Foo.so.
std::string executableOf(B *b) {
    std::string dir = pathOf(b);
    return dir + "/" + baseName(dir) + ".so";
}

id bundleAt(const std::string &given) {
    if (given.empty()) return nil;
    char resolved[PATH_MAX];
    // The resolved path is the key, so relative paths, links and doubled slashes that lead to one
    // directory share one bundle. A path that does not exist or is not a directory gives nil.
    if (!realpath(given.c_str(), resolved) || !isDirectory(resolved)) return nil;
    auto &all = bundles();
    auto it = all.find(resolved);
    if (it != all.end()) return it->second;
    B *b = as<B>(allocate(NSBundleC));
    b->path = newString(NSStringC, resolved, std::strlen(resolved));
    b->classes = new std::vector<Class>();
    // The table stores the pointer and callers receive it without a retain, so the object must
    // outlast unbalanced releases.
    ns::makeImmortal(asId(b));
    all.emplace(resolved, asId(b));
    return asId(b);
}

// A resource name or type that stays inside the directory.
bool plainPart(std::string_view s, bool allowEmpty) {
    if (s.empty()) return allowEmpty;
    if (s == "." || s == "..") return false;
    // A slash would lead into another directory, and a NUL would cut the path short once it is
    // passed on as a C string.
    return s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// Copies the runtime's current class pointers, so that load can compare the table before and after
// dlopen.
std::vector<void *> classTable() {
    std::vector<void *> out;
    NXHashTable *table = objc_getClasses();
    NXHashState state = NXInitHashState(table);
    void *cls;
    while (NXNextHashState(table, &state, &cls)) out.push_back(cls);
    return out;
}

// --- class side
id bundleWithPath_(id, SEL, id path) {
    if (!ns::isString(path)) return nil;
    return bundleAt(ns::string(path));
}
id mainBundle_(id, SEL) {
    std::string &p = mainPath();
    if (p.empty()) {
        char exe[PATH_MAX];
        // readlink does not terminate its result, so the string is built from the returned length.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return nil;
        std::string program(exe, static_cast<size_t>(n));
        size_t slash = program.rfind('/');
        // For /usr/bin/tool this gives /usr/bin. A program directly under the root has its slash
        // at 0, where substr would give an empty path. The result is stored, so the link is read
        // once.
        p = slash == 0 ? "/" : program.substr(0, slash);
    }
    return bundleAt(p);
}
// An argument that is not a string clears the path, and the next mainBundle goes back to the
// program's own directory.
void setMainBundlePath_(id, SEL, id path) { mainPath() = ns::isString(path) ? ns::string(path) : std::string(); }

// --- instance side
id initWithPath(B *self, SEL, id path) {
    id shared = bundleWithPath_(nil, nullptr, path);
    // The freshly allocated receiver is given up for the shared bundle, or for nil when the path
    // is unusable. Callers must go on with the returned object, not the one they allocated.
    if (shared != asId(self)) ns::release(asId(self));
    return shared;
}
id bundlePath(B *self, SEL) { return self->path; }
id resourcePath(B *self, SEL) {
    std::string resources = pathOf(self) + "/Resources";
    return isDirectory(resources) ? ns::str(resources) : self->path;
}
id executablePath(B *self, SEL) {
    std::string exe = executableOf(self);
    return isFile(exe) ? ns::str(exe) : nil;
}
id pathForResource(B *self, SEL, id name, id type) {
    if (!ns::isString(name) || (type && !ns::isString(type))) return nil;
    std::string n = ns::string(name), t = ns::string(type);
    if (!plainPart(n, false) || !plainPart(t, true)) return nil;
    std::string file = t.empty() ? n : n + "." + t;
    std::string dir = pathOf(self);
    // The Resources directory wins over the bundle's top level. Name "icon" with type "png" is
    // looked up as Resources/icon.png, then as icon.png; a directory of that name is accepted too.
    for (const std::string &candidate : {dir + "/Resources/" + file, dir + "/" + file})
        if (isFile(candidate) || isDirectory(candidate)) return ns::str(candidate);
    return nil;
}
id infoDictionary(B *self, SEL) {
    if (!self->info) {
        id d = ort::send<id>(asId(NSDictionaryC), ORT_SEL("dictionaryWithContentsOfFile:"),
                             ns::str(pathOf(self) + "/Info.plist"));
        // If the file gives no dictionary, an empty one is kept, so callers get a dictionary and
        // the file is not tried again.
        self->info = ns::retain(d ? d : ns::dict({}));
    }
    return self->info;
}
BOOL load(B *self, SEL) {
    if (self->loadTried) return self->loaded;
    self->loadTried = YES;
    std::string exe = executableOf(self);
    if (!isFile(exe)) return NO;
    // Taken before dlopen, because the library's initializers run inside that call and can
    // register classes there.
    std::vector<void *> before = classTable();
    std::unordered_set<void *> known(before.begin(), before.end());
    // Clears an older error, so the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
    // library's symbols out of the lookup for libraries loaded afterwards.
    void *handle = dlopen(exe.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        ns::log("NSBundle: cannot load %s: %s", exe.c_str(), why ? why : "unknown error");
        return NO;
    }
    self->handle = handle;
    for (void *c : classTable())
        if (!known.count(c)) self->classes->push_back(static_cast<Class>(c));
    self->loaded = YES;
    return YES;
}
BOOL isLoaded(B *self, SEL) { return self->loaded; }
// Loads the bundle if needed and searches only the classes recorded by that load, so a class that
// was registered earlier elsewhere is not found.
Class classNamed(B *self, SEL, id name) {
    if (!ns::isString(name) || !load(self, nullptr)) return Nil;
    std::string n = ns::string(name);
    for (Class c : *self->classes)
        if (n == c->name) return c;
    return Nil;
}
// The class named in Info.plist is looked for first among the bundle's own classes, then in the
// whole runtime. With no name, or a name that matches nothing, the first recorded class is used,
// and Nil if the load added none.
Class principalClass(B *self, SEL) {
    if (!load(self, nullptr)) return Nil;
    id named = ns::get(infoDictionary(self, nullptr), "NSPrincipalClass");
    if (ns::isString(named)) {
        if (Class c = classNamed(self, nullptr, named)) return c;
        if (id c = objc_lookUpClass(ns::cstr(named))) return reinterpret_cast<Class>(c);
    }
    return self->classes->empty() ? Nil : self->classes->front();
}
id description(B *self, SEL) {
    return ns::format("NSBundle <%s> (%s)", ns::cstr(self->path), self->loaded ? "loaded" : "not yet loaded");
}

}  // namespace

// Must run before the first bundle is requested, since bundleAt allocates from NSBundleC.
void registerBundle() {
    NSBundleC = ort::ClassBuilder("NSBundle", NSObjectC, sizeof(B))
                    .classMethod("bundleWithPath:", bundleWithPath_)
                    .classMethod("mainBundle", mainBundle_)
                    .classMethod("setMainBundlePath:", setMainBundlePath_)
                    .method("initWithPath:", initWithPath)
                    .method("bundlePath", bundlePath)
                    .method("resourcePath", resourcePath)
                    .method("executablePath", executablePath)
                    .method("pathForResource:ofType:", pathForResource)
                    .method("infoDictionary", infoDictionary)
                    .method("load", load)
                    .method("isLoaded", isLoaded)
                    .method("classNamed:", classNamed)
                    .method("principalClass", principalClass)
                    .method("description", description)
                    .build();
}

}  // namespace nsi

extern "C" Class NSBundle_class(void) { return nsi::NSBundleC; }

namespace ns {

// A null path becomes an empty one, for which bundleAt returns nil.
id bundleWithPath(const char *path) { return nsi::bundleAt(path ? path : ""); }
id mainBundle() { return ort::send<id>(asId(nsi::NSBundleC), ORT_SEL("mainBundle")); }
void setMainBundlePath(const char *path) {
    ort::send<void>(asId(nsi::NSBundleC), ORT_SEL("setMainBundlePath:"), path ? str(path) : nil);
}

}  // namespace ns
