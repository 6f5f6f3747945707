// The property-list reader, and the file forms of dictionaries and arrays (categories on
// NSString, NSArray and NSDictionary). The writer is the collections' description
// (describe.cpp).
#include <cstring>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "foundation/NSPropertyList.h"
#include "plist.h"
#include "utf8.h"

namespace nsi {

namespace {

// A syntax error: where it was found (a byte offset) and what is wrong.
struct ParseFailure {
    // Counted from the start of the text; position turns it into a line and column.
    size_t offset;
    std::string what;
};

// One parse over text[0, size). Every read checks the end first; values are built as +1
// objects held by Refs, so a failure anywhere releases what was built so far.
class Parser {
public:
    // Keeps pointers into the text and no copy, so the text must outlive the parser.
    explicit Parser(std::string_view text) : p_(text.data()), begin_(text.data()), end_(text.data() + text.size()) {}

    // The one value of the text, or an empty Ref when it holds only white space and comments.
    ns::Ref parseTop() {
        // The value parsers expect to stand on their first character, so their callers skip white
        // space before each one.
        skipSpace();
        if (p_ == end_) return {};
        ns::Ref v = parseValue();
        skipSpace();
        // Only one value is allowed: "(a) b" fails at the b.
        if (p_ != end_) fail("unexpected text after the property list");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &what) { failAt(p_, what); }
    [[noreturn]] void failAt(const char *at, const std::string &what) {
        // The throw unwinds the nested parsers, whose Refs let go of their objects; parse catches
        // it.
        throw ParseFailure{size_t(at - begin_), what};
    }

    static std::string show(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        // Only visible ASCII is shown as a character. A space gives "byte 0x20", and a UTF-8
        // letter shows its first byte.
        if (u >= 0x21 && u < 0x7f) return std::string("'") + c + "'";
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "byte 0x%02x", u);
        return buffer;
    }

    // A fixed list in place of isspace, which depends on the locale and is undefined for negative
    // char values.
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

    // White space and comments.
    void skipSpace() {
        while (p_ < end_) {
            if (isSpace(*p_)) {
                p_++;
            } else if (*p_ == '/' && end_ - p_ >= 2 && p_[1] == '/') {
                // Stops at the line end and leaves it to the next turn, which takes it as white
                // space.
                p_ += 2;
                while (p_ < end_ && *p_ != '\n' && *p_ != '\r') p_++;
            } else if (*p_ == '/' && end_ - p_ >= 2 && p_[1] == '*') {
                const char *start = p_;
                p_ += 2;
                for (;;) {
                    if (end_ - p_ < 2) failAt(start, "unterminated comment");
                    if (p_[0] == '*' && p_[1] == '/') break;
                    p_++;
                }
                p_ += 2;
            } else {
                return;
            }
        }
    }

    ns::Ref parseValue() {
        if (p_ == end_) fail("unexpected end of text, expected a value");
        // The first character alone decides the kind of value, so no parser ever has to back out.
        switch (*p_) {
        case '{': return parseDictionary();
        case '(': return parseArray();
        case '<': return parseData();
        case '"': return parseQuoted();
        default:
            if (isPlistWordChar(*p_) && !startsComment()) return parseWord();
            fail("unexpected " + show(*p_) + ", expected a value");
        }
    }

    // Reads *p_, so the caller must have checked that the end is not reached.
    bool startsComment() const { return *p_ == '/' && end_ - p_ >= 2 && (p_[1] == '/' || p_[1] == '*'); }

    void enter() {
        // Each level is a recursive call, so the limit bounds the stack that a deeply nested text
        // can use. Both collection parsers undo the count on success; after a failure the parser
        // is not used again.
        if (++depth_ > kPlistMaxDepth)
            fail("collections nested deeper than " + std::to_string(kPlistMaxDepth) + " levels");
    }

