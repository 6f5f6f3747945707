// VLApplication: the application object. One per process; it owns the request loop, the
// sessions, the page cache and the application's directory of resources.
//
// Making it ([[VLApplication alloc] init], or a subclass) parses the process arguments
// (NXArgv) for the options below and makes it the shared application (VLApp). -run then
// serves HTTP on 127.0.0.1 until -terminate or SIGTERM/SIGINT (the launcher installs those
// handlers; a program with handlers of its own holds them around -run, veltrane/stop.h).
//
// Options (program name first, then any of --dir PATH, --port N, ...): the table in
// app_options.cpp, which `veltrane-launch --help` lists (veltrane/options.h).
//
// Layout of an application directory:
//   <dir>/<Name>.<type>            application resources (pathForResourceNamed:ofType:)
//   <dir>/<Page>.vl/<Page>.html    the template of page or component <Page>
//   <dir>/<Page>.vl/<res>.<type>   the component's own resources
// The application's name is the directory's path; its URL name is the directory's last
// component without an extension (/srv/Shop.app serves /Shop/...).
//
// One request, as the framework runs it (every step in the request's own autorelease pool,
// inside the request hook when one is set):
//   1. the session: a new one for /<App>/<Page>, the URL's for the other shapes (veltrane/url.h);
//   2. a context (request, response, new context id) becomes the current context;
//   3. -awake;
//   4. -handleRequestInContext: answers the response. The base implementation:
//        action URL: restores the page of the URL's context (410 when the cache no longer has
//          it), takes the form values into it (between the will-prepare and did-prepare
//          callbacks), then -invokeActionInContext: answers the page to show: a page the
//          action returned, or the same page. That page is kept under the new context and the
//          answer is 303 See Other to its own URL (a kept page's URL below), so that Reload and
//          Back show it again without running the action. A HEAD of an action URL runs
//          nothing: it is answered with 303 to the URL of the page it names;
//        a kept page's URL: the page of the URL's context again, in that context (410 when
//          the cache no longer has it), written from its template as the file now is (with
//          caching off);
//        page URL: -pageWithName: (404 when there is no such page);
//      then -generateResponseInContext: renders the page into the response and keeps the
//      page in the session's page cache under the new context id;
//   5. an exception raised in 3 or 4 is turned into the response by
//      -responseForException:inContext: (base: a 500 page; the server goes on);
//      every answer under a session (its id is in the URL) carries "Cache-Control: no-store"
//      and "Referrer-Policy: same-origin" unless the response set those headers itself;
//   6. the pages shown go to sleep, then -sleep.
//
// Methods (NSString arguments unless said otherwise):
//   +sharedApplication                     VLApp
//   -name                                  the application directory's path; -urlName
//   -isCachingEnabled -setCachingEnabled:(BOOL)  on: a template once read is kept; off: a
//                                          changed template file is read again when a page
//                                          is made or shown again
//   -context -session                      of the request being served (nil between requests)
//   -pathForResourceNamed:ofType:          <dir>/<name>.<type>, or nil
//   -bundleForComponentNamed:              an NSBundle at <dir>/<Name>.vl (nil without NSBundle)
//   -pathForComponentResourceNamed:ofType:inComponentNamed:   <dir>/<Comp>.vl/<name>.<type>
//   -controllerForComponentNamed:          the controller factory: an instance of the class
//                                          named like the component (a VLComponentController
//                                          or VLComponent subclass), else a VLScriptedController
//   -sessionKeys                           nil here (scripted applications answer theirs)
//   -pageWithName:                         a new page (awake in the current context), or nil;
//                                          pages asked for while a page is made (in its
//                                          awake) nest at most kMaxPageNesting deep: a
//                                          deeper one raises VLLimitException
//   -savePage: -restorePageForContextID:   the current session's page cache
//   -generateResponseInContext:            writes the context's page into its response and
//                                          keeps the page under the context id
//   -valueForKey: -takeValue:forKey:, the four request-phase callbacks (see VLComponent.h)
//   -run (BOOL: NO when it cannot listen) -terminate -port
//   -freePortOption                        how a user of this application asks for any free
//                                          port, named when the port is taken ("--port 0")
//
// Subclasses (in this or another library) override the steps of 3 to 6 and call super:
//   - (id)handleRequestInContext:(VLContext *)ctx          -> VLResponse
//   - (id)invokeActionInContext:(VLContext *)ctx           -> the component (page) to show, or nil
//   - (id)responseForException:(NSException *)e inContext:(VLContext *)ctx -> VLResponse
//   - (void)awake, - (void)sleep
//   - (id)controllerForComponentNamed:(NSString *)name     the controller factory
//   - (id)responseBeforeBodyForRequest:(VLRequest *)request  asked, outside any session, for a
//       request that waits for "100 Continue" before sending its body: a VLResponse refuses it
//       (the body is never read), nil lets it go on (base: nil). The request has no body yet.
// -allowsPasswordCheckFromAddress:(NSString *)address answers YES and counts one check while
// the address has verifications left this minute (--password-checks-per-minute), NO otherwise:
// code that verifies slow password hashes asks it first, so that one client cannot keep the
// request loop busy.
// -renewSessionID gives the current request's session a new id and answers it (nil outside a
// request): the old id finds nothing from then on, and the pages written carry the new one.
// A login calls it so that an id seen before the login is worth nothing after it. A request
// whose URL carried the old id is then answered with 303 See Other to its page's own URL
// under the new id (the page kept under the request's context), so that the address the
// browser shows, reloaded, shows the page again instead of an ended session; a request that
// started its session (/<App>/<Page>) shows its page at once.
// A response is any VLResponse: [VLResponse response], -setStatus: (401, 403, ...),
// -setHeader:forKey:, -appendContentString:, -setHTTPVersion: ([request httpVersion]).
// Answering one from -handleRequestInContext: or -responseForException:inContext: sends it
// as it is; raising from inside the inherited -handleRequestInContext: (or an action) and
// answering the response from -responseForException:inContext: works as well.
#pragma once

