// VLResponse: status, headers, content bytes in a content encoding, and the HTTP version.
#include <algorithm>

#include "internal.h"
#include "veltrane/html.h"

namespace veltrane {

// Null until registerResponseClass() has run; simplePage() sends its message to this class, so
// registration must come first.
Class VLResponseC;

namespace {

// The superclass init may return another object or nil, so self is reassigned and the data is
// attached only to what came back.
id rsp_init(id self, SEL) {
    self = ort::sendSuper<id>(ort_super{self, VLResponseC->super_class}, ORT_SEL("init"));
    if (self) as<VLResponse>(self)->impl = new ResponseData;
    return self;
}

// Deletes through the stored type, since impl must be cast back for the right destructor to run. A
// null impl is harmless to delete.
void rsp_dealloc(id self, SEL) {
    delete static_cast<ResponseData *>(as<VLResponse>(self)->impl);
    ns::superDealloc(self, VLResponseC);
}

// A class method, so the receiver is the class itself. Sending alloc to cls and not to VLResponseC
// lets a subclass get its own kind of instance. The result is autoreleased: callers who keep it
// must retain it.
id rsp_response(id cls, SEL) {
    return ns::autorelease(ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("init")));
}

int rsp_status(id self, SEL) { return responseData(self).status; }
void rsp_setStatus(id self, SEL, int status) { responseData(self).status = status; }

id rsp_headerForKey(id self, SEL, id name) {
    const std::string *v = findHeader(responseData(self).headers, ns::cstr(name));
    return v ? ns::str(*v) : nil;
}

// Sets a header by replacing every earlier one of that name; a nil value just removes them. Line
// breaks are treated differently in the two parts: in a value each becomes a space, so "a\r\nb"
// turns into "a", two spaces, "b", while in a name they raise an exception.
void rsp_setHeaderForKey(id self, SEL, id value, id name) {
    ResponseData &rd = responseData(self);
    std::string n = ns::string(name);
    // Header names and values must not carry line breaks into the response.
    std::string v = ns::string(value);
    for (char &c : v)
        if (c == '\r' || c == '\n') c = ' ';
    // A colon or blank would end the name early on the wire. The check comes before the list is
    // touched, so a refused call leaves the headers as they were.
    if (n.empty() || n.find_first_of(":\r\n \t") != std::string::npos)
        ns::raise(NSInvalidArgumentException, "\"%s\" is no header name", n.c_str());
    auto &h = rd.headers;
    // Names are compared without regard to case, so setting "content-type" replaces
    // "Content-Type". The new header goes to the end of the list and does not take the old one's
    // place.
    h.erase(std::remove_if(h.begin(), h.end(), [&](const Header &x) { return equalsIgnoreCase(x.name, n); }), h.end());
    if (value) h.push_back(Header{n, v});
}

id rsp_headerKeys(id self, SEL) {
    id keys = ns::mutableArray();
    for (const Header &h : responseData(self).headers) ort::send<void>(keys, ORT_SEL("addObject:"), ns::str(h.name));
    return keys;
}

// Text is converted as it is appended, using the encoding in force at that moment. Objects that
// are not strings contribute their description, and nil contributes nothing.
void rsp_appendContentString(id self, SEL, id text) {
    if (!text) return;
    ResponseData &rd = responseData(self);
    id s = ns::isString(text) ? text : ort::send<id>(text, ORT_SEL("description"));
    appendEncoded(rd.content, ns::string(s), rd.encoding);
}

// The bytes go in unconverted, so the caller supplies them in the form the client should receive.
void rsp_appendContentBytes(id self, SEL, const void *bytes, NSUInteger length) {
    if (bytes && length) responseData(self).content.append(static_cast<const char *>(bytes), length);
}

NSUInteger rsp_contentLength(id self, SEL) { return responseData(self).content.size(); }
id rsp_contentString(id self, SEL) { return ns::str(responseData(self).content); }
NSUInteger rsp_contentEncoding(id self, SEL) { return responseData(self).encoding; }
// Set this before the first append: content already stored is not converted again, while the
// charset announced by toHttpResponse() follows the latest value.
void rsp_setContentEncoding(id self, SEL, NSUInteger e) { responseData(self).encoding = e; }

id rsp_httpVersion(id self, SEL) {
    const std::string &v = responseData(self).version;
    return v.empty() ? nil : ns::str(v);
}
// Only the two listed versions are accepted; nil passes without the comparison. The exception is
// raised before the stored version changes.
void rsp_setHTTPVersion(id self, SEL, id version) {
    std::string v = ns::string(version);
    if (version && v != "HTTP/1.0" && v != "HTTP/1.1")
        ns::raise(NSInvalidArgumentException, "unsupported HTTP version \"%s\"", v.c_str());
    responseData(self).version = v;
}

id rsp_description(id self, SEL) {
    const ResponseData &rd = responseData(self);
    return ns::format("<VLResponse %d, %lu bytes>", rd.status, (unsigned long)rd.content.size());
}

// The default matches appendEncoded(), which writes UTF-8 for every encoding other than these two,
// so label and bytes agree.
const char *charsetName(NSStringEncoding e) {
    switch (e) {
        case NSASCIIStringEncoding: return "us-ascii";
        case NSISOLatin1StringEncoding: return "iso-8859-1";
        default: return "utf-8";
    }
}

}  // namespace

