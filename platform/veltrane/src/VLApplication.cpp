// VLApplication: initialisation from the process arguments, resources, the controller
// factory, page creation, the page cache and the overridable steps of a request.
#include <climits>
#include <cstdlib>

#include "internal.h"
#include "veltrane/html.h"
#include "veltrane/session_id.h"

extern "C" {
// Set as the last step of app_init and set back to nil when that same object is deallocated, so a
// failed init leaves the previous value in place.
id VLApp = nil;
}

namespace veltrane {

// Filled in by registerApplicationClasses. The super calls in init and dealloc name this class
// explicitly instead of the receiver's own class, which keeps them correct for a subclass
// instance.
Class VLApplicationC;

// The three exception names are built on first use and kept in a function static, so repeated
// calls give the same string object.
id keyValueExceptionName() {
    static id name = ns::constantString("VLKeyValueException");
    return name;
}

id templateExceptionName() {
    static id name = ns::constantString("VLTemplateException");
    return name;
}

id limitExceptionName() {
    static id name = ns::constantString("VLLimitException");
    return name;
}

namespace {

// Names of resources and components become file names: no separators, no dot files.
bool isPlainName(const std::string &s) {
    // The leading dot test also rules out "." and "..", so a name cannot climb out of the
    // directory it is joined to. 255 is counted in bytes, before any extension is added.
    if (s.empty() || s.size() > 255 || s[0] == '.') return false;
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up compare as large values; as a
    // signed char they would be negative and fall under the 0x20 test.
    for (unsigned char c : s)
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// A path comes back only when something exists there, so callers can take nil as "no such
// resource".
id pathOrNil(const std::string &path) { return exists(path) ? ns::str(path) : nil; }

// For example "/srv/Shop.app/" loses its trailing slash, then everything up to the last slash,
// then ".app", and gives "Shop". Just the last extension goes: "a.b.c" gives "a.b".
std::string lastComponentWithoutExtension(const std::string &dir) {
    std::string s = dir;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::size_t slash = s.rfind('/');
    if (slash != std::string::npos) s.erase(0, slash + 1);
    std::size_t dot = s.rfind('.');
    // A dot in first position is part of the name, so ".shop" stays whole instead of becoming
    // empty.
    if (dot != std::string::npos && dot > 0) s.erase(dot);
    return s;
}

const std::string &appDir(id app) { return state(app).options.dir; }

// ---- initialisation

id app_init(id self, SEL) {
    self = ort::sendSuper<id>(ort_super{self, VLApplicationC->super_class}, ORT_SEL("init"));
    if (!self) return nil;
    auto *a = as<VLApplication>(self);
    auto *st = new AppState;
    // The state is attached and the object fields are cleared before anything can fail, because
    // the release on a failure path runs app_dealloc over exactly these fields.
    a->impl = st;
    a->name = nil;
    a->context = nil;
    std::string error;
    if (!parseAppOptions(NXArgc, NXArgv, st->options, &error)) {
        ns::log("VLApplication: %s", error.c_str());
        ns::release(self);
        return nil;
    }
    char resolved[PATH_MAX];
    // Resolves links and relative parts once, so paths built later do not depend on the working
    // directory. The URL name below is taken from the resolved path: a link "current" that leads
    // to "/srv/Shop.app" gives "Shop", not "current".
    if (!realpath(st->options.dir.c_str(), resolved)) {
        ns::log("VLApplication: no application directory %s", st->options.dir.c_str());
        ns::release(self);
        return nil;
    }
    st->options.dir = resolved;
    st->urlName = lastComponentWithoutExtension(st->options.dir);
    // The application's name is its whole resolved directory; the short form is urlName.
    a->name = ns::retain(ns::str(st->options.dir));
    a->cachingEnabled = st->options.caching ? YES : NO;
    // Without the host lookup option st->hosts stays empty. With it, a hosts table replaces the
    // system resolver entirely, and a table that fails to load makes init fail instead of falling
    // back to the system.
    if (st->options.hostLookup) {
        std::shared_ptr<Resolver> resolver;
        if (!st->options.hostsTable.empty()) {
            auto table = std::make_shared<TableResolver>();
            if (!table->loadFile(st->options.hostsTable, &error)) {
                ns::log("VLApplication: %s", error.c_str());
                ns::release(self);
                return nil;
            }
            resolver = table;
        } else {
            resolver = std::make_shared<SystemResolver>();
        }
        st->hosts = std::make_shared<HostNameCache>(resolver);
    }
    st->passwordChecks = std::make_unique<AddressBudget>(st->options.passwordChecksPerMinute);
    // Published after the last step that can answer nil, so sharedApplication does not hand out an
    // application whose init then gives up.
    VLApp = self;
    return self;
}

void app_dealloc(id self, SEL) {
    auto *a = as<VLApplication>(self);
    // The comparison matters when init failed or another application has been made since:
    // releasing this object must not clear a pointer to a different one.
    if (VLApp == self) VLApp = nil;
    // impl is a void pointer, so the cast back to AppState is needed for its destructor, and with
    // it those of the members, to run.
    delete static_cast<AppState *>(a->impl);
    a->impl = nullptr;
    ns::release(a->context);
    ns::release(a->name);
    ns::superDealloc(self, VLApplicationC);
}

id app_sharedApplication(id, SEL) { return VLApp; }
id app_name(id self, SEL) { return as<VLApplication>(self)->name; }
id app_urlName(id self, SEL) { return ns::str(state(self).urlName); }
BOOL app_isCachingEnabled(id self, SEL) { return as<VLApplication>(self)->cachingEnabled; }
void app_setCachingEnabled(id self, SEL, BOOL on) { as<VLApplication>(self)->cachingEnabled = on; }
id app_context(id self, SEL) { return as<VLApplication>(self)->context; }
// Goes through the current context, so the answer is nil when there is no context or the context
// has no session.
id app_session(id self, SEL) {
    id ctx = as<VLApplication>(self)->context;
    return ctx ? as<VLContext>(ctx)->session : nil;
}
// Asking uses up budget: each call reaches spend() for the address, so ask once per password
// attempt and not merely to look. The answer is NO while the budget has not been created.
BOOL app_allowsPasswordCheck(id self, SEL, id address) {
    AppState &st = state(self);
    return st.passwordChecks && st.passwordChecks->spend(ns::string(address)) ? YES : NO;
}
// Answers 0 as long as there is no server object.
int app_port(id self, SEL) { return state(self).server ? state(self).server->port() : 0; }

// ---- resources

id app_pathForResource(id self, SEL, id name, id type) {
    std::string n = ns::string(name), t = ns::string(type);
    if (!isPlainName(n) || (type && !t.empty() && !isPlainName(t))) return nil;
    return pathOrNil(appDir(self) + "/" + n + (t.empty() ? "" : "." + t));
}

// Looks inside the component's own directory: name "logo", type "gif", component "Main" give
// "<dir>/Main.vl/logo.gif". There is no fallback to the application directory.
id app_pathForComponentResource(id self, SEL, id name, id type, id component) {
    std::string n = ns::string(name), t = ns::string(type), c = ns::string(component);
    if (!isPlainName(n) || !isPlainName(c) || (type && !t.empty() && !isPlainName(t))) return nil;
    return pathOrNil(appDir(self) + "/" + c + ".vl/" + n + (t.empty() ? "" : "." + t));
}

id app_bundleForComponent(id self, SEL, id component) {
    std::string c = ns::string(component);
    if (!isPlainName(c)) return nil;
    std::string path = appDir(self) + "/" + c + ".vl";
    // NSBundle is looked up by name at run time, so this code needs no link-time reference to it;
    // where the class is not present the answer is nil.
    id bundleClass = objc_getClass("NSBundle");
    if (!bundleClass || !exists(path)) return nil;
    return ort::send<id>(bundleClass, ORT_SEL("bundleWithPath:"), ns::str(path));
}

// ---- components and pages

// The framework's own factory: a class named like the component, else a scripted controller
// that keeps whatever the template stores.
id app_controllerForComponent(id, SEL, id name) {
    if (!name) return nil;
    id cls = objc_getClass(ns::cstr(name));
    // cls is itself an object whose class is its metaclass, so comparing against the metaclass of
    // VLComponentController asks whether cls inherits from it. A class that merely shares the
    // component's name, such as "NSString", fails the test and the page gets a scripted
    // controller.
    if (cls && ns::isKindOf(cls, VLComponentControllerC->isa))  // the metaclass chain
        return ns::autorelease(ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("init")));
    return ns::autorelease(ort::send<id>(alloc(VLScriptedControllerC), ORT_SEL("init")));
}

id app_sessionKeys(id, SEL) { return nil; }
id app_responseBeforeBody(id, SEL, id) { return nil; }
id app_freePortOption(id, SEL) { return ns::str("--port 0"); }

// Pages being made now, one inside the other (a page's awake that asks for a page).
int gPageNesting = 0;

// Builds a page in a fixed order: template, controller, component, fields, persistent values,
// wake. The result is nil for a bad name or when no template is found, and app_handleRequest turns
// that into a 404.
id app_pageWithName(id self, SEL, id name) {
    std::string n = ns::string(name);
    if (!name || !isPlainName(n)) return nil;
    std::shared_ptr<CompiledTemplate> t = templateFor(self, n);
    if (!t) return nil;
    // Stops a page whose awake asks for itself, directly or through others, before it exhausts the
    // stack. With n pages already in the making, the next is refused once n equals
    // kMaxPageNesting.
    if (gPageNesting >= kMaxPageNesting)
        ns::raise(limitExceptionName(), "page %s asked for while making %d pages, one inside the other (the limit)",
                  ns::validUTF8(n).c_str(), kMaxPageNesting);
    // Counting in a constructor and destructor keeps the count balanced on each way out of the
    // function, including one by a C++ exception.
    struct Nesting {
        Nesting() { ++gPageNesting; }
        ~Nesting() { --gPageNesting; }
    } nesting;
    // Sent as a message, not called directly, so that a subclass of the application can supply its
    // own factory.
    id controller = ort::send<id>(self, ORT_SEL("controllerForComponentNamed:"), name);
    id component;
    // VLComponent is a subclass of VLComponentController, so this test has to come before the
    // controller case. A factory that answers a component has made the page itself, and no wrapper
    // is put around it.
    if (controller && ns::isKindOf(controller, VLComponentC)) {
        component = controller;
    } else {
        component = ns::autorelease(ort::send<id>(alloc(VLComponentC), ORT_SEL("init")));
        // The component owns its controller, while the controller's pointer back is not retained.
        // Retaining both ways would make a cycle that keeps the two alive for good.
        as<VLComponent>(component)->controller = ns::retain(controller);
        if (controller && ns::isKindOf(controller, VLComponentControllerC))
            as<VLComponentController>(controller)->component = component;
    }
    auto *c = as<VLComponent>(component);
    id oldName = c->name;
    c->name = ns::retain(ns::str(n));
    ns::release(oldName);
    // Deletes just this page's shared_ptr holder; the template itself lives on while a cache, an
    // element or another page still shares it.
    delete componentTemplate(component);
    c->templateRef = new std::shared_ptr<CompiledTemplate>(t);
    c->isPage = YES;
    // Application and session are plain references: nothing is retained here and cmp_dealloc
    // releases neither.
    c->application = self;
    id ctx = as<VLApplication>(self)->context;
    id session = ctx ? as<VLContext>(ctx)->session : nil;
    c->session = session;
    // Values kept for the component's persistent keys come back.
    id target = bindingTarget(component);
    id keys = responds(target, ORT_SEL("persistentKeys")) ? ort::send<id>(target, ORT_SEL("persistentKeys")) : nil;
    if (keys && session) {
        id values = as<VLSession>(session)->values;
        for (NSUInteger i = 0, k = ns::count(keys); i < k; ++i) {
            id key = ns::at(keys, i);
            // The key is the page name, a dot and the persistent key, so "count" on page "Main" is
            // kept as "Main.count" and does not collide with "count" of another page.
            // componentPutToSleep writes the same form; change both together.
            id v = ort::send<id>(values, ORT_SEL("objectForKey:"), ns::format("%@.%@", c->name, key));
            // A missing value is skipped, which leaves the default that the controller's init has
            // set.
            if (v) ort::send<void>(target, ORT_SEL("takeValue:forKey:"), v, key);
        }
    }
    // Waking comes last, so that awake already finds the name, template, session and restored
    // values in place. Without a context the page is answered without being woken.
    if (ctx) componentWake(component, ctx);
    return component;
}

void app_savePage(id self, SEL, id page) {
    id ctx = as<VLApplication>(self)->context;
    if (!ctx || !page) return;
    auto *c = as<VLContext>(ctx);
    // The shown data is moved out of the context, not copied, so save once per context and only
    // after the page has been written. Without a session nothing is saved.
    if (c->session) sessionSavePage(c->session, ns::string(c->contextID), page, std::move(contextData(ctx).shown));
}

// nil covers a missing context, session or ID as well as a page that the session does not give
// back; app_handleRequest answers all of them with the 410 page.
id app_restorePage(id self, SEL, id contextID) {
    id ctx = as<VLApplication>(self)->context;
    if (!ctx || !contextID || !as<VLContext>(ctx)->session) return nil;
    return sessionRestorePage(as<VLContext>(ctx)->session, ns::string(contextID));
}

// ---- the steps of a request

id checkedElement(id answer, SEL callback) {
    // nil is a valid answer and means "no element". An object of another class is stopped here,
    // before elementData would treat its memory as that of a VLElement.
    if (answer && !ns::isKindOf(answer, VLElementC))
        ns::raise(NSInternalInconsistencyException, "-%s did not answer a VLElement", sel_getName(callback));
    return answer;
}

// Asks the page's controller, then the application; the controller's element wins.
id phaseElement(id app, id page, SEL callback, id first, id ctx) {
    id target = page ? bindingTarget(page) : nil;
    id fromPage = target && responds(target, callback) ? checkedElement(ort::send<id>(target, callback, first, ctx), callback) : nil;
    // The application is asked even when the page has already answered an element, because the
    // callback may be there for its side effects; its element is then dropped.
    id fromApp = checkedElement(ort::send<id>(app, callback, first, ctx), callback);
    return fromPage ? fromPage : fromApp;
}

// Compares identity, not equality. It keeps a page from being woken twice in one request, as when
// an action answers the page it ran on or one that pageWithName: has just woken.
bool isAwake(id ctx, id component) {
    for (const ns::Ref &r : contextData(ctx).awake)
        if (r.get() == component) return true;
    return false;
}

// Status 410 with a link to the page's plain URL, which has no session or context in it and so
// leads to a fresh page.
id expiredResponse(id self, id request) {
    const RequestData &rd = requestData(request);
    std::string start = "/" + escapePathSegment(state(self).urlName) + "/" + escapePathSegment(rd.path.page);
    return simplePage(410, "This page has expired",
                      "<a href=\"" + escapeHtml(start) + "\">Start again</a>", rd.http.version);
}

// A page shown again is written from its template as the file now is, unless templates are
// kept once read. (An action still finds its element in the template the page was written
// from: the element ids of its URL were made from that one.)
void refreshTemplate(id self, id page) {
    if (as<VLApplication>(self)->cachingEnabled) return;
    std::shared_ptr<CompiledTemplate> *kept = componentTemplate(page);
    id name = as<VLComponent>(page)->name;
    if (!kept || !*kept || !name) return;
    // Assigns through the page's own holder, so other users of the old template are not affected.
    // If the file can no longer be compiled or found and templateFor answers null, the page keeps
    // the template it has.
    if (std::shared_ptr<CompiledTemplate> now = templateFor(self, ns::string(name))) *kept = std::move(now);
}

// Three kinds of URL lead here: an action on a kept page, a kept page shown again, and a page by
// name. Each sets the context's page before generateResponseInContext: runs, as that method raises
// without one. The steps are sent as messages so that a subclass can replace them one by one.
id app_handleRequest(id self, SEL, id ctx) {
    auto *c = as<VLContext>(ctx);
    id request = c->request;
    const RequestData &rd = requestData(request);
    id page;
    if (rd.path.isAction()) {
        page = ort::send<id>(self, ORT_SEL("restorePageForContextID:"), ns::str(rd.path.context));
        if (!page) return expiredResponse(self, request);
        // The lists kept from when this context was written must be in place before form values
        // are taken and the action is looked up.
        if (c->session) contextData(ctx).kept = sessionShownLists(c->session, rd.path.context);
        if (!isAwake(ctx, page)) componentWake(page, ctx);
        ort::send<void>(ctx, ORT_SEL("setPage:"), page);
        // The answer to an action is a redirect to the resulting page's own URL: the address
        // the browser then shows, reloaded or gone back to, shows that page without running
        // the action again. A HEAD runs nothing and is sent to the page's URL as it is.
        if (c->session) contextData(ctx).redirectToPage = true;
        if (rd.http.method == "HEAD") return ort::send<id>(self, ORT_SEL("generateResponseInContext:"), ctx);
        id el = phaseElement(self, page, ORT_SEL("willPrepareForRequest:inContext:"), request, ctx);
        const CompiledTemplate &t = **componentTemplate(page);
        // When a callback supplied an element in place of the page's template, the fields come
        // from that element, so its template and nodes are walked instead. The page stays the
        // object that receives the values.
        if (el)
            takeFormValues(page, *elementData(el).tmpl, *elementData(el).nodes, ctx);
        else
            takeFormValues(page, t, t.tree->nodes, ctx);
        phaseElement(self, page, ORT_SEL("didPrepareForRequest:inContext:"), request, ctx);
        // Runs after the form values are stored and the didPrepare callbacks are done, so the
        // action sees the submitted input.
        id result = ort::send<id>(self, ORT_SEL("invokeActionInContext:"), ctx);
        // Only a component replaces the current page. With nil or any other result, the page the
        // action ran on stays and is the one redirected to.
        if (result && ns::isKindOf(result, VLComponentC)) {
            if (!isAwake(ctx, result)) componentWake(result, ctx);
            ort::send<void>(ctx, ORT_SEL("setPage:"), result);
        }
    } else if (rd.path.showsKeptPage()) {
        page = ort::send<id>(self, ORT_SEL("restorePageForContextID:"), ns::str(rd.path.context));
        if (!page) return expiredResponse(self, request);
        refreshTemplate(self, page);
        if (!isAwake(ctx, page)) componentWake(page, ctx);
        ort::send<void>(ctx, ORT_SEL("setPage:"), page);
    } else {
        // An empty page part, as in the bare application URL, means the page "Main".
        id name = rd.path.page.empty() ? ns::str("Main") : ns::str(rd.path.page);
        // pageWithName: wakes the page itself, so this branch needs no isAwake test, unlike the
        // two that restore a page.
        page = ort::send<id>(self, ORT_SEL("pageWithName:"), name);
        if (!page)
            return simplePage(404, "Not found", "There is no page " + escapeHtml(ns::validUTF8(ns::string(name))) + ".", rd.http.version);
        ort::send<void>(ctx, ORT_SEL("setPage:"), page);
    }
    return ort::send<id>(self, ORT_SEL("generateResponseInContext:"), ctx);
}

id app_invokeAction(id, SEL, id ctx) {
    id page = as<VLContext>(ctx)->page;
    auto *t = page ? componentTemplate(page) : nullptr;
    if (!t || !*t) return nil;
    // Kept apart from the result because an action that ran may well answer nil; only found tells
    // whether an element matched.
    bool found = false;
    id result = invokeElementAction(page, **t, ctx, &found);
    if (!found) {
        // The id comes from the URL: logged only when it has an element id's shape.
        const std::string &sender = contextData(ctx).senderID;
        // "3.0.12" passes and is logged as it is. An empty id, one over 64 bytes or one with other
        // characters appears as "(malformed)".
        bool shaped = !sender.empty() && sender.size() <= 64 &&
                      sender.find_first_not_of("0123456789.") == std::string::npos;
        ns::log("VLApplication: no element %s was shown on page %s; nothing ran", shaped ? sender.c_str() : "(malformed)",
                ns::cstr(as<VLComponent>(page)->name));
    }
    return found ? result : nil;
}

// The page kept under the context and a 303 to the URL that shows it again.
id redirectToPage(id self, id ctx) {
    auto *c = as<VLContext>(ctx);
    // Saved first, so that the page is already kept when the browser follows the redirect. The
    // context ID is the one that goes into the URL below.
    ort::send<void>(self, ORT_SEL("savePage:"), c->page);
    id urlPage = ort::send<id>(c->page, ORT_SEL("urlPageName"));
    // A component can give another name for the URL through urlPageName; nil falls back to its own
    // name.
    std::string url = keptPageUrl(state(self).urlName, ns::string(urlPage ? urlPage : as<VLComponent>(c->page)->name),
                                  ns::string(as<VLSession>(c->session)->sessionID), ns::string(c->contextID));
    id response = c->response;
    ResponseData &rd = responseData(response);
    rd.status = 303;
    // Drops whatever was written to the response before, so the body is just the link for clients
    // that do not follow the redirect.
    rd.content.clear();
    appendEncoded(rd.content, "<html><body><a href=\"" + escapeHtml(url) + "\">Go on</a></body></html>", rd.encoding);
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str(url), ns::str("Location"));
    return response;
}

id app_generateResponse(id self, SEL, id ctx) {
    auto *c = as<VLContext>(ctx);
    id page = c->page;
    if (!page) ns::raise(NSInternalInconsistencyException, "no page to generate a response for");
    // The page is not written on this path, so the willGenerateResponse and didGenerateResponse
    // callbacks are not sent. They run in the later request that shows the page.
    if (contextData(ctx).redirectToPage && c->session) return redirectToPage(self, ctx);
    id response = c->response;
    id el = phaseElement(self, page, ORT_SEL("willGenerateResponse:inContext:"), response, ctx);
    // An element from willGenerateResponse is written in place of the page, whereas one from
    // didGenerateResponse is added after it.
    ort::send<void>(el ? el : page, ORT_SEL("appendToResponse:inContext:"), response, ctx);
    id after = phaseElement(self, page, ORT_SEL("didGenerateResponse:inContext:"), response, ctx);
    if (after) ort::send<void>(after, ORT_SEL("appendToResponse:inContext:"), response, ctx);
    // Comes after all writing, since savePage: moves the shown data out of the context.
    ort::send<void>(self, ORT_SEL("savePage:"), page);
    return response;
}

// Text from a request for the log: control bytes (a forged line break) become '?'.
std::string loggable(std::string_view text) {
    // Cut to 2000 bytes, so a very long URL cannot flood the log.
    std::string out(text.substr(0, 2000));
    for (char &ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    return out;
}

// A session as the log names it: enough of its id to tell sessions apart, too little to enter
// one (the id in a URL is all it takes).
std::string sessionTag(std::string_view sessionID) {
    // For an id "abcdefghijkl" the log shows "abcdefgh...".
    return sessionID.empty() ? std::string("none") : std::string(sessionID.substr(0, 8)) + "...";
}

// The visitor sees that the request failed and an id to quote; the log line under that id
// says what failed: method, URL (its session id shortened, no query), page, session and the
// exception.
id app_responseForException(id, SEL, id exception, id ctx) {
    std::string requestID;
    try {
        // The request id is 12 characters of a newly made session id, which is not used as a
        // session. Making one may throw, and the error answer must still go out, hence the catch.
        requestID = newSessionId().substr(0, 12);
    } catch (...) {
        requestID = "unknown";
    }
    // The request may have failed early, so context, request, page and session are each tested,
    // and the log line shows "-" or "none" for those that are absent.
    auto *c = ctx ? as<VLContext>(ctx) : nullptr;
    id request = c ? c->request : nil;
    std::string method = "-", url = "-", page = "-", session = "none";
    std::string version;
    if (request) {
        const RequestData &rd = requestData(request);
        version = rd.http.version;
        method = loggable(rd.http.method);
        // Cut at the first question mark; the URL keeps just a "?..." as a sign that there was a
        // query.
        std::string path = rd.http.path.substr(0, rd.http.path.find('?'));
        if (!rd.path.session.empty())
            if (std::size_t at = path.find(rd.path.session); at != std::string::npos)
                path.replace(at, rd.path.session.size(), sessionTag(rd.path.session));
        url = loggable(path) + (rd.http.path.find('?') != std::string::npos ? "?..." : "");
        page = loggable(rd.path.page.empty() ? "Main" : rd.path.page);
    }
    // The context's page takes precedence over the name in the URL, because an action may have
    // moved on to another page before the failure.
    if (c && c->page) page = loggable(ns::view(as<VLComponent>(c->page)->name));
    if (c && c->session) session = sessionTag(ns::view(as<VLSession>(c->session)->sessionID));
    id name = exception ? ns::exceptionName(exception) : nil;
    id reason = exception ? ns::exceptionReason(exception) : nil;
    ns::log("VLApplication: request %s failed: %s %s, page %s, session %s: %s: %s", requestID.c_str(), method.c_str(),
            url.c_str(), page.c_str(), session.c_str(), ns::cstr(name), ns::cstr(reason));
    return simplePage(500, "Internal error", "The request failed. Request id: " + requestID + ".", version);
}

void app_nothing(id, SEL) {}
// Stands in for all four phase callbacks. Its nil means "no element", so the page is written from
// its own template unless a subclass answers one.
id app_phase(id, SEL, id, id) { return nil; }
id app_valueForKey(id self, SEL, id key) { return defaultValueForKey(self, ns::cstr(key)); }
void app_takeValueForKey(id self, SEL, id value, id key) { defaultTakeValueForKey(self, value, ns::cstr(key)); }

id app_description(id self, SEL) {
    return ns::format("<%s %@>", object_getClassName(self), as<VLApplication>(self)->name);
}

}  // namespace

// Must run before VLApplicationC is used anywhere, and after NSObject is available as the
// superclass. The ivars are declared to the runtime with the layout of the C++ struct, so a field
// added there for the runtime to know needs its line here too.
void registerApplicationClasses() {
    VLApplicationC = ort::ClassBuilder("VLApplication", NSObject_class(), sizeof(VLApplication))
                         .ivar(ORT_IVAR(VLApplication, name))
                         .ivar(ORT_IVAR(VLApplication, cachingEnabled))
                         .ivar(ORT_IVAR(VLApplication, context))
                         .ivar(ORT_IVAR(VLApplication, impl))
                         .classMethod("sharedApplication", app_sharedApplication)
                         .method("init", app_init)
                         .method("dealloc", app_dealloc)
                         .method("name", app_name)
                         .method("urlName", app_urlName)
                         .method("isCachingEnabled", app_isCachingEnabled)
                         .method("setCachingEnabled:", app_setCachingEnabled)
                         .method("context", app_context)
                         .method("session", app_session)
                         .method("port", app_port)
                         .method("allowsPasswordCheckFromAddress:", app_allowsPasswordCheck)
                         .method("pathForResourceNamed:ofType:", app_pathForResource)
                         .method("pathForComponentResourceNamed:ofType:inComponentNamed:", app_pathForComponentResource)
                         .method("bundleForComponentNamed:", app_bundleForComponent)
                         .method("controllerForComponentNamed:", app_controllerForComponent)
                         .method("sessionKeys", app_sessionKeys)
                         .method("freePortOption", app_freePortOption)
                         .method("responseBeforeBodyForRequest:", app_responseBeforeBody)
                         .method("pageWithName:", app_pageWithName)
                         .method("savePage:", app_savePage)
                         .method("restorePageForContextID:", app_restorePage)
                         .method("handleRequestInContext:", app_handleRequest)
                         .method("invokeActionInContext:", app_invokeAction)
                         .method("generateResponseInContext:", app_generateResponse)
                         .method("responseForException:inContext:", app_responseForException)
                         .method("awake", app_nothing)
                         .method("sleep", app_nothing)
                         .method("willPrepareForRequest:inContext:", app_phase)
                         .method("didPrepareForRequest:inContext:", app_phase)
                         .method("willGenerateResponse:inContext:", app_phase)
                         .method("didGenerateResponse:inContext:", app_phase)
                         .method("valueForKey:", app_valueForKey)
                         .method("takeValue:forKey:", app_takeValueForKey)
                         .method("run", applicationRun)
                         .method("terminate", applicationTerminate)
                         .method("renewSessionID", applicationRenewSessionID)
                         .method("description", app_description)
                         .build();
}

}  // namespace veltrane

// Answers nil until registerApplicationClasses has run.
extern "C" Class VLApplication_class(void) { return veltrane::VLApplicationC; }