    ns::Ref parseDictionary() {
        enter();
        p_++;  // {
        std::vector<ns::Ref> keys, values;
        for (;;) {
            skipSpace();
            if (p_ == end_) fail("unexpected end of text in a dictionary, expected a key or '}'");
            if (*p_ == '}') break;
            // Tested first because parseWord takes its first character for granted and would
            // return an empty key.
            if (*p_ != '"' && !isPlistWordChar(*p_)) fail("unexpected " + show(*p_) + ", expected a key or '}'");
            ns::Ref key = *p_ == '"' ? parseQuoted() : parseWord();
            skipSpace();
            if (p_ == end_ || *p_ != '=') fail(what("'=' after the key"));
            p_++;
            skipSpace();
            ns::Ref value = parseValue();
            skipSpace();
            // The semicolon is required after the last pair too: "{a = 1;}" parses and "{a = 1}"
            // does not.
            if (p_ == end_ || *p_ != ';') fail(what("';' after the value"));
            p_++;
            // Key and value are added together once the pair is complete, so the two vectors keep
            // the same length.
            keys.push_back(std::move(key));
            values.push_back(std::move(value));
        }
        p_++;  // }
        depth_--;
        // Plain pointers for the call below; keys and values still own the objects and must live
        // until it returns.
        std::vector<id> k(keys.begin(), keys.end()), v(values.begin(), values.end());
        id d = ort::send<id>(asId(NSDictionaryC), ORT_SEL("alloc"));
        // adopt takes over the reference from alloc and init without adding one.
        return ns::adopt(ort::send<id>(d, ORT_SEL("initWithObjects:forKeys:count:"), static_cast<const id *>(v.data()),
                                       static_cast<const id *>(k.data()), NSUInteger(k.size())));
    }

