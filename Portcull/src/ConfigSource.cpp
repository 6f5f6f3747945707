// Source notes of configuration values and the configuration error count.
#include "ConfigSource.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "Objects.h"

namespace portcull::source {
namespace {

struct Notes {
    std::shared_ptr<const std::string> file;
    std::unordered_map<std::string, int> keys;  // key -> line of its (last) entry
    std::vector<int> elements;                  // line of each element, in order
};

int openScopes = 0;
std::unordered_map<const void *, Notes> notes;
std::shared_ptr<const std::string> currentFile;
unsigned errors = 0;

Notes *find(id container) {
    auto it = container ? notes.find(container) : notes.end();
    return it == notes.end() ? nullptr : &it->second;
}

Notes &notesFor(id container) {
    Notes &n = notes[container];
    if (!n.file) n.file = currentFile;
    return n;
}

std::string clipped(const std::string &text) {
    constexpr std::size_t kMax = 64;
    std::string out;
    for (char ch : text.substr(0, kMax)) out += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ? '?' : ch;
    return text.size() > kMax ? out + "..." : out;
}

// Nothing is said when neither the file nor the line is known (a configuration built from
// objects rather than read from a file).
std::string describe(const Notes *n, int line, const std::string &what) {
    if (!(n && n->file && !n->file->empty()) && line <= 0) return "";
    std::string out;
    if (n && n->file && !n->file->empty()) out += "file " + *n->file;
    if (line > 0) out += (out.empty() ? "" : ", ") + std::string("line ") + std::to_string(line);
    if (!what.empty()) out += (out.empty() ? "" : ", ") + what;
    return out.empty() ? "" : " (" + out + ")";
}

}  // namespace

Scope::Scope() { ++openScopes; }
Scope::~Scope() {
    if (--openScopes == 0) {
        notes.clear();
        currentFile.reset();
    }
}

void readingFile(const std::string &path) {
    if (openScopes) currentFile = std::make_shared<const std::string>(path);
}

bool noting() { return openScopes > 0; }

void madeContainer(id container) {
    if (openScopes && container) notes.erase(container);
}

int noteKey(id dictionary, const std::string &key, int line) {
    if (!openScopes || !dictionary) return 0;
    Notes &n = notesFor(dictionary);
    auto [it, fresh] = n.keys.try_emplace(key, line);
    int earlier = fresh ? 0 : it->second;
    it->second = line;
    return earlier;
}

void noteElement(id array, int line) {
    if (!openScopes || !array) return;
    notesFor(array).elements.push_back(line);
}

std::string atKey(id dictionary, const char *key) {
    const Notes *n = find(dictionary);
    int line = 0;
    if (n && key)
        if (auto it = n->keys.find(key); it != n->keys.end()) line = it->second;
    return describe(n, line, key ? std::string("key '") + key + "'" : std::string());
}

std::string atElement(id array, NSUInteger i, id dictionary, const char *key) {
    id element = i < count(array) ? objectAt(array, i) : nil;
    std::string what = ns::isString(element) ? "entry '" + clipped(ns::string(element)) + "'" : std::string("entry");
    const Notes *n = find(array);
    if (n && i < n->elements.size()) return describe(n, n->elements[i], what);
    const Notes *d = find(dictionary);
    int line = 0;
    if (d && key)
        if (auto it = d->keys.find(key); it != d->keys.end()) line = it->second;
    return describe(d, line, (key ? std::string("key '") + key + "', " : std::string()) + what);
}

std::string fileOf(id container) {
    const Notes *n = find(container);
    return n && n->file ? *n->file : std::string();
}

unsigned errorCount() { return errors; }
void countError() { errors++; }

}  // namespace portcull::source
