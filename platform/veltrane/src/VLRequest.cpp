// VLRequest: the request as the adaptor received it, with its URL parts and form values.
#include "internal.h"

namespace veltrane {

Class VLRequestC;

namespace {

// Turns "no such part" into nil. A part that was present but empty cannot be told from one that
// was absent.
id optionalString(const std::string &s) { return s.empty() ? nil : ns::str(s); }

void req_dealloc(id self, SEL) {
    delete &requestData(self);
    ns::superDealloc(self, VLRequestC);
}

// Only a missing header gives nil; one sent with an empty value gives an empty string, unlike the
// path parts that go through optionalString().
id req_headerForKey(id self, SEL, id name) {
    const std::string *v = requestData(self).http.header(ns::cstr(name));
    return v ? ns::str(*v) : nil;
}

// One entry for each header field in stored order, so a name sent twice is listed twice.
// req_formValueKeys, in contrast, drops repeats.
id req_headerKeys(id self, SEL) {
    id keys = ns::mutableArray();
    for (const Header &h : requestData(self).http.headers) ort::send<void>(keys, ORT_SEL("addObject:"), ns::str(h.name));
    return keys;
}

id req_formValueForKey(id self, SEL, id name) {
    const std::string *v = requestData(self).formValue(ns::cstr(name));
    return v ? ns::str(*v) : nil;
}

// Lists each name once, at its first position: a=1&b=2&a=3 gives a, b. The containsObject: test
// scans the list built so far, so the cost grows with the square of the number of distinct names.
id req_formValueKeys(id self, SEL) {
    id keys = ns::mutableArray();
    for (const auto &kv : requestData(self).form) {
        id k = ns::str(kv.first);
        if (!ort::send<BOOL>(keys, ORT_SEL("containsObject:"), k)) ort::send<void>(keys, ORT_SEL("addObject:"), k);
    }
    return keys;
}

// The path parts were split once, in newRequest(); these accessors only convert them. The sender
// is the path's element part.
id req_pageName(id self, SEL) { return optionalString(requestData(self).path.page); }
id req_contextID(id self, SEL) { return optionalString(requestData(self).path.context); }
id req_senderID(id self, SEL) { return optionalString(requestData(self).path.element); }
id req_sessionID(id self, SEL) { return optionalString(requestData(self).path.session); }
id req_applicationName(id self, SEL) { return optionalString(requestData(self).path.app); }
id req_method(id self, SEL) { return ns::str(requestData(self).http.method); }
id req_uri(id self, SEL) { return ns::str(requestData(self).http.path); }
id req_httpVersion(id self, SEL) { return ns::str(requestData(self).http.version); }
id req_contentString(id self, SEL) { return ns::str(requestData(self).http.body); }

id req_description(id self, SEL) {
    const RequestData &rd = requestData(self);
    return ns::format("<VLRequest %s %s %s>", rd.http.method.c_str(), rd.http.path.c_str(), rd.http.version.c_str());
}

// Decides whether newRequest() decodes the body as form values. An empty body is never a form;
// without a content type, only a POST is taken for one.
bool isFormBody(const HttpRequest &http) {
    if (http.body.empty()) return false;
    const std::string *type = http.header("content-type");
    if (!type) return http.method == "POST";
    std::string_view t(*type);
    // Parameters are cut off first, then the spaces left before them:
    // "application/x-www-form-urlencoded ; charset=utf-8" still matches. With no semicolon, find()
    // returns npos and substr() keeps the whole value.
    t = t.substr(0, t.find(';'));
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return equalsIgnoreCase(t, "application/x-www-form-urlencoded");
}

}  // namespace

// Takes over the contents of http and returns an object straight from alloc and init, so the
// caller owns it and must release it. The move has to come before the parsing, which reads the
// stored copy.
id newRequest(HttpRequest &&http) {
    id r = ort::send<id>(alloc(VLRequestC), ORT_SEL("init"));
    auto *rd = new RequestData;
    as<VLRequest>(r)->impl = rd;
    rd->http = std::move(http);
    parseRequestPath(rd->http.path, rd->path);
    // Values are joined in a fixed order: query, then decoded body, then http.form. Names found in
    // several places are kept side by side, and -formValueKeys reports them in the order of first
    // appearance.
    rd->form = rd->http.query;
    if (isFormBody(rd->http)) decodeForm(rd->http.body, rd->form);
    rd->form.insert(rd->form.end(), rd->http.form.begin(), rd->http.form.end());
    // Form names and values are text: bytes that are not UTF-8 each become U+FFFD here, once,
    // for every reader (fields, -formValueForKey:).
    for (auto &[name, value] : rd->form) {
        name = ns::validUTF8(name);
        value = ns::validUTF8(value);
    }
    return r;
}

void registerRequestClass() {
    VLRequestC = ort::ClassBuilder("VLRequest", NSObject_class(), sizeof(VLRequest))
                     .ivar(ORT_IVAR(VLRequest, impl))
                     .method("dealloc", req_dealloc)
                     .method("headerForKey:", req_headerForKey)
                     .method("headerKeys", req_headerKeys)
                     .method("formValueForKey:", req_formValueForKey)
                     .method("formValueKeys", req_formValueKeys)
                     .method("pageName", req_pageName)
                     .method("contextID", req_contextID)
                     .method("senderID", req_senderID)
                     .method("sessionID", req_sessionID)
                     .method("applicationName", req_applicationName)
                     .method("method", req_method)
                     .method("uri", req_uri)
                     .method("httpVersion", req_httpVersion)
                     .method("contentString", req_contentString)
                     .method("description", req_description)
                     .build();
}

}  // namespace veltrane

extern "C" Class VLRequest_class(void) { return veltrane::VLRequestC; }
