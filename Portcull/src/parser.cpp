// The configuration reader's exported functions: the grammar of ReaderCore.h making
// Foundation objects, and the reading of a file into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Objects.h"
#include "ReaderCore.h"
#include "TextBytes.h"
#include "portcull/Reader.h"

namespace portcull::reader {
namespace {

id makeString(const char *bytes, std::size_t n) { return ns::str(utf8FromText(std::string_view(bytes, n))); }

// Makes autoreleased Foundation collections, strings and data; logs to the platform log.
struct FoundationBuilder {
    using Value = id;
    Value dictionary() { return ns::autorelease(newMutableDictionary(2)); }
    void set(Value &dict, Value key, Value value) {
        ort::send<void>(dict, ORT_SEL("setObject:forKey:"), value, key);
    }
    Value array() { return ns::autorelease(newMutableArray(2)); }
    void append(Value &list, Value element) { ort::send<void>(list, ORT_SEL("addObject:"), element); }
    Value string(const char *bytes, std::size_t n) { return makeString(bytes, n); }
    Value data(std::vector<unsigned char> &&bytes) {
        id cls = objc_lookUpClass("NSMutableData");
        return ort::send<id>(cls, ORT_SEL("dataWithBytes:length:"), static_cast<const void *>(bytes.data()),
                             static_cast<NSUInteger>(bytes.size()));
    }
    void log(const char *format, const ParseCursor *at) { ns::log(format, lineAndPos(const_cast<ParseCursor *>(at))); }
};

using ObjectParser = Parser<FoundationBuilder>;

template <class F>
id parseWith(ParseCursor *cursor, F step) {
    if (!cursor) return nil;
    FoundationBuilder builder;
    ObjectParser parser(builder);
    return step(parser, cursor);
}

// The whole file in memory, exactly its bytes; false when it cannot be read.
bool readFile(const char *path, std::vector<char> &out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = n == 0;
            if (n == 0) break;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

}  // namespace
}  // namespace portcull::reader

using namespace portcull::reader;

extern "C" {

id readDictionary(id path) {
    if (!path) return nil;
    std::vector<char> text;
    if (!readFile(ns::cstr(path), text)) return nil;
    ParseCursor cursor{text.data(), text.data(), text.data() + text.size()};
    id dict = parseWith(&cursor, [](ObjectParser &p, ParseCursor *c) { return p.dictionary(c); });
    return dict;
}

id parseToken(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *c) { return p.token(c); });
}
id parseDictionary(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *c) { return p.dictionary(c); });
}
id parseArray(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *c) { return p.array(c); });
}
id parseData(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *c) { return p.data(c); });
}
id parseQuotedString(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *c) { return p.quotedString(c); });
}
id parseString(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *c) { return p.string(c); });
}

id lineAndPos(ParseCursor *c) {
    if (!c) return nil;
    Position at = positionOf(c);
    return ns::format("Line %d, Pos %d: %s", at.line, at.column,
                      portcull::utf8FromText(at.lineText).c_str());
}

}  // extern "C"
