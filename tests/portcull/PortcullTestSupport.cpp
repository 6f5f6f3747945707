// Fixtures shared by the library's object tests.
#include "PortcullTestSupport.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ptest {

namespace {

bool kindOf(id obj, const char *className) { return ns::isKindOf(obj, cls(className)); }

}  // namespace

std::string render(id value) {
    if (!value) return "nil";
    if (ns::isString(value)) return "\"" + ns::string(value) + "\"";
    if (kindOf(value, "NSData")) {
        auto n = ort::send<NSUInteger>(value, ORT_SEL("length"));
        auto *bytes = static_cast<const unsigned char *>(ort::send<const void *>(value, ORT_SEL("bytes")));
        std::string out = "<";
        char hex[3];
        for (NSUInteger i = 0; i < n; i++) {
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            out += hex;
        }
        return out + ">";
    }
    if (kindOf(value, "NSArray")) {
        std::string out = "(";
        for (NSUInteger i = 0, n = ns::count(value); i < n; i++) out += (i ? "," : "") + render(ns::at(value, i));
        return out + ")";
    }
    if (kindOf(value, "NSDictionary")) {
        // A dictionary promises no key order, so the entries are rendered first and then sorted by
        // key text; equal dictionaries thus give equal strings.
        std::vector<std::pair<std::string, std::string>> entries;
        id keys = ort::send<id>(value, ORT_SEL("allKeys"));
        for (NSUInteger i = 0, n = ns::count(keys); i < n; i++) {
            id key = ns::at(keys, i);
            entries.emplace_back(ns::string(key), render(ns::get(value, key)));
        }
        std::sort(entries.begin(), entries.end());
        std::string out = "{";
        for (auto &[k, v] : entries) out += k + "=" + v + ";";
        return out + "}";
    }
    // Other classes, numbers for instance, are shown by their own description without quotes.
    return ns::string(ort::send<id>(value, ORT_SEL("description")));
}

id dictFrom(const char *text) {
    // The end pointer is at the terminator, which is not part of the text to be read.
    ParseCursor c{text, text, text + std::strlen(text)};
    id dict = parseDictionary(&c);
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The failure is recorded and the caller still receives nil.
    EXPECT_TRUE(dict) << text;
    return dict;
}

namespace {

// Owns its headers; requestDealloc gives back the retain taken in contextWithHeaders.
struct FakeRequest : NSObjectBase {
    id headers;
};
struct FakeContext : NSObjectBase {
    id request;
};

id headerForKey(FakeRequest *self, SEL, id key) { return ns::get(self->headers, key); }
void requestDealloc(FakeRequest *self, SEL) {
    ns::release(self->headers);
    ns::superDealloc(ns::asId(self), cls("PortcullTestRequest"));
}
id contextRequest(FakeContext *self, SEL) { return self->request; }
void contextDealloc(FakeContext *self, SEL) {
    ns::release(self->request);
    ns::superDealloc(ns::asId(self), cls("PortcullTestContext"));
}

void registerFakes() {
    // Guards against registering the same class names twice in one process.
    static bool done = false;
    if (done) return;
    done = true;
    ort::ClassBuilder("PortcullTestRequest", NSObject_class(), sizeof(FakeRequest))
        .ivar(ORT_IVAR(FakeRequest, headers))
        .method("headerForKey:", headerForKey)
        .method("dealloc", requestDealloc)
        .build();
    ort::ClassBuilder("PortcullTestContext", NSObject_class(), sizeof(FakeContext))
        .ivar(ORT_IVAR(FakeContext, request))
        .method("request", contextRequest)
        .method("dealloc", contextDealloc)
        .build();
}

}  // namespace

id contextWithHeaders(id headers) {
    registerFakes();
    auto *request = reinterpret_cast<FakeRequest *>(ort::send<id>(clsId("PortcullTestRequest"), ORT_SEL("new")));
    request->headers = ns::retain(headers);
    auto *context = reinterpret_cast<FakeContext *>(ort::send<id>(clsId("PortcullTestContext"), ORT_SEL("new")));
    // The context takes over the reference that new returned, so there is no further retain;
    // contextDealloc releases it.
    context->request = ns::asId(request);
    // Only the context goes to the pool, so the caller needs a live pool for as long as it uses
    // the result.
    return ns::autorelease(ns::asId(context));
}

}  // namespace ptest