    ns::Ref parseArray() {
        enter();
        p_++;  // (
        std::vector<ns::Ref> items;
        skipSpace();
        // A comma may come before the closing parenthesis: "(a,)" has one element. "(,)" fails,
        // because parseValue finds no value at the comma.
        while (p_ < end_ && *p_ != ')') {
            items.push_back(parseValue());
            skipSpace();
            if (p_ < end_ && *p_ == ',') {
                p_++;
                skipSpace();
            } else if (p_ == end_ || *p_ != ')') {
                fail(what("',' or ')' after an array element"));
            }
        }
        // Reached when the text ends right after the opening parenthesis or after a comma.
        if (p_ == end_) fail("unexpected end of text in an array, expected a value or ')'");
        p_++;  // )
        depth_--;
        std::vector<id> v(items.begin(), items.end());
        id a = ort::send<id>(asId(NSArrayC), ORT_SEL("alloc"));
        return ns::adopt(ort::send<id>(a, ORT_SEL("initWithObjects:count:"), static_cast<const id *>(v.data()),
                                       NSUInteger(v.size())));
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    ns::Ref parseData() {
        const char *start = p_;
        p_++;  // <
        std::string bytes;
        // The first digit of an unfinished pair, or -1 between pairs.
        int high = -1;
        for (;;) {
            if (p_ == end_) failAt(start, "unterminated data, expected '>'");
            char c = *p_;
            if (c == '>') break;
            // White space may stand anywhere, even inside a pair: "<0f a 1>" gives the bytes 0x0f
            // and 0xa1. Comments are not taken here.
            if (isSpace(c)) {
                p_++;
                continue;
            }
            int v = hexValue(c);
            if (v < 0) fail("unexpected " + show(c) + " in data, expected a hexadecimal digit or '>'");
            if (high < 0) {
                high = v;
            } else {
                // Joins the pair: digits a and 1 make 0xa1.
                bytes.push_back(static_cast<char>(high << 4 | v));
                high = -1;
            }
            p_++;
        }
        // A digit without a partner, as in "<abc>", is an error and is not padded.
        if (high >= 0) fail("odd number of hexadecimal digits in data");
        p_++;  // >
        return ns::Ref(ns::data(bytes.data(), bytes.size()));
    }

    // A word ends before a comment that follows it directly: "a//x" is the word a.
    ns::Ref parseWord() {
        const char *start = p_;
        while (p_ < end_ && isPlistWordChar(*p_) && !startsComment()) p_++;
        // Every word becomes a string: 12 yields the text "12" and not a number.
        return ns::adopt(newString(NSStringC, start, NSUInteger(p_ - start)));
    }

    // Up to max digits of the given base at the position; the count read goes to *count.
    uint32_t digits(int base, int max, int *count) {
        // Stops early at the first character that is no digit of the base, without an error; the
        // caller judges by the count. Four hexadecimal digits are the most asked for, so v cannot
        // overflow.
        uint32_t v = 0;
        int n = 0;
        while (n < max && p_ < end_) {
            int d = hexValue(*p_);
            if (d < 0 || d >= base) break;
            v = v * uint32_t(base) + uint32_t(d);
            p_++;
            n++;
        }
        *count = n;
        return v;
    }

    ns::Ref parseQuoted() {
        const char *start = p_;
        p_++;  // "
        std::string out;
        for (;;) {
            // Points at the opening quote, since the end of the text says little about where the
            // string began.
            if (p_ == end_) failAt(start, "unterminated quoted string");
            char c = *p_;
            if (c == '"') break;
            if (c != '\\') {
                // a run of plain bytes at once
                const char *run = p_;
                while (p_ < end_ && *p_ != '"' && *p_ != '\\') p_++;
                // Line breaks and non-ASCII bytes are copied as they stand, with no check of their
                // encoding.
                out.append(run, size_t(p_ - run));
                continue;
            }
            // Kept so that an error in the escape is reported at its backslash.
            const char *escape = p_;
            p_++;
            if (p_ == end_) failAt(start, "unterminated quoted string");
            char e = *p_;
            switch (e) {
            case 'n': out.push_back('\n'); p_++; break;
            case 't': out.push_back('\t'); p_++; break;
            case 'r': out.push_back('\r'); p_++; break;
            case 'b': out.push_back('\b'); p_++; break;
            case 'f': out.push_back('\f'); p_++; break;
            case 'a': out.push_back('\a'); p_++; break;
            case 'v': out.push_back('\v'); p_++; break;
            case 'U':
            case 'u': {
                p_++;
                int n;
                uint32_t unit = digits(16, 4, &n);
                if (n != 4) failAt(escape, "\\U needs four hexadecimal digits");
                uint32_t cp = unit;
                if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' &&
                    (p_[1] == 'U' || p_[1] == 'u')) {
                    // If the second escape is not a low half, the position goes back so that the
                    // next turn reads it on its own.
                    const char *save = p_;
                    p_ += 2;
                    uint32_t low = digits(16, 4, &n);
                    if (n == 4 && low >= 0xDC00 && low <= 0xDFFF)
                        cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    else
                        p_ = save;
                }
                // Catches a high half without its partner and a low half that comes first, neither
                // of which has a UTF-8 form.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
                utf8::append(out, cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int n;
                    // Takes one to three digits: "\101" is the byte 65, and in "\1012" the 2 is
                    // plain text. "\400" would be 256 and fails.
                    uint32_t v = digits(8, 3, &n);
                    if (v > 0xff) failAt(escape, "octal escape above \\377");
                    out.push_back(static_cast<char>(v));
                } else {
                    out.push_back(e);  // \" \\ and any other character stand for themselves
                    p_++;
                }
            }
        }
        p_++;  // "
        return ns::adopt(newString(NSStringC, out.data(), out.size()));
    }

    // "expected X, found Y" for the character at the position (or the end).
    std::string what(const char *expected) {
        return std::string("expected ") + expected + ", found " + (p_ == end_ ? std::string("the end of the text") : show(*p_));
    }

    // The next byte to read; it stays between begin_ and end_, and end_ itself must not be read.
    const char *p_;
    const char *begin_;
    const char *end_;
    // Number of collections open at the moment.
    int depth_ = 0;
};

// "line L, column C" of a byte offset: LF, CR and CR LF each end a line.
std::string position(std::string_view text, size_t offset) {
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n' || text[i] == '\r') {
            if (text[i] == '\r' && i + 1 < offset && text[i + 1] == '\n') i++;
            line++;
            lineStart = i + 1;
        }
    }
    // Columns start at 1 and count bytes, so a two-byte character moves the column by two.
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// The parse with the error as a reason text; true when the text parsed (value may be empty).
bool parse(std::string_view text, ns::Ref &value, std::string &reason) {
    try {
        // value is assigned only after the whole text has parsed; a failure leaves it as it was.
        // Other exceptions pass through.
        value = Parser(text).parseTop();
        return true;
    } catch (const ParseFailure &f) {
        reason = "property list parse error at " + position(text, f.offset) + ": " + f.what;
        return false;
    }
}

// The parsed contents of a file when they are of class cls, else an empty Ref.
ns::Ref readFileOf(id path, Class cls) {
    if (!ns::isString(path)) return {};
    id data = ort::send<id>(ns::asId(NSDataC), ORT_SEL("dataWithContentsOfFile:"), path);
    if (!data) return {};
    ns::Ref value;
    std::string reason;
    if (!parse(ns::bytes(data), value, reason) || !ns::isKindOf(value, cls)) return {};
    return value;
}

// --- NSString
id propertyList(id self, SEL) { return ns::propertyList(bytesOf(self)); }

// --- NSDictionary and NSArray
id dictionaryWithContentsOfFile_(id cls, SEL, id path) {
    ns::Ref contents = readFileOf(path, NSDictionaryC);
    if (!contents) return nil;
    // Copies the parsed contents into a new object of the receiving class, so a mutable subclass
    // gets a mutable result.
    id d = ort::send<id>(cls, ORT_SEL("alloc"));
    return ns::autorelease(ort::send<id>(d, ORT_SEL("initWithDictionary:"), contents.get()));
}
id dictionaryInitWithContentsOfFile(id self, SEL, id path) {
    ns::Ref contents = readFileOf(path, NSDictionaryC);
    if (!contents) {
        // The caller gives up its reference to self when init returns nil, so it has to be
        // released here.
        ns::release(self);
        return nil;
    }
    return ort::send<id>(self, ORT_SEL("initWithDictionary:"), contents.get());
}
id arrayWithContentsOfFile_(id cls, SEL, id path) {
    ns::Ref contents = readFileOf(path, NSArrayC);
    if (!contents) return nil;
    id a = ort::send<id>(cls, ORT_SEL("alloc"));
    return ns::autorelease(ort::send<id>(a, ORT_SEL("initWithArray:"), contents.get()));
}
id arrayInitWithContentsOfFile(id self, SEL, id path) {
    ns::Ref contents = readFileOf(path, NSArrayC);
    if (!contents) {
        ns::release(self);
        return nil;
    }
    return ort::send<id>(self, ORT_SEL("initWithArray:"), contents.get());
}
BOOL writeToFile(id self, SEL, id path, BOOL atomically) {
    if (!ns::isString(path)) return NO;
    std::string text;
    // Starts at nesting level 0; the newline added below ends the file's last line.
    describe(self, text, 0);
    text.push_back('\n');
    return ort::send<BOOL>(ns::data(text.data(), text.size()), ORT_SEL("writeToFile:atomically:"), path, atomically);
}

}  // namespace

