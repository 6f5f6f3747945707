// The request loop: the adaptor's requests run through the application one at a time on the
// loop's thread, each in its own autorelease pool inside the request hook. Sessions are made,
// found, expired and evicted here.
#include <csignal>
#include <cerrno>
#include <cstdio>

#include "internal.h"
#include "veltrane/html.h"
#include "veltrane/session_id.h"
#include "veltrane/stop.h"

namespace {
VLRequestHook g_hook = nullptr;
void *g_hookData = nullptr;
}  // namespace

extern "C" void VLSetRequestHook(VLRequestHook hook, void *hookData) {
    g_hook = hook;
    g_hookData = hookData;
}

namespace veltrane {

namespace {

struct Job {
    id app;
    HttpRequest *http;
    HttpResponse *response;
};

void touch(AppState &st, AppState::SessionEntry &e) {
    st.byUse.splice(st.byUse.end(), st.byUse, e.recent);
    std::list<std::string> &mine = st.byAddress[e.address];
    mine.splice(mine.end(), mine, e.ofAddress);
    sessionData(e.session).lastUsed = Clock::now();
}

void dropSession(AppState &st, const std::string &sid) {
    auto it = st.sessions.find(sid);
    if (it == st.sessions.end()) return;
    st.byUse.erase(it->second.recent);
    auto mine = st.byAddress.find(it->second.address);
    if (mine != st.byAddress.end()) {
        mine->second.erase(it->second.ofAddress);
        if (mine->second.empty()) st.byAddress.erase(mine);
    }
    if (std::size_t bytes = it->second.bytes) {
        st.sessionBytes -= bytes;
        auto held = st.bytesByAddress.find(it->second.address);
        if (held != st.bytesByAddress.end() && (held->second -= bytes) == 0) st.bytesByAddress.erase(held);
    }
    st.sessions.erase(it);
}

// Ends a live session to make room, and says so (a flood of these is summed up, not logged
// line by line). The session's id is a credential: it is never logged.
void evictSession(AppState &st, const std::string &sid, const char *why, std::size_t limit) {
    auto it = st.sessions.find(sid);
    if (it == st.sessions.end()) return;
    unsigned long left = 0;
    if (st.evictionLog.admit(&left)) {
        const std::string &address = it->second.address;
        ns::log("VLApplication: ended a session of %s holding %zu bytes of values to make room: %s %zu; "
                "%lu more ended so since the last such line",
                address.empty() ? "an unknown address" : address.c_str(), it->second.bytes, why, limit, left);
    }
    dropSession(st, sid);
}

// The session to give up for room in `ids` (least recently used first): the first one that
// holds no values among the oldest few, else the oldest. Sessions that carry state (a login)
// so outlive a flood of page views.
std::string evictionVictim(AppState &st, const std::list<std::string> &ids) {
    int looked = 0;
    for (auto it = ids.begin(); it != ids.end() && looked < 64; ++it, ++looked) {
        id values = as<VLSession>(st.sessions.at(*it).session.get())->values;
        if (ort::send<NSUInteger>(values, ORT_SEL("count")) == 0) return *it;
    }
    return ids.front();
}

// The least recently used session in `ids` that holds values ("" when none does).
std::string oldestHoldingValues(AppState &st, const std::list<std::string> &ids) {
    for (const std::string &sid : ids)
        if (st.sessions.at(sid).bytes) return sid;
    return {};
}

// Measures a session's values after a request and keeps the byte budgets: beyond one, the
// least recently used sessions holding values end (the one just used last of all).
void accountSessionValues(AppState &st, id session) {
    auto it = st.sessions.find(ns::string(as<VLSession>(session)->sessionID));
    if (it == st.sessions.end() || it->second.session.get() != session) return;
    id values = as<VLSession>(session)->values;
    std::size_t bytes = ns::count(values) ? storedValueBytes(values) : 0;
    AppState::SessionEntry &e = it->second;
    if (bytes == e.bytes) return;
    std::string address = e.address;
    st.sessionBytes += bytes;
    st.sessionBytes -= e.bytes;
    std::size_t &mine = st.bytesByAddress[address];
    mine += bytes;
    mine -= e.bytes;
    e.bytes = bytes;
    if (mine == 0) st.bytesByAddress.erase(address);
    for (;;) {
        auto held = st.bytesByAddress.find(address);
        if (held == st.bytesByAddress.end() || held->second <= st.options.maxSessionBytesPerAddress) break;
        std::string victim = oldestHoldingValues(st, st.byAddress.at(address));
        if (victim.empty()) break;
        evictSession(st, victim, "the values of its address's sessions passed", st.options.maxSessionBytesPerAddress);
    }
    while (st.sessionBytes > st.options.maxSessionBytes) {
        std::string victim = oldestHoldingValues(st, st.byUse);
        if (victim.empty()) break;
        evictSession(st, victim, "the values of all sessions passed", st.options.maxSessionBytes);
    }
}

bool expired(id session, Clock::time_point now) {
    const SessionData &d = sessionData(session);
    return d.terminated || now - d.lastUsed > std::chrono::duration<double>(d.timeout);
}

void sweepSessions(AppState &st) {
    auto now = Clock::now();
    if (now - st.lastSweep < std::chrono::seconds(1)) return;
    st.lastSweep = now;
    for (auto it = st.sessions.begin(); it != st.sessions.end();) {
        if (expired(it->second.session, now)) {
            std::string sid = (it++)->first;
            dropSession(st, sid);
        } else {
            ++it;
        }
    }
}

// A new session for a client address. One address cannot take more than its share, so a
// client that only views pages pushes out its own sessions, not those of others.
id makeSession(AppState &st, const std::string &address) {
    for (auto mine = st.byAddress.find(address);
         mine != st.byAddress.end() && mine->second.size() >= st.options.maxSessionsPerAddress;
         mine = st.byAddress.find(address))
        evictSession(st, evictionVictim(st, mine->second), "sessions of its address at most",
                     st.options.maxSessionsPerAddress);
    while (st.sessions.size() >= st.options.maxSessions && !st.byUse.empty())
        evictSession(st, evictionVictim(st, st.byUse), "sessions at most", st.options.maxSessions);
    std::string sid = newSessionId();
    ns::Ref s = ns::adopt(newSession(sid, st.options.sessionTimeout, st.options.pageCache));
    st.byUse.push_back(sid);
    std::list<std::string> &mine = st.byAddress[address];
    mine.push_back(sid);
    st.sessions.emplace(sid, AppState::SessionEntry{s, std::prev(st.byUse.end()), address, std::prev(mine.end())});
    return s.get();
}

id findSession(AppState &st, const std::string &sid) {
    if (!isSessionIdShape(sid)) return nil;
    auto it = st.sessions.find(sid);
    if (it == st.sessions.end()) return nil;
    if (expired(it->second.session, Clock::now())) {
        dropSession(st, sid);
        return nil;
    }
    touch(st, it->second);
    return it->second.session.get();
}

// A session id travels in the URL: an answer under a session is not stored by caches, and the
// pages it links to on other sites are not told its address. Headers the application set stay.
void keepPrivate(HttpResponse &response) {
    if (!response.header("Cache-Control")) response.headers.push_back(Header{"Cache-Control", "no-store"});
    if (!response.header("Referrer-Policy")) response.headers.push_back(Header{"Referrer-Policy", "same-origin"});
}

id exceptionFor(const ort::Raised &r) {
    if (id e = ns::exceptionOf(r.frame)) return e;
    const char *text = r.owned ? r.owned->c_str() : "runtime error";
    return ns::exception(NSGenericException, ns::format("%s (code %d)", text, r.frame.code));
}

// The application's answer to an exception; a failure there gives the plain 500 page.
id responseForFailure(id app, id exception, id ctx, const std::string &version) {
    try {
        id r = ort::send<id>(app, ORT_SEL("responseForException:inContext:"), exception, ctx);
        if (r && ns::isKindOf(r, VLResponseC)) return r;
    } catch (...) {
        ns::log("VLApplication: the exception handling step failed too");
    }
    return simplePage(500, "Internal error", "The request failed.", version);
}

void runRequest(Job &job) {
    id app = job.app;
    AppState &st = state(app);
    HttpRequest &http = *job.http;
    std::string version = http.version;
    RequestPath path;
    if (!parseRequestPath(http.path, path) || path.app != st.urlName) {
        toHttpResponse(simplePage(404, "Not found", "There is no such page here.", version), *job.response);
        return;
    }
    if (http.method != "GET" && http.method != "HEAD" && http.method != "POST") {
        id r = simplePage(405, "Method not allowed", "Use GET or POST.", version);
        ort::send<void>(r, ORT_SEL("setHeader:forKey:"), ns::str("GET, HEAD, POST"), ns::str("Allow"));
        toHttpResponse(r, *job.response);
        return;
    }

    id request = ns::autorelease(newRequest(std::move(http)));
    bool fresh = path.session.empty();
    const std::string *client = requestData(request).http.header(kRemoteAddrHeader);
    id session = fresh ? makeSession(st, client ? *client : std::string()) : findSession(st, path.session);
    if (!session) {
        std::string start = "/" + escapePathSegment(st.urlName) + "/" + escapePathSegment(path.page);
        toHttpResponse(simplePage(410, "This session has ended",
                                  "<a href=\"" + escapeHtml(start) + "\">Start again</a>", version),
                       *job.response);
        keepPrivate(*job.response);
        return;
    }
    ns::Ref keepSession(session);

    id response = ns::autorelease(ort::send<id>(alloc(VLResponseC), ORT_SEL("init")));
    responseData(response).version = version;
    id ctx = ns::autorelease(ort::send<id>(alloc(VLContextC), ORT_SEL("init")));
    auto *c = as<VLContext>(ctx);
    c->request = ns::retain(request);
    c->response = ns::retain(response);
    c->session = ns::retain(session);
    // A page shown again stays in its context, and so does the page of an action URL asked
    // with HEAD (which runs no action); everything else gets a new one.
    bool keepsContext = path.showsKeptPage() || (path.isAction() && requestData(request).http.method == "HEAD");
    c->contextID = ns::retain(ns::str(keepsContext ? path.context : std::to_string(sessionData(session).nextContext++)));
    auto *cd = new ContextData;
    cd->senderID = path.element;
    c->impl = cd;

    auto *a = as<VLApplication>(app);
    ns::release(a->context);
    a->context = ns::retain(ctx);

    id result = nil;
    try {
        ort::send<void>(app, ORT_SEL("awake"));
        result = ort::send<id>(app, ORT_SEL("handleRequestInContext:"), ctx);
        if (!result || !ns::isKindOf(result, VLResponseC))
            ns::raise(NSInternalInconsistencyException, "-handleRequestInContext: answered no response");
    } catch (const ort::Raised &r) {
        result = responseForFailure(app, exceptionFor(r), ctx, version);
    } catch (const std::exception &e) {
        result = responseForFailure(app, ns::exception(NSGenericException, ns::str(e.what())), ctx, version);
    }
    ns::Ref keepResult(result);

    // Everything woken goes to sleep, then the application; failures here are only logged.
    auto &awake = cd->awake;
    for (auto it = awake.rbegin(); it != awake.rend(); ++it) {
        try {
            componentPutToSleep(it->get());
        } catch (...) {
            ns::log("VLApplication: a component failed to sleep");
        }
    }
    awake.clear();
    try {
        ort::send<void>(app, ORT_SEL("sleep"));
    } catch (...) {
        ns::log("VLApplication: -sleep failed");
    }
    id old = a->context;
    a->context = nil;
    ns::release(old);

    // A new session whose first request left no page to come back to is not kept.
    if (sessionData(session).terminated || (fresh && sessionData(session).pages.empty()))
        dropSession(st, ns::string(as<VLSession>(session)->sessionID));
    else
        accountSessionValues(st, session);

    toHttpResponse(result, *job.response);
    keepPrivate(*job.response);
}

void handleJob(void *p) noexcept {
    auto &job = *static_cast<Job *>(p);
    try {
        ns::Pool pool;
        runRequest(job);
    } catch (...) {
        job.response->status = 500;
        job.response->headers.clear();
        job.response->body = "<html><body><h1>Internal error</h1></body></html>";
    }
}

}  // namespace

namespace {

struct HeadJob {
    id app;
    const HttpRequest *http;
    HttpResponse *response;
    bool refused;
};

void handleHeadJob(void *p) noexcept {
    auto &job = *static_cast<HeadJob *>(p);
    try {
        ns::Pool pool;
        id request = ns::autorelease(newRequest(HttpRequest(*job.http)));
        id r = ort::send<id>(job.app, ORT_SEL("responseBeforeBodyForRequest:"), request);
        if (r && ns::isKindOf(r, VLResponseC)) {
            toHttpResponse(r, *job.response);
            job.refused = true;
        }
    } catch (...) {
        ns::log("VLApplication: -responseBeforeBodyForRequest: failed");  // the request goes on
    }
}

}  // namespace

bool refuseBeforeBody(id app, const HttpRequest &head, HttpResponse &response) {
    HeadJob job{app, &head, &response, false};
    if (g_hook)
        g_hook(g_hookData, handleHeadJob, &job);
    else
        handleHeadJob(&job);
    return job.refused;
}

void serveRequest(id app, HttpRequest &request, HttpResponse &response) {
    Job job{app, &request, &response};
    if (g_hook)
        g_hook(g_hookData, handleJob, &job);
    else
        handleJob(&job);
}

BOOL applicationRun(id app, SEL) {
    AppState &st = state(app);
    if (!st.server) {
        st.server = std::make_unique<HttpServer>(
            [app](HttpRequest &req, HttpResponse &rsp) { serveRequest(app, req, rsp); }, st.options.limits, st.hosts);
        st.server->setHeadCheck(
            [app](const HttpRequest &head, HttpResponse &rsp) { return refuseBeforeBody(app, head, rsp); });
        std::string error;
        if (!st.server->listen(uint16_t(st.options.port), &error)) {
            if (errno == EADDRINUSE) {
                id option = ort::send<id>(app, ORT_SEL("freePortOption"));
                error += " (another program serves there; " + ns::string(option) + " takes any free port)";
            }
            ns::log("VLApplication: %s", error.c_str());
            st.server.reset();
            return NO;
        }
        if (st.server->maxConnections() < st.options.limits.maxConnections)
            ns::log("VLApplication: at most %u connections at once, not %u: the limit of open files is lower",
                    st.server->maxConnections(), st.options.limits.maxConnections);
    }
    std::printf("veltrane: serving http://127.0.0.1:%u/%s\n", unsigned(st.server->port()), st.urlName.c_str());
    std::fflush(stdout);
    // A stop requested before the loop starts (a signal during start-up) still counts; it is
    // cleared when the loop ends, so that -run can serve again later.
    while (!stopRequested()) {
        st.server->runOnce(1000);
        sweepSessions(st);
    }
    if (stopSignal() == SIGHUP) ns::log("VLApplication: SIGHUP: stopping as for SIGTERM");
    // What was asked for before the stop is answered; answers still going out by the bound
    // are cut.
    if (!st.server->finish(st.options.stopSeconds))
        ns::log("VLApplication: stopped with answers still going out after %u s (--stop-seconds)",
                st.options.stopSeconds);
    clearStopRequest();
    st.server->close();
    st.server.reset();
    return YES;
}

void applicationTerminate(id, SEL) { requestStop(); }

// Gives the current request's session a new id: the old one is no longer found, and pages
// written from now on carry the new one. When the request's URL carried the old id, the
// address the browser shows still does, so the request's page is answered with a redirect to
// its own URL under the new one. A session made by this request was in no URL yet: its page
// is written as it is, already under the new id.
id applicationRenewSessionID(id app, SEL) {
    id ctx = as<VLApplication>(app)->context;
    id session = ctx ? as<VLContext>(ctx)->session : nil;
    if (!session) return nil;
    AppState &st = state(app);
    auto *s = as<VLSession>(session);
    auto it = st.sessions.find(ns::string(s->sessionID));
    if (it == st.sessions.end() || it->second.session.get() != session) return nil;
    std::string sid = newSessionId();
    AppState::SessionEntry entry = std::move(it->second);
    st.sessions.erase(it);
    *entry.recent = sid;
    *entry.ofAddress = sid;
    st.sessions.emplace(sid, std::move(entry));
    id old = s->sessionID;
    s->sessionID = ns::retain(ns::str(sid));
    ns::release(old);
    id request = as<VLContext>(ctx)->request;
    if (request && !requestData(request).path.session.empty()) contextData(ctx).redirectToPage = true;
    return s->sessionID;
}

}  // namespace veltrane