// Appends UTF-8 text in the given encoding, with one "?" for each character it lacks. For ASCII
// and Latin-1 the code point equals the byte value, so a single limit decides: 0x7f or 0xff.
void appendEncoded(std::string &out, std::string_view utf8, NSStringEncoding encoding) {
    if (encoding != NSASCIIStringEncoding && encoding != NSISOLatin1StringEncoding) {
        out.append(utf8);
        return;
    }
    unsigned limit = encoding == NSASCIIStringEncoding ? 0x7f : 0xff;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned cp;
        std::size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
            // Joins five bits of the first byte and six of the second. For "é", C3 A9 gives 3 << 6
            // | 0x29 = 0xE9: one byte in Latin-1, "?" in ASCII.
            cp = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3fu);
            len = 2;
        } else {
            cp = 0x110000;  // three- and four-byte forms are beyond both encodings
            // The length is taken from the lead byte so that a whole character yields one "?": the
            // euro sign, E2 82 AC, skips three bytes. A stray continuation byte, or a two-byte
            // lead at the very end, counts as one. A form cut short may carry i past the end,
            // which simply ends the loop.
            len = (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 1;
        }
        out += cp <= limit ? char(cp) : '?';
        i += len;
    }
}

// Hands the finished response to the adaptor's structure. The body is moved, not copied, so a
// response can be delivered with its content only once. The default Content-Type is added to out
// alone and never overrides one set by the application.
void toHttpResponse(id response, HttpResponse &out) {
    ResponseData &rd = responseData(response);
    out.status = rd.status;
    out.headers = rd.headers;
    if (!findHeader(out.headers, "content-type"))
        out.headers.push_back(Header{"Content-Type", std::string("text/html; charset=") + charsetName(rd.encoding)});
    out.body = std::move(rd.content);
    // A moved-from string has an unspecified value; clearing it makes the response definitely
    // empty.
    rd.content.clear();
    out.version = rd.version;
}

// Builds a small complete page and returns it autoreleased. The title is plain text and is escaped
// here; textHtml is inserted as markup, so callers must escape any plain text within it.
id simplePage(int status, const std::string &title, const std::string &textHtml, const std::string &version) {
    id r = ort::send<id>(ns::asId(VLResponseC), ORT_SEL("response"));
    ResponseData &rd = responseData(r);
    rd.status = status;
    rd.version = version;
    rd.content = "<html><head><title>" + escapeHtml(title) + "</title></head><body><h1>" + escapeHtml(title) +
                 "</h1><p>" + textHtml + "</p></body></html>";
    return r;
}

void registerResponseClass() {
    VLResponseC = ort::ClassBuilder("VLResponse", NSObject_class(), sizeof(VLResponse))
                      .ivar(ORT_IVAR(VLResponse, impl))
                      .classMethod("response", rsp_response)
                      .method("init", rsp_init)
                      .method("dealloc", rsp_dealloc)
                      .method("status", rsp_status)
                      .method("setStatus:", rsp_setStatus)
                      .method("headerForKey:", rsp_headerForKey)
                      .method("setHeader:forKey:", rsp_setHeaderForKey)
                      .method("headerKeys", rsp_headerKeys)
                      .method("appendContentString:", rsp_appendContentString)
                      .method("appendContentBytes:length:", rsp_appendContentBytes)
                      .method("contentLength", rsp_contentLength)
                      .method("contentString", rsp_contentString)
                      .method("contentEncoding", rsp_contentEncoding)
                      .method("setContentEncoding:", rsp_setContentEncoding)
                      .method("httpVersion", rsp_httpVersion)
                      .method("setHTTPVersion:", rsp_setHTTPVersion)
                      .method("description", rsp_description)
                      .build();
}

}  // namespace veltrane

extern "C" Class VLResponse_class(void) { return veltrane::VLResponseC; }