void registerPropertyList() {
    // Categories add to classes that exist, so the string, dictionary and array classes must be
    // registered before this runs.
    ort::CategoryBuilder("PropertyList", NSStringC).method("propertyList", propertyList).build();
    ort::CategoryBuilder("PropertyList", NSDictionaryC)
        .classMethod("dictionaryWithContentsOfFile:", dictionaryWithContentsOfFile_)
        .method("initWithContentsOfFile:", dictionaryInitWithContentsOfFile)
        .method("writeToFile:atomically:", writeToFile)
        .build();
    ort::CategoryBuilder("PropertyList", NSArrayC)
        .classMethod("arrayWithContentsOfFile:", arrayWithContentsOfFile_)
        .method("initWithContentsOfFile:", arrayInitWithContentsOfFile)
        .method("writeToFile:atomically:", writeToFile)
        .build();
}

}  // namespace nsi

namespace ns {

id propertyList(std::string_view text) {
    ns::Ref value;
    std::string reason;
    // The reason goes through "%s" because it can quote a character of the text, and a percent
    // sign there would be read as a format.
    if (!nsi::parse(text, value, reason)) nsi::raiseName(NSParseErrorException, "%s", reason.c_str());
    // The extra retain is needed because value lets go of its own reference on return. A text
    // without any value gives nil and no exception.
    return autorelease(retain(value.get()));
}

id parsePropertyList(std::string_view text, std::string *error) {
    ns::Ref value;
    std::string reason;
    bool ok = nsi::parse(text, value, reason);
    // Emptied on success, so a caller can tell a text without a value from a failed parse, both of
    // which return nil.
    if (error) *error = ok ? std::string() : reason;
    return ok ? autorelease(retain(value.get())) : nil;
}

std::string propertyListText(id obj) {
    std::string out;
    // A string at the top goes to appendPlistString, everything else to describe. No newline is
    // added, unlike in writeToFile.
    if (isString(obj))
        nsi::appendPlistString(nsi::bytesOf(obj), out);
    else
        nsi::describe(obj, out, 0);
    return out;
}

}  // namespace ns
