// The manager's in-process application.
#include "ManagerHarness.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "LogThrottle.h"
#include "veltrane/VLApplication.h"

namespace ptest {

// Runs a PortcullApplication inside the test process over a temporary Shop.app directory and
// reports as an Outcome what its access manager does with a made-up request. The harness
// constructor writes the configuration and pages, points NXArgc and NXArgv at its own arguments
// and only then initialises the application. request and returnedPage build a fake request and
// hand their step to run, which sorts a raised exception into a refusal or something else and then
// sends sleep. The argument globals and the fake authenticator's answer and counter are shared by
// the process, and the harness destructor puts them back.
TempDir::TempDir() {
    // Trailing slashes are cut so that "/tmp/" gives "/tmp/portcull-XXXXXX"; a base of just "/" is
    // left alone.
    std::string base = ::testing::TempDir();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string tmpl = base + "/portcull-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs the string's own writable buffer. On failure
    // path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal through ignored instead of throwing a
    // filesystem error out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string &relative, const std::string &text) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

// auth_authenticate hands out this pointer as it is, without a retain, so a test that sets it must
// keep the object alive through the request.
id testAuthenticatorAnswer = nil;
int testAuthenticatorCalls = 0;

namespace {

// Laid over the memory of a PortcullHarnessRequest object. It owns both fields: fakeRequest
// retains them and rq_dealloc releases them.
struct Request : NSObjectBase {
    id headers, page;
};

id rq_header(Request *self, SEL, id key) { return ns::get(self->headers, key); }
id rq_page(Request *self, SEL) { return self->page; }
id rq_none(Request *, SEL) { return nil; }
id rq_version(Request *, SEL) { return ns::str("HTTP/1.0"); }
void rq_dealloc(Request *self, SEL) {
    ns::release(self->headers);
    ns::release(self->page);
    // Comes last because the object's memory goes with it, and the fields could not be read
    // afterwards.
    ns::superDealloc(ns::asId(self), cls("PortcullHarnessRequest"));
}

// Initialiser of both the authenticator and the certifier; without a configuration it answers nil.
id auth_init(id self, SEL, id config) { return config ? self : nil; }
id auth_authenticate(id, SEL, id) {
    testAuthenticatorCalls++;
    return testAuthenticatorAnswer;
}
id cert_certify(id, SEL, id, id) { return nil; }
BOOL cert_member(id, SEL, id, id) { return NO; }
id none(id, SEL) { return nil; }

}  // namespace

void registerTestClasses() {
    // The runtime keeps one class per name for the whole process, so the classes are built on the
    // first call and later calls return at once.
    static bool done = false;
    if (done) return;
    done = true;
    // The instance size has to be that of Request, or the two fields would lie outside the
    // allocated object.
    ort::ClassBuilder("PortcullHarnessRequest", NSObject_class(), sizeof(Request))
        .ivar(ORT_IVAR(Request, headers))
        .ivar(ORT_IVAR(Request, page))
        .method("headerForKey:", rq_header)
        .method("pageName", rq_page)
        .method("senderID", rq_none)
        .method("contextID", rq_none)
        .method("httpVersion", rq_version)
        .method("dealloc", rq_dealloc)
        .build();
    ort::ClassBuilder("HarnessAuthenticator", NSObject_class(), sizeof(NSObjectBase))
        .protocol(PortcullAuthenticator_protocol())
        .method("initWithConfiguration:", auth_init)
        .method("authenticateWithContext:", auth_authenticate)
        .method("configuration", none)
        .build();
    ort::ClassBuilder("HarnessCertifier", NSObject_class(), sizeof(NSObjectBase))
        .protocol(PortcullCertifier_protocol())
        .method("initWithConfiguration:", auth_init)
        .method("certifyAccessForCredentials:inContext:", cert_certify)
        .method("isUser:memberOf:", cert_member)
        .method("configuration", none)
        .build();
}

id fakeRequest(const std::string &page, const Client &client) {
    registerTestClasses();
    // new gives an owned reference, which the autorelease at the end hands to the caller's pool.
    auto *r = reinterpret_cast<Request *>(ort::send<id>(clsId("PortcullHarnessRequest"), ORT_SEL("new")));
    id headers = ns::mutableDict();
    ort::send<void>(headers, ORT_SEL("setObject:forKey:"), ns::str(client.address), ns::str("x-veltrane-remote-addr"));
    // An empty host leaves the header out altogether, so the manager sees a missing header and not
    // an empty name.
    if (!client.host.empty())
        ort::send<void>(headers, ORT_SEL("setObject:forKey:"), ns::str(client.host), ns::str("x-veltrane-remote-host"));
    r->headers = ns::retain(headers);
    r->page = page.empty() ? nil : ns::retain(ns::str(page));
    return ns::autorelease(ns::asId(r));
}

AppHarness::AppHarness(const std::string &conf, const std::map<std::string, std::string> &pages,
                       const std::vector<std::string> &options) {
    registerTestClasses();
    portcull::forgetLoggedWarnings();  // each harness is a new application: its warnings are new
    std::string appDir = dir_.path() + "/Shop.app";
    // Made explicitly because without a configuration and pages nothing below would create the
    // directory.
    mkdir(appDir.c_str(), 0755);
    if (!conf.empty()) dir_.write("Shop.app/Portcull.conf", conf);
    for (const auto &[name, pageConf] : pages) {
        dir_.write("Shop.app/" + name + ".vl/" + name + ".html", "<p>" + name + "</p>");
        if (!pageConf.empty()) dir_.write("Shop.app/" + name + ".vl/Portcull.conf", pageConf);
    }
    args_ = {"harness", "--dir", appDir};
    args_.insert(args_.end(), options.begin(), options.end());
    // Pointers are taken only once args_ is complete, since a later insertion could move the
    // strings. Both vectors are members because NXArgv points into them while the harness lives.
    for (std::string &a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    savedArgc_ = NXArgc;
    savedArgv_ = NXArgv;
    // The closing null pointer is not counted: without options NXArgc is 3 while argv_ has four
    // elements.
    NXArgc = int(args_.size());
    NXArgv = argv_.data();
    ns::Pool pool;
    try {
        app_ = ort::send<id>(ort::send<id>(ns::asId(PortcullApplication_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    } catch (const ort::Raised &r) {
        // A raise during init leaves app_ nil; the reason is copied to a std::string, which
        // outlives the pool.
        initFailure_ = ns::string(ns::exceptionReason(ns::exceptionOf(r.frame)));
    }
}

AppHarness::~AppHarness() {
    // Runs while the arguments and the directory still exist, because members are destroyed only
    // after this body.
    ns::release(app_);
    NXArgc = savedArgc_;
    NXArgv = savedArgv_;
    testAuthenticatorAnswer = nil;
    testAuthenticatorCalls = 0;
}

id AppHarness::manager() const { return ort::send<id>(ns::asId(PortcullApplication_class()), ORT_SEL("accessManager")); }

namespace {

// Performs the step and records how it ended. served is set only when the step returns without
// raising; a PortcullException fills the response fields, and another exception leaves just its
// name, or "?" when there is no exception object.
template <class Step>
Outcome run(id manager, Step step) {
    Outcome out;
    try {
        step();
        out.served = true;
    } catch (const ort::Raised &r) {
        id e = ns::exceptionOf(r.frame);
        if (e && ns::string(ns::exceptionName(e)) == "PortcullException") {
            id response = ns::get(ort::send<id>(e, ORT_SEL("userInfo")), "response");
            out.status = ort::send<int>(response, ORT_SEL("status"));
            out.body = ns::string(ort::send<id>(response, ORT_SEL("contentString")));
            out.contentType = ns::string(ort::send<id>(response, ORT_SEL("headerForKey:"), ns::str("Content-type")));
            out.cacheControl = ns::string(ort::send<id>(response, ORT_SEL("headerForKey:"), ns::str("Cache-Control")));
        } else {
            out.other = e ? ns::string(ns::exceptionName(e)) : "?";
        }
    }
    // Read before sleep, so that it shows the state the request itself left behind.
    if (id context = ort::send<id>(manager, ORT_SEL("accessContext")))
        out.authenticated = ort::send<BOOL>(context, ORT_SEL("_authenticated"));
    ort::send<void>(manager, ORT_SEL("sleep"));
    return out;
}

}  // namespace

Outcome AppHarness::request(const std::string &page, const Client &client) {
    ns::Pool pool;
    id m = manager();
    id request = fakeRequest(page, client);
    return run(m, [&] { ort::send<void>(m, ORT_SEL("handleRequest:"), request); });
}

Outcome AppHarness::returnedPage(const std::string &requestPage, id returned, const Client &client) {
    ns::Pool pool;
    id m = manager();
    id request = fakeRequest(requestPage, client);
    // If handleRequest: raises, the second check is not reached and the Outcome describes the
    // refusal of the requested page, not of the returned one.
    return run(m, [&] {
        ort::send<void>(m, ORT_SEL("handleRequest:"), request);
        ort::send<void>(m, ORT_SEL("checkAccessForResponseComponent:"), returned);
    });
}

}  // namespace ptest
