// The configuration reader's grammar, written once over a builder that makes the values, so
// that the same parser makes Foundation objects in the library and plain values in tests and
// in the fuzzer.
//
// A builder B provides:
//   using Value = ...;                       // default-constructed and false when no value
//   Value dictionary();                      // empty mutable dictionary
//   void set(Value &dict, Value key, Value value);
//   Value array();                           // empty mutable array
//   void append(Value &array, Value element);
//   Value string(const char *bytes, size_t n);   // bytes as they stand in the text
//   Value data(std::vector<unsigned char> &&bytes);
//   void log(const char *format, const ParseCursor *at);   // format holds one "%@"
// and may provide, to learn the line (from 1) where each entry begins:
//   bool wantsLines();                      // asked once per parse step
//   void noteKey(Value &dict, Value key, int line);
//   void noteElement(Value &array, int line);
//
// Every syntax error is logged once by the step that finds it; the enclosing steps then fail
// too and log their own messages. No step reads past the end of the text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ParseScan.h"

namespace portcull::reader {

inline constexpr int kMaxNesting = 256;

inline constexpr const char *kMissingOpenBrace = "Missing '{' at %@\n";
inline constexpr const char *kMissingCloseBrace = "Missing '}' at %@\n";
inline constexpr const char *kMissingEquals = "Missing '=' at %@\n";
inline constexpr const char *kMissingValue = "Missing value at %@\n";
inline constexpr const char *kMissingSemicolon = "Missing ';' at %@\n";
inline constexpr const char *kMissingOpenParen = "Missing '(' at %@\n";
inline constexpr const char *kMissingCloseParen = "Missing ')' at %@\n";
inline constexpr const char *kMissingValueAfterComma = "Missing value after ',' at %@\n";
inline constexpr const char *kMissingKey = "Missing key or '}' at %@\n";
inline constexpr const char *kNestedTooDeep = "Nesting deeper than 256 levels at %@\n";

template <class B>
class Parser {
public:
    using Value = typename B::Value;

    explicit Parser(B &builder) : b_(builder) {}

    // Any value, chosen by its first character after white space and a comment.
    Value token(ParseCursor *c) {
        skipWhiteSpaceAndComments(c);
        switch (peek(c)) {
        case '{': return dictionary(c);
        case '(': return array(c);
        case '<': return data(c);
        default: return quotedString(c);
        }
    }

    Value dictionary(ParseCursor *c) {
        skipWhiteSpaceAndComments(c);
        if (peek(c) != '{') return fail(kMissingOpenBrace, c);
        Nesting level(*this);
        if (!level.allowed) return fail(kNestedTooDeep, c);
        c->pos++;
        skipWhiteSpaceAndComments(c);
        Value dict = b_.dictionary();
        for (;;) {
            if (atEnd(c)) return fail(kMissingCloseBrace, c);
            const char *turnStart = c->pos;
            Value key = quotedString(c);
            if (key) {
                int keyLine = 0;
                if constexpr (kNotesLines)
                    if (b_.wantsLines()) keyLine = lineAt(c, turnStart);
                skipWhiteSpace(c);
                if (peek(c) != '=') return fail(kMissingEquals, c);
                c->pos++;
                Value value = token(c);
                if (!value) return fail(kMissingValue, c);
                skipWhiteSpace(c);
                if (peek(c) != ';') return fail(kMissingSemicolon, c);
                c->pos++;
                if constexpr (kNotesLines)
                    if (keyLine) b_.noteKey(dict, key, keyLine);
                b_.set(dict, key, value);
            }
            skipWhiteSpaceAndComments(c);
            if (peek(c) == '}') {
                c->pos++;
                return dict;
            }
            // A turn that neither read a key nor moved stands on a character that can begin
            // neither a key nor the end of the dictionary.
            if (!key && c->pos == turnStart) return fail(kMissingKey, c);
        }
    }

    Value array(ParseCursor *c) {
        skipWhiteSpaceAndComments(c);
        if (peek(c) != '(') return fail(kMissingOpenParen, c);
        Nesting level(*this);
        if (!level.allowed) return fail(kNestedTooDeep, c);
        c->pos++;
        skipWhiteSpaceAndComments(c);
        Value list = b_.array();
        unsigned failuresBefore = failures_;
        [[maybe_unused]] int elementLine = 0;
        [[maybe_unused]] bool lines = false;
        if constexpr (kNotesLines) lines = b_.wantsLines();
        if constexpr (kNotesLines)
            if (lines) elementLine = lineAt(c, c->pos);
        Value first = token(c);
        if (first) {
            if constexpr (kNotesLines)
                if (lines) b_.noteElement(list, elementLine);
            b_.append(list, first);
        } else if (failures_ != failuresBefore) {
            // The first element failed: its own message stands, and the array reports where
            // that element stopped instead of going on with a partial list.
            return fail(kMissingCloseParen, c);
        }
        skipWhiteSpace(c);
        while (peek(c) == ',') {
            c->pos++;
            skipWhiteSpaceAndComments(c);
            if constexpr (kNotesLines)
                if (lines) elementLine = lineAt(c, c->pos);
            Value element = token(c);
            if (!element) return fail(kMissingValueAfterComma, c);
            if constexpr (kNotesLines)
                if (lines) b_.noteElement(list, elementLine);
            b_.append(list, element);
            skipWhiteSpaceAndComments(c);
        }
        if (peek(c) != ')') return fail(kMissingCloseParen, c);
        c->pos++;
        return list;
    }

