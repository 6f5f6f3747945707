// The configuration reader's exported functions: the grammar of ReaderCore.h making
// Foundation objects, and the reading of a file into memory.
#include <cstring>
#include <vector>

#include "ConfigFile.h"
#include "ConfigSource.h"
#include "FileBytes.h"
#include "Objects.h"
#include "ReaderCore.h"
#include "TextBytes.h"
#include "portcull/Reader.h"

namespace portcull::reader {
namespace {

id makeString(const char *bytes, std::size_t n) { return ns::str(utf8FromText(std::string_view(bytes, n))); }

// A line of text as a message shows it: at most kShown bytes, around the column when the line
// is longer, with "..." where it was cut.
constexpr std::size_t kShown = 120;
std::string shownLine(const std::string &line, int column) {
    if (line.size() <= kShown) return line;
    std::size_t at = column > 0 ? static_cast<std::size_t>(column - 1) : 0;
    std::size_t from = at > kShown / 2 ? at - kShown / 2 : 0;
    if (from + kShown > line.size()) from = line.size() - kShown;
    return (from ? "..." : "") + line.substr(from, kShown) + (from + kShown < line.size() ? "..." : "");
}

// Makes autoreleased Foundation collections, strings and data; logs to the platform log. Of a
// syntax error only the first message is logged (the enclosing levels' would repeat it); a
// key met again in the same dictionary is logged with both lines.
struct FoundationBuilder {
    using Value = id;
    std::string firstMessage;  // the syntax error, as logged
    bool logged = false;
    Value dictionary() {
        id dict = ns::autorelease(newMutableDictionary(2));
        source::madeContainer(dict);
        return dict;
    }
    // While configuration files are read (a source scope is open) each entry is noted, and a
    // key already present, which leaves the count as it was, is a repeated key.
    void set(Value &dict, Value key, Value value) {
        if (!source::noting()) {
            ort::send<void>(dict, ORT_SEL("setObject:forKey:"), value, key);
            return;
        }
        NSUInteger before = ns::count(dict);
        ort::send<void>(dict, ORT_SEL("setObject:forKey:"), value, key);
        noteEntry(dict, key, ns::count(dict) == before);
    }
    Value array() {
        id list = ns::autorelease(newMutableArray(2));
        source::madeContainer(list);
        return list;
    }
    void append(Value &list, Value element) { ort::send<void>(list, ORT_SEL("addObject:"), element); }
    Value string(const char *bytes, std::size_t n) { return makeString(bytes, n); }
    Value data(std::vector<unsigned char> &&bytes) {
        return ort::send<id>(ns::asId(NSMutableData_class()), ORT_SEL("dataWithBytes:length:"),
                             static_cast<const void *>(bytes.data()), static_cast<NSUInteger>(bytes.size()));
    }
    void log(const char *format, const ParseCursor *at) {
        if (logged) return;
        logged = true;
        id report = lineAndPos(const_cast<ParseCursor *>(at));
        ns::log(format, report);
        firstMessage = ns::string(ns::format(format, report));
        while (!firstMessage.empty() && firstMessage.back() == '\n') firstMessage.pop_back();
    }
    int keyLine = 0;  // the line of the entry being read, from noteKey
    bool wantsLines() const { return source::noting(); }
    void noteKey(Value &, Value, int line) { keyLine = line; }
    void noteEntry(Value &dict, Value key, bool repeated) {
        std::string name = ns::string(key);
        int line = keyLine;
        int earlier = source::noteKey(dict, name, line);
        if (!repeated) return;
        std::string file = source::fileOf(dict);
        std::string where = " (" + (file.empty() ? std::string() : "file " + file + ", ") + "line " +
                            std::to_string(line) + ", key '" + name + "')";
        std::string first = earlier ? " at line " + std::to_string(earlier) : std::string();
        // Two deny lists in one dictionary are a mistake whichever was meant; the other
        // repeated keys keep the later value, as they always have.
        if (name == "Deny")
            source::error("Portcull: A second 'Deny' would replace the one%s; refused%s", first.c_str(),
                          where.c_str());
        else
            ns::log("Portcull: Warning: key '%s' given again replaces the entry%s%s", name.c_str(), first.c_str(),
                    where.c_str());
    }
    void noteElement(Value &list, int line) { source::noteElement(list, line); }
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

id readDictionary(id path) { return portcull::readConfigFile(path, nullptr); }

id parseToken(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *at) { return p.token(at); });
}
id parseDictionary(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *at) { return p.dictionary(at); });
}
id parseArray(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *at) { return p.array(at); });
}
id parseData(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *at) { return p.data(at); });
}
id parseQuotedString(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *at) { return p.quotedString(at); });
}
id parseString(ParseCursor *c) {
    return parseWith(c, [](ObjectParser &p, ParseCursor *at) { return p.string(at); });
}

id lineAndPos(ParseCursor *c) {
    if (!c) return nil;
    Position at = positionOf(c);
    return ns::format("Line %d, Pos %d: %s", at.line, at.column,
                      portcull::utf8FromText(shownLine(at.lineText, at.column)).c_str());
}

}  // extern "C"

namespace portcull {

id readConfigFile(id path, std::string *why) {
    source::Scope scope;  // a file's repeated keys are always found
    std::string ignored;
    std::string &reason = why ? *why : ignored;
    if (!path) {
        reason = "no file name";
        return nil;
    }
    std::vector<char> text;
    if (!readFileBytes(ns::cstr(path), text, &reason)) return nil;
    source::readingFile(ns::string(path));
    ParseCursor cursor{text.data(), text.data(), text.data() + text.size()};
    auto report = [&](const char *what, const char *at) {
        ParseCursor there{cursor.start, at, cursor.end};
        reason = ns::string(ns::format("%s at %@", what, lineAndPos(&there)));
        ns::log("%s", reason.c_str());
        return nil;
    };
    // The reader's text would end at a NUL byte and leave the rest unread.
    if (const void *nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size())) {
        cursor.end = static_cast<const char *>(nul);
        return report("NUL byte in the file", cursor.end);
    }
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        return report("Byte-order mark before the '{' (save the file without one)", text.data());
    FoundationBuilder builder;
    ObjectParser parser(builder);
    id dict = parser.dictionary(&cursor);
    if (!dict) {
        reason = builder.firstMessage.empty() ? "syntax error" : builder.firstMessage;
        return nil;
    }
    // Only white space and comments may follow the closing brace.
    for (const char *before = nullptr; before != cursor.pos;) {
        before = cursor.pos;
        skipWhiteSpaceAndComments(&cursor);
    }
    if (cursor.pos < cursor.end) return report("Text after the closing '}'", cursor.pos);
    return dict;
}

}  // namespace portcull
