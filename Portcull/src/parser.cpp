// The configuration reader's exported functions: the grammar of ReaderCore.h making
// Foundation objects, and the reading of a file into memory.
#include <vector>

#include "FileBytes.h"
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
        return ort::send<id>(ns::asId(NSMutableData_class()), ORT_SEL("dataWithBytes:length:"),
                             static_cast<const void *>(bytes.data()), static_cast<NSUInteger>(bytes.size()));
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

}  // namespace
}  // namespace portcull::reader

using namespace portcull::reader;

extern "C" {

id readDictionary(id path) {
    if (!path) return nil;
    std::vector<char> text;
    if (!portcull::readFileBytes(ns::cstr(path), text)) return nil;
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
