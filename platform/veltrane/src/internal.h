// State of the framework's objects kept in C++ (private to the library).
#pragma once

#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/Foundation.h"
#include "runtime/builder.h"
#include "runtime/send.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLComponent.h"
#include "veltrane/VLRequest.h"
#include "veltrane/address_budget.h"
#include "veltrane/http.h"
#include "veltrane/http_server.h"
#include "veltrane/template.h"
#include "veltrane/url.h"
#include "log_limit.h"

namespace veltrane {

using Clock = std::chrono::steady_clock;

// Class records, set when the library registers its classes.
extern Class VLApplicationC, VLScriptedApplicationC, VLComponentControllerC, VLComponentC, VLElementC,
    VLScriptedControllerC, VLRequestC, VLResponseC, VLContextC, VLSessionC;

template <class T>
inline T *as(id obj) {
    return reinterpret_cast<T *>(obj);
}
inline id alloc(Class cls) { return ort::send<id>(ns::asId(cls), ORT_SEL("alloc")); }

// Which version of a file was read: a file rewritten or replaced has another (its size, its
// inode or one of its times differs).
struct FileVersion {
    long long modifiedNs = -1, changedNs = -1;  // -1: the file could not be read
    long long size = 0;
    unsigned long long inode = 0;
    static FileVersion of(const std::string &path);
    bool exists() const { return modifiedNs >= 0; }
    bool operator==(const FileVersion &) const = default;
};

// What a class answers for a key: its accessor method, or its instance variable.
struct KeyAccessor {
    enum Kind : char { None, Method, Ivar } kind = None;
    char type = 0;  // encoding character of the value
    SEL sel = nullptr;
    IMP imp = nullptr;
    int offset = 0;
};
// The accessor of one key, kept by the place that reads or writes that key again and again (a
// template's key): it holds for one class while no method list changes.
struct KeyAccessMemo {
    Class cls = nullptr;
    unsigned long generation = 0;
    KeyAccessor accessor;
};

// A parsed template with an NSString for every part of every key.
struct CompiledTemplate {
    std::unique_ptr<tmpl::Template> tree;
    std::vector<std::vector<ns::Ref>> keyParts;  // by Key::index
    std::vector<std::string> storedKeys;         // keys of the controller that the template sets, sorted
    std::string path;
    FileVersion version;
    mutable std::size_t lastSize = 0;  // bytes of the last rendering (to reserve the next)
    // The accessors of each key's first part on the object that reads the template, by
    // Key::index: to read it and to write it.
    mutable std::vector<KeyAccessMemo> readMemos, writeMemos;
    // By element number: whether the repetition with that number has a link, form, button or
    // field inside, so that the rows it showed are kept for the actions on them.
    std::vector<bool> keepsRows;
};
std::shared_ptr<CompiledTemplate> compileTemplate(const std::string &source, const std::string &path,
                                                  std::string *error);
// The parsed template of a component, from <dir>/<Name>.vl/<Name>.html (template_files.cpp);
// null when the component has no template.
std::shared_ptr<CompiledTemplate> templateFor(id app, const std::string &name);
// Whether anything stands at the path.
bool exists(const std::string &path);

struct AppOptions {
    std::string dir = ".";
    int port = 0;
    bool caching = true;
    double sessionTimeout = 1800;
    std::size_t pageCache = 20;
    std::size_t maxSessions = 10000;
    std::size_t maxSessionsPerAddress = 100;
    // Bytes of the values kept in sessions (storedValueBytes), in all and per client address.
    std::size_t maxSessionBytes = std::size_t(128) << 20;
    std::size_t maxSessionBytesPerAddress = std::size_t(8) << 20;
    unsigned stopSeconds = 10;  // after a stop signal, for the answers in flight to go out
    unsigned passwordChecksPerMinute = 20;  // per client address
    std::string hostsTable;
    bool hostLookup = true;
    ServerLimits limits;
};
// Parses NXArgv-style arguments (argv[0] is the program). False with a message on error.
bool parseAppOptions(int argc, char **argv, AppOptions &out, std::string *error);

struct AppState {
    AppOptions options;
    std::string urlName;  // the first part of every URL
    std::unique_ptr<HttpServer> server;
    struct SessionEntry {
        ns::Ref session;                             // VLSession
        std::list<std::string>::iterator recent;     // its place in byUse
        std::string address;                         // of the client that made it
        std::list<std::string>::iterator ofAddress;  // its place in byAddress[address]
        std::size_t bytes = 0;                       // its values, as measured after its last request
    };
    std::unordered_map<std::string, SessionEntry> sessions;
    std::list<std::string> byUse;  // session ids, least recently used first
    std::unordered_map<std::string, std::list<std::string>> byAddress;  // the same, per client address
    std::size_t sessionBytes = 0;                                       // sum of SessionEntry::bytes
    std::unordered_map<std::string, std::size_t> bytesByAddress;        // the same, per client address
    LogLimit evictionLog;  // lines about sessions ended to make room
    std::unique_ptr<AddressBudget> passwordChecks;  // per client address
    std::shared_ptr<HostNameCache> hosts;
    std::unordered_map<std::string, std::shared_ptr<CompiledTemplate>> templates;
    Clock::time_point lastSweep;
};
inline AppState &state(id app) { return *static_cast<AppState *>(as<VLApplication>(app)->impl); }

struct RequestData {
    HttpRequest http;
    RequestPath path;
    std::vector<std::pair<std::string, std::string>> form;
    const std::string *formValue(std::string_view name) const {
        for (const auto &kv : form)
            if (kv.first == name) return &kv.second;
        return nullptr;
    }
};
inline RequestData &requestData(id req) { return *static_cast<RequestData *>(as<VLRequest>(req)->impl); }
id newRequest(HttpRequest &&http);  // +1; parses the path and the form values

struct ResponseData {
    int status = 200;
    std::vector<Header> headers;
    std::string content;
    NSStringEncoding encoding = NSUTF8StringEncoding;
    std::string version;
};
inline ResponseData &responseData(id rsp) { return *static_cast<ResponseData *>(as<VLResponse>(rsp)->impl); }
// The HTTP response to send for a VLResponse.
void toHttpResponse(id response, HttpResponse &out);
// A response with a small HTML page (autoreleased).
id simplePage(int status, const std::string &title, const std::string &textHtml, const std::string &version);

// The lists that a page's repetitions showed, by place: the repetition's element number and
// the iteration indexes around it ("4", "9.2"). Kept with the page in the session's page
// cache, so that an action from that page walks the rows the visitor saw, whatever the lists
// hold by the time the link is followed.
using ShownLists = std::unordered_map<std::string, ns::Ref>;

struct ContextData {
    std::vector<ns::Ref> awake;  // components woken during this request
    std::string senderID;        // the element whose action runs ("" for none)
    bool redirectToPage = false;  // answer 303 to the page's own URL instead of writing it
    std::shared_ptr<ShownLists> shown;       // what the page written in this request showed
    std::shared_ptr<const ShownLists> kept;  // what the page of the action's URL showed
};
inline ContextData &contextData(id ctx) { return *static_cast<ContextData *>(as<VLContext>(ctx)->impl); }

struct KeptPage {
    std::string contextID;
    ns::Ref page;
    std::shared_ptr<const ShownLists> shown;  // its repetitions' rows as last written
    std::size_t rows = 0;                     // how many rows shown holds
};

struct SessionData {
    std::deque<KeptPage> pages;  // the page cache, oldest first
    std::size_t keptRows = 0;    // rows kept by all of pages
    std::size_t pageLimit = 20;
    unsigned long long nextContext = 1;
    Clock::time_point lastUsed = Clock::now();
    double timeout = 1800;
    bool terminated = false;
};
inline SessionData &sessionData(id s) { return *static_cast<SessionData *>(as<VLSession>(s)->impl); }
id newSession(const std::string &sessionID, double timeout, std::size_t pageLimit);  // +1
// Keeps the page under the context; shown replaces the rows kept for it unless null.
void sessionSavePage(id session, const std::string &contextID, id page, std::shared_ptr<const ShownLists> shown);
id sessionRestorePage(id session, const std::string &contextID);
std::shared_ptr<const ShownLists> sessionShownLists(id session, const std::string &contextID);

// Roughly the memory a value kept in a session holds (its objects counted once each).
std::size_t storedValueBytes(id value);

struct ElementData {
    std::shared_ptr<CompiledTemplate> tmpl;
    const std::vector<tmpl::Node> *nodes = nullptr;  // within tmpl
};
inline ElementData &elementData(id e) { return *static_cast<ElementData *>(as<VLElement>(e)->impl); }
id newElement(std::shared_ptr<CompiledTemplate> t, const std::vector<tmpl::Node> *nodes);  // +1

// A component's template (shared with the templates cache).
inline std::shared_ptr<CompiledTemplate> *componentTemplate(id component) {
    return static_cast<std::shared_ptr<CompiledTemplate> *>(as<VLComponent>(component)->templateRef);
}
// The object whose keys a component's template reads: its controller, or itself.
inline id bindingTarget(id component) {
    id c = as<VLComponent>(component)->controller;
    return c ? c : component;
}
// Whether the component's template sets the key of its controller (a field, a secret field, a
// repetition's item or index).
bool templateSetsKey(id component, std::string_view key);
// Framework steps around a component's own awake and sleep, which subclasses may replace
// without calling super.
void componentWake(id component, id context);
void componentPutToSleep(id component);

// The three template walks with a component's controller as the scope. `nodes` may be another
// element's nodes (an element answered by a request-phase callback).
void renderNodes(id component, const CompiledTemplate &t, const std::vector<tmpl::Node> &nodes, id context,
                 std::string &out);
void takeFormValues(id component, const CompiledTemplate &t, const std::vector<tmpl::Node> &nodes, id context);
// Runs the action of context's sender; sets *found when the element exists. Answers the
// action's result.
id invokeElementAction(id component, const CompiledTemplate &t, id context, bool *found);

// Key-value access helpers (method, then instance variable). With a memo, the accessor is
// worked out only when the object's class or the method lists changed since the last use.
id defaultValueForKey(id object, std::string_view key);
void defaultTakeValueForKey(id object, id value, std::string_view key);
id defaultValueForKey(id object, std::string_view key, KeyAccessMemo &memo);
void defaultTakeValueForKey(id object, id value, std::string_view key, KeyAccessMemo &memo);
// Whether the object's -valueForKey: (-takeValue:forKey: when `setter`) is the default access
// above, so that a caller may use it directly.
bool usesDefaultKeyAccess(id object, bool setter);
bool hasDefaultAccessor(id object, std::string_view key, bool setter);
// YES when the object answers the selector (through -respondsToSelector:).
bool responds(id object, SEL sel);
// One step of a key path: -valueForKey: when the object has it, a dictionary's entry, else
// the default.
id valueForKeyStep(id object, id key);
void takeValueStep(id object, id value, id key);
[[noreturn]] void raiseNoKey(id object, std::string_view key);

// The text a value shows as: strings as they are, nil as nothing, others by description.
void appendValueText(std::string &out, id value);
bool valueIsTrue(id value);

// Converts UTF-8 text to the encoding (what it cannot hold becomes '?').
void appendEncoded(std::string &out, std::string_view utf8, NSStringEncoding encoding);

// Class registration, in dependency order.
void registerRequestClass();
void registerResponseClass();
void registerContextClass();
void registerSessionClass();
void registerComponentClasses();
void registerApplicationClasses();
void registerScriptedApplicationClass();

// Runs one HTTP request through the application (the adaptor's handler).
void serveRequest(id app, HttpRequest &request, HttpResponse &response);
// The application's -responseBeforeBodyForRequest: for a head (the adaptor's head check).
bool refuseBeforeBody(id app, const HttpRequest &head, HttpResponse &response);
// -run, -terminate and -renewSessionID of VLApplication.
BOOL applicationRun(id app, SEL);
void applicationTerminate(id app, SEL);
id applicationRenewSessionID(id app, SEL);

}  // namespace veltrane
