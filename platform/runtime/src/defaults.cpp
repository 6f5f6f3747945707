// The defaults database: "owner key value" lines from $VANTLE_DEFAULTS or
// $HOME/.vantle-defaults, read on first use, plus values set in this process.
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "runtime/runtime.h"

namespace {

// Keeps one process-wide map from (owner, key) to value, filled from a text file by whichever get
// or set comes first. Later sets change only the map, and a reset empties it so that the next call
// reads the file again.
struct Defaults {
    bool loaded = false;
    std::map<std::pair<std::string, std::string>, std::string> values;
};

Defaults &defaults() {
    static Defaults *d = new Defaults;
    return *d;
}

std::string defaultsPath() {
    if (const char *p = std::getenv("VANTLE_DEFAULTS")) return p;
    if (const char *home = std::getenv("HOME")) return std::string(home) + "/.vantle-defaults";
    return {};
}

void load(Defaults &d) {
    // Set before reading, so that a missing path or file counts as loaded and is not tried again
    // until a reset.
    d.loaded = true;
    std::string path = defaultsPath();
    if (path.empty()) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t ownerEnd = line.find_first_of(" \t", start);
        if (ownerEnd == std::string::npos) continue;
        size_t keyStart = line.find_first_not_of(" \t", ownerEnd);
        if (keyStart == std::string::npos) continue;
        size_t keyEnd = line.find_first_of(" \t", keyStart);
        std::string value;
        if (keyEnd != std::string::npos) {
            size_t valueStart = line.find_first_not_of(" \t", keyEnd);
            if (valueStart != std::string::npos) value = line.substr(valueStart);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        // "App Color dark blue" stores "dark blue" under (App, Color), and a later line for the
        // same pair replaces it. With no value, keyEnd is npos, substr runs to the end of the line
        // and the value is empty.
        d.values[{line.substr(start, ownerEnd - start), line.substr(keyStart, keyEnd - keyStart)}] = value;
    }
}

}  // namespace

extern "C" {

const char *NXGetDefaultValue(const char *owner, const char *name) {
    if (!owner || !name) return nullptr;
    Defaults &d = defaults();
    if (!d.loaded) load(d);
    auto it = d.values.find({owner, name});
    // Answers a uniqued string, not a pointer into the map, whose text a later set may replace or
    // erase.
    return it == d.values.end() ? nullptr : NXUniqueString(it->second.c_str());
}

void NXSetDefault(const char *owner, const char *name, const char *value) {
    if (!owner || !name) return;
    Defaults &d = defaults();
    // Loading first matters: a load after the set would let the file overwrite the new value.
    if (!d.loaded) load(d);
    if (value)
        d.values[{owner, name}] = value;
    else
        d.values.erase({owner, name});
}

void NXResetDefaults(void) {
    Defaults &d = defaults();
    d.values.clear();
    d.loaded = false;
}

}  // extern "C"
