// VLSession: objects kept under keys for a user's session, and the pages shown in it (the
// page cache, oldest dropped first).
#include <algorithm>

#include "internal.h"

namespace veltrane {

Class VLSessionC;

namespace {

void ses_dealloc(id self, SEL) {
    auto *s = as<VLSession>(self);
    delete &sessionData(self);
    ns::release(s->sessionID);
    ns::release(s->values);
    ns::superDealloc(self, VLSessionC);
}

id ses_sessionID(id self, SEL) { return as<VLSession>(self)->sessionID; }
id ses_objectForKey(id self, SEL, id key) {
    return ort::send<id>(as<VLSession>(self)->values, ORT_SEL("objectForKey:"), key);
}
void ses_setObjectForKey(id self, SEL, id value, id key) {
    takeValueStep(as<VLSession>(self)->values, value, key);
}
void ses_removeObjectForKey(id self, SEL, id key) {
    ort::send<void>(as<VLSession>(self)->values, ORT_SEL("removeObjectForKey:"), key);
}
id ses_allKeys(id self, SEL) { return ort::send<id>(as<VLSession>(self)->values, ORT_SEL("allKeys")); }
double ses_timeOut(id self, SEL) { return sessionData(self).timeout; }
void ses_setTimeOut(id self, SEL, double seconds) { sessionData(self).timeout = seconds; }
void ses_terminate(id self, SEL) { sessionData(self).terminated = true; }
BOOL ses_isTerminating(id self, SEL) { return sessionData(self).terminated; }

id ses_description(id self, SEL) {
    return ns::format("<VLSession %@ %@>", as<VLSession>(self)->sessionID, as<VLSession>(self)->values);
}

}  // namespace

id newSession(const std::string &sessionID, double timeout, std::size_t pageLimit) {
    id s = ort::send<id>(alloc(VLSessionC), ORT_SEL("init"));
    auto *f = as<VLSession>(s);
    f->sessionID = ns::retain(ns::str(sessionID));
    f->values = ns::retain(ns::mutableDict());
    auto *d = new SessionData;
    d->timeout = timeout;
    d->pageLimit = std::max<std::size_t>(1, pageLimit);
    f->impl = d;
    return s;
}

namespace {

// Rows kept with the pages of one session at most, beyond the newest page's own: the rows of
// older pages are given up first (an action on one of them then runs nothing), so that a
// visitor who reloads a long list cannot make the session hold it page_cache times over.
constexpr std::size_t kKeptRowsPerSession = 100000;

std::size_t rowsIn(const ShownLists *shown) {
    std::size_t rows = 0;
    if (shown)
        for (const auto &entry : *shown) rows += ns::count(entry.second.get());
    return rows;
}

void forgetRows(SessionData &d, KeptPage &entry) {
    d.keptRows -= entry.rows;
    entry.rows = 0;
    entry.shown.reset();
}

}  // namespace

// A page saved again under its context (shown again) becomes the newest; it keeps the rows it
// showed before unless it was written again.
void sessionSavePage(id session, const std::string &contextID, id page, std::shared_ptr<const ShownLists> shown) {
    SessionData &d = sessionData(session);
    KeptPage entry{contextID, ns::Ref(page), std::move(shown), 0};
    entry.rows = rowsIn(entry.shown.get());
    for (auto it = d.pages.begin(); it != d.pages.end(); ++it)
        if (it->contextID == contextID) {
            if (!entry.shown) {
                entry.shown = it->shown;
                entry.rows = it->rows;
            }
            forgetRows(d, *it);
            d.pages.erase(it);
            break;
        }
    d.keptRows += entry.rows;
    d.pages.push_back(std::move(entry));
    while (d.pages.size() > d.pageLimit) {
        forgetRows(d, d.pages.front());
        d.pages.pop_front();
    }
    for (auto it = d.pages.begin(); d.keptRows > kKeptRowsPerSession && it + 1 != d.pages.end(); ++it)
        forgetRows(d, *it);
}

id sessionRestorePage(id session, const std::string &contextID) {
    for (auto &entry : sessionData(session).pages)
        if (entry.contextID == contextID) return entry.page.get();
    return nil;
}

std::shared_ptr<const ShownLists> sessionShownLists(id session, const std::string &contextID) {
    for (auto &entry : sessionData(session).pages)
        if (entry.contextID == contextID) return entry.shown;
    return nullptr;
}

void registerSessionClass() {
    VLSessionC = ort::ClassBuilder("VLSession", NSObject_class(), sizeof(VLSession))
                     .ivar(ORT_IVAR(VLSession, sessionID))
                     .ivar(ORT_IVAR(VLSession, values))
                     .ivar(ORT_IVAR(VLSession, impl))
                     .method("dealloc", ses_dealloc)
                     .method("sessionID", ses_sessionID)
                     .method("objectForKey:", ses_objectForKey)
                     .method("setObject:forKey:", ses_setObjectForKey)
                     .method("removeObjectForKey:", ses_removeObjectForKey)
                     .method("allKeys", ses_allKeys)
                     .method("timeOut", ses_timeOut)
                     .method("setTimeOut:", ses_setTimeOut)
                     .method("terminate", ses_terminate)
                     .method("isTerminating", ses_isTerminating)
                     .method("description", ses_description)
                     .build();
}

}  // namespace veltrane

extern "C" Class VLSession_class(void) { return veltrane::VLSessionC; }
