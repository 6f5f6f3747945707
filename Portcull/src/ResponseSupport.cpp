// Category ResponseSupport: the responses a configuration builds from its "Responses"
// entries, and the exported helpers for encodings and response components.
#include <string>
#include <unordered_map>
#include <vector>

#include "FileBytes.h"
#include "Objects.h"
#include "Registration.h"
#include "TextDecoding.h"
#include "portcull/Config.h"
#include "portcull/Responses.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLRequest.h"

namespace portcull {
namespace {

// "text/html" with the charset of the response's content encoding.
void setHtmlContentType(id response) {
    // An encoding that text::ianaName does not name gives a plain "text/html" with no charset;
    // encoding 4 gives "text/html; charset=UTF-8".
    auto encoding = ort::send<NSStringEncoding>(response, ORT_SEL("contentEncoding"));
    const char *charset = text::ianaName(encoding);
    id type = charset ? ns::format("text/html; charset=%s", charset) : ns::str("text/html");
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), type, ns::str("Content-type"));
}

// A resource name names a file among the application's resources and nothing else.
bool isResourceName(const std::string &name) {
    // The ".." test matches anywhere in the name, so "a..b" is refused as well as "../a". A NUL is
    // refused because a C string made from the name would end there and no longer be the name that
    // was checked.
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The text of an HTML file: in the named encoding (ASCII when the name is unknown), or read
// the default way (UTF-8, else ISO Latin 1) without a name.
id htmlFileText(id path, id encodingName) {
    std::vector<char> bytes;
    readFileBytes(ns::cstr(path), bytes);
    unsigned long encoding = text::kUTF8;
    if (encodingName) {
        encoding = PortcullStringEncodingNamed(encodingName);
        // text::decode treats kASCII like kUTF8, so an unknown name reads the file just as no name
        // does.
        if (encoding == 0) encoding = text::kASCII;
    }
    return ns::str(text::decode(std::string_view(bytes.data(), bytes.size()), encoding));
}

// Tries the entry's keys in a fixed order: ComponentName, HTMLFile, HTMLString. The first that
// yields content wins and the rest are ignored; a component or file that cannot be found is logged
// and the next key is tried, so one entry can carry its own fallback. Nil means that no key
// yielded anything.
id responseNamed(PortcullConfig *self, SEL, id name) {
    id responses = objectForKey(self->configuration, "Responses");
    if (responses && !isDictionary(responses)) {
        ns::log("Portcull: Key 'Responses' is not a dictionary");
        return nil;
    }
    id entry = responses && name ? ort::send<id>(responses, ORT_SEL("objectForKey:"), name) : nil;
    if (!entry) return nil;
    if (!isDictionary(entry)) {
        ns::log("Portcull: Response configuration for %@ is invalid", name);
        return nil;
    }

    NSZone *zone = ort::send<NSZone *>(ns::asId(self), ORT_SEL("zone"));
    id response = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("allocWithZone:"), zone);
    response = ns::autorelease(ort::send<id>(response, ORT_SEL("init")));
    // The header is set before the content, so a component that sets its own Content-type while
    // appending itself does so after this default.
    setHtmlContentType(response);

    if (id component = objectForKey(entry, "ComponentName")) {
        id page = ort::send<id>(VLApp, ORT_SEL("pageWithName:"), component);
        if (page) {
            id context = ort::send<id>(VLApp, ORT_SEL("context"));
            ort::send<void>(page, ORT_SEL("appendToResponse:inContext:"), response, context);
            return response;
        }
        ns::log("Portcull: Component %@ does not exist", component);
    }

    if (id file = objectForKey(entry, "HTMLFile")) {
        id path = nil;
        // A refused name leaves path nil, so control still goes on to HTMLString.
        if (!isResourceName(ns::string(file)))
            ns::log("Portcull: HTML File %@ is not the name of an application resource", file);
        else
            path = ort::send<id>(VLApp, ORT_SEL("pathForResourceNamed:ofType:"), file, ns::str("html"));
        if (path) {
            id text = htmlFileText(path, objectForKey(entry, "StringEncoding"));
            ort::send<void>(response, ORT_SEL("appendContentString:"), text);
            return response;
        }
        // The name is tested again so that a refused one, already logged above, is not also
        // reported as missing.
        if (isResourceName(ns::string(file))) ns::log("Portcull: HTML File %@ does not exist", file);
    }

    if (id html = objectForKey(entry, "HTMLString")) {
        setHtmlContentType(response);
        // Property lists can hold other objects here; anything but a string is appended as its
        // description.
        ort::send<void>(response, ORT_SEL("appendContentString:"), ns::isString(html) ? html : ort::send<id>(html, ORT_SEL("description")));
        return response;
    }
    return nil;
}