    // "<" hexadecimal digits in pairs, white space between pairs, ">". A digit without its
    // partner right after it is dropped. Fails without a message of its own.
    Value data(ParseCursor *c) {
        skipWhiteSpaceAndComments(c);
        if (peek(c) != '<') return failSilently();
        c->pos++;
        skipWhiteSpaceAndComments(c);
        std::vector<unsigned char> bytes;
        bytes.reserve(64);
        for (int ch = peek(c); ch >= 0 && ch != '>'; ch = peek(c)) {
            int high = hexValue(ch);
            if (high >= 0) {
                c->pos++;
                int low = hexValue(peek(c));
                if (low >= 0) {
                    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
                    c->pos++;
                }
            } else if (isWhite(ch)) {
                skipWhiteSpace(c);
            } else {
                break;
            }
        }
        if (peek(c) != '>') return failSilently();
        c->pos++;
        return b_.data(std::move(bytes));
    }

    // A string in double quotes, or an unquoted one when no double quote stands here. A
    // backslash takes the next character along; of the pairs, only backslash + double quote
    // is translated (to the double quote).
    Value quotedString(ParseCursor *c) {
        if (peek(c) != '"') return string(c);
        const char *body = c->pos + 1;
        ParseCursor scan = *c;
        scan.pos = body;
        std::size_t escapedQuotes = 0;
        for (;;) {
            int ch = peek(&scan);
            if (ch < 0) break;
            if (ch == '"') break;
            if (ch == '\\') {
                int next = peek(&scan, 1);
                if (next < 0) {
                    scan.pos++;
                    break;
                }
                if (next == '"') escapedQuotes++;
                scan.pos += 2;
            } else {
                scan.pos++;
            }
        }
        if (peek(&scan) != '"') {
            c->pos = scan.pos;
            moveToEnd(c);
            return failSilently();
        }
        std::size_t length = static_cast<std::size_t>(scan.pos - body);
        c->pos = scan.pos + 1;
        if (escapedQuotes == 0) return b_.string(body, length);
        std::string copy;
        copy.reserve(length - escapedQuotes);
        for (std::size_t i = 0; i < length; i++) {
            if (body[i] == '\\' && i + 1 < length) {
                if (body[i + 1] != '"') copy.push_back('\\');
                copy.push_back(body[++i]);
            } else {
                copy.push_back(body[i]);
            }
        }
        return b_.string(copy.data(), copy.size());
    }

    // The longest run of characters that are not delimiters; an empty run is no value.
    Value string(ParseCursor *c) {
        const char *from = c->pos;
        for (int ch = peek(c); ch >= 0 && !isDelimiter(ch); ch = peek(c)) c->pos++;
        if (c->pos == from) return Value{};
        return b_.string(from, static_cast<std::size_t>(c->pos - from));
    }

    // Syntax errors met so far (logged or not).
    unsigned failures() const { return failures_; }

private:
    static constexpr bool kNotesLines = requires(B &b, Value &v, Value k, int l) {
        b.wantsLines();
        b.noteKey(v, k, l);
        b.noteElement(v, l);
    };

    // The line of p, counted on from the last point asked for: entries are asked for in the
    // order of the text, so the whole text is counted once. A CR LF pair counts at its LF.
    int lineAt(const ParseCursor *c, const char *p) {
        if (!counted_ || counted_ < c->start || p < counted_) {
            counted_ = c->start;
            line_ = 1;
        }
        for (const char *q = counted_; q < p && q < c->end; q++) {
            if (*q == '\n' || (*q == '\r' && !(q + 1 < c->end && q[1] == '\n'))) line_++;
        }
        counted_ = p;
        return line_;
    }

    struct Nesting {
        Parser &p;
        bool allowed;
        explicit Nesting(Parser &parser) : p(parser), allowed(parser.depth_ < kMaxNesting) {
            p.depth_++;
        }
        ~Nesting() { p.depth_--; }
    };

    Value fail(const char *format, const ParseCursor *c) {
        failures_++;
        b_.log(format, c);
        return Value{};
    }
    Value failSilently() {
        failures_++;
        return Value{};
    }

    B &b_;
    const char *counted_ = nullptr;
    int line_ = 1;
    int depth_ = 0;
    unsigned failures_ = 0;
};

}  // namespace portcull::reader
