// The script reload check (see vantle/reload_check.h).
#include "vantle/reload_check.h"

#include <string>
#include <unordered_map>

#include "foundation/Foundation.h"
#include "veltrane/VLApplication.h"
#include "file_stamp.h"

namespace {

using vantle::FileStamp;

BOOL gLoadOnceOnly = NO;

// Path text (as given) -> the stamp recorded at its last YES. Never emptied.
std::unordered_map<std::string, FileStamp> &loadTimes() {
    // Allocated on first use and never deleted, so no exit-time destructor can pull the table from
    // under a late call.
    static auto *table = new std::unordered_map<std::string, FileStamp>;
    return *table;
}

// A nil path or missing file answers YES and records nothing; an entry from an earlier check stays
// as it was.
BOOL fileNeedsLoading(id, SEL, id path) {
    if (!path) return YES;
    std::string key = ns::string(path);
    FileStamp now = FileStamp::of(key.c_str());
    if (!now.exists) return YES;
    auto &table = loadTimes();
    auto it = table.find(key);
    if (it == table.end()) {
        table.emplace(std::move(key), now);
        return YES;
    }
    // With load-once on, the old stamp is kept, so an edit made meanwhile still answers YES once
    // the flag is off again.
    if (it->second == now || gLoadOnceOnly) return NO;
    it->second = now;
    return YES;
}

BOOL loadOnceOnly(id, SEL) { return gLoadOnceOnly; }
void setLoadOnceOnly(id, SEL, BOOL on) { gLoadOnceOnly = on ? YES : NO; }

void setApplicationName(VLApplication *self, SEL, id name) {
    id old = self->name;
    // Retaining the new name before giving up the old one keeps the object alive when both are the
    // same.
    self->name = ns::retain(name);
    ns::autorelease(old);
}

}  // namespace

// The next check of an existing file then answers YES, even with load-once on.
extern "C" void Vantle_ReloadCheckForget(id path) {
    if (path) loadTimes().erase(ns::string(path));
}

extern "C" BOOL Vantle_LoadOnceOnly(void) { return gLoadOnceOnly; }

extern "C" void Vantle_ReloadCheckInit(void) {
    static bool added = false;
    if (added) return;
    added = true;
    ort::CategoryBuilder("Vantle", VLApplication_class())
        .classMethod("fileNeedsLoading:", fileNeedsLoading)
        .classMethod("loadOnceOnly", loadOnceOnly)
        .classMethod("setLoadOnceOnly:", setLoadOnceOnly)
        .method("setApplicationName:", setApplicationName)
        .build();
}