// A page without its own entry uses that of the configuration it was built over.
id pageResponseNamed(PortcullPageConfig *self, SEL sel, id name) {
    // The super send starts from the superclass of PortcullPageConfig itself, not of the object's
    // class, so an instance of a subclass does not come back into this function.
    id response = ort::sendSuper<id>(ort_super{ns::asId(self), PortcullPageConfig_class()->super_class}, sel, name);
    if (response) return response;
    // Also reached when the page has an entry that is invalid or yields no content, not just when
    // it has none.
    return ort::send<id>(self->defaultAccess, ORT_SEL("responseNamed:"), name);
}

// The platform's localized names of its available encodings.
std::unordered_map<std::string, NSStringEncoding> platformEncodingNames() {
    std::unordered_map<std::string, NSStringEncoding> table(8);
    id stringClass = ns::asId(NSString_class());
    // Where either selector is lacking the table stays empty, and PortcullStringEncodingNamed then
    // knows the IANA names alone.
    if (ort::send<BOOL>(stringClass, ORT_SEL("respondsToSelector:"), ORT_SEL("availableStringEncodings")) &&
        ort::send<BOOL>(stringClass, ORT_SEL("respondsToSelector:"), ORT_SEL("localizedNameOfStringEncoding:"))) {
        auto *list = ort::send<const NSStringEncoding *>(stringClass, ORT_SEL("availableStringEncodings"));
        // The platform's list ends with a zero encoding.
        for (; list && *list; list++) {
            id name = ort::send<id>(stringClass, ORT_SEL("localizedNameOfStringEncoding:"), *list);
            // emplace keeps the first encoding listed when two share a localized name.
            if (name) table.emplace(ns::string(name), *list);
        }
    }
    return table;
}

}  // namespace

void registerResponseSupport() {
    ort::CategoryBuilder("ResponseSupport", PortcullConfig_class()).method("responseNamed:", responseNamed).build();
    ort::CategoryBuilder("ResponseSupport", PortcullPageConfig_class())
        .method("responseNamed:", pageResponseNamed)
        .build();
}

}  // namespace portcull

extern "C" {

NSStringEncoding PortcullStringEncodingNamed(id name) {
    // Built on the first call and kept for the life of the process. Localized names must match
    // exactly and are tried first; IANA names follow, without regard to ASCII case. The result is
    // 0 when neither matches or the name is not a string.
    static const auto table = portcull::platformEncodingNames();
    if (!ns::isString(name)) return 0;
    std::string text = ns::string(name);
    if (auto it = table.find(text); it != table.end()) return it->second;
    return portcull::text::encodingForIanaName(text);
}

id PortcullResponseComponentKey(id context) {
    id page = ort::send<id>(context, ORT_SEL("page"));
    // Without a page in the context, the name comes from the request. Page Main, session S,
    // context 3 and sender 1 give "_PortcullResponseComponent:Main:S:3:1".
    id pageName = page ? ort::send<id>(page, ORT_SEL("name"))
                       : ort::send<id>(ort::send<id>(context, ORT_SEL("request")), ORT_SEL("pageName"));
    id session = ort::send<id>(context, ORT_SEL("session"));
    return ns::format("_PortcullResponseComponent:%@:%@:%@:%@", pageName, ort::send<id>(session, ORT_SEL("sessionID")),
                      ort::send<id>(context, ORT_SEL("contextID")), ort::send<id>(context, ORT_SEL("senderID")));
}

}  // extern "C"