#include "foundation/Foundation.h"

struct VLApplication : NSObjectBase {
    id name;              // NSString: the application directory's path (owned)
    BOOL cachingEnabled;  // keep parsed templates and files once read
    id context;           // VLContext of the request being served, or nil (owned while set)
    void *impl;           // the framework's own state (veltrane::AppState)
};

// The scripted application class: script variables in a dictionary, and a script object (a
// VLScriptedController) that answers the script's methods. Key-value access falls back to the
// variables; messages the class has no method for are forwarded to the script object.
struct VLScriptedApplication : VLApplication {
    id scriptVariables;  // NSMutableDictionary (owned)
    id scriptObject;     // VLScriptedController or nil (owned)
};

extern "C" {
Class VLApplication_class(void);
Class VLScriptedApplication_class(void);

// The running application: set at the end of VLApplication's -init, cleared when it is freed.
// Assigning to it neither retains nor releases.
extern id VLApp;

// A hook around every request: the framework calls hook(hookData, handle, request) and the
// hook must call handle(request) exactly once, on the same thread. The request's autorelease
// pool lies inside the hook. nullptr removes the hook.
typedef void (*VLRequestHandler)(void *request);
typedef void (*VLRequestHook)(void *hookData, VLRequestHandler handle, void *request);
void VLSetRequestHook(VLRequestHook hook, void *hookData);
}

namespace veltrane {
// The names of the class's exceptions.
id keyValueExceptionName();  // "VLKeyValueException": a key an object has no value for
id templateExceptionName();  // "VLTemplateException": a template that does not parse or read
id limitExceptionName();     // "VLLimitException": author code nested past a limit
constexpr int kMaxPageNesting = 32;
}  // namespace veltrane
