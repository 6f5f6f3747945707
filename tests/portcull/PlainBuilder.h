// A builder for the reader's grammar that makes plain C++ values, and a canonical text of them
// so that tables of cases can compare whole structures.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ParseScan.h"

namespace plain {

// Gives the reader's grammar a builder that produces ordinary C++ values, and turns such a value
// into one line of text for comparison. The builder's methods create shared nodes and fill
// containers in place, while log gathers the messages raised on the way. render then walks the
// finished tree recursively, with a null value shown as nil.
struct Node;
using Value = std::shared_ptr<Node>;
struct Data {
    std::vector<unsigned char> bytes;
};
struct Node {
    std::variant<std::string, Data, std::vector<Value>, std::map<std::string, Value>> v;
};

// {k=v;...} with keys in sorted order, (a,b), "text" with \" and \\ escaped, <hex>.
inline std::string render(const Value &value) {
    if (!value) return "nil";
    std::string out;
    if (auto *s = std::get_if<std::string>(&value->v)) {
        out = "\"";
        for (char ch : *s) {
            // A quote or backslash gets a backslash in front, so the text a"b is shown as "a\"b"
            // and cannot be mistaken for the end of the string.
            if (ch == '"' || ch == '\\') out.push_back('\\');
            out.push_back(ch);
        }
        out += "\"";
    } else if (auto *d = std::get_if<Data>(&value->v)) {
        out = "<";
        // Room for two digits and the terminator; the byte 10 becomes "0a".
        char hex[3];
        for (unsigned char b : d->bytes) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            out += hex;
        }
        out += ">";
    } else if (auto *a = std::get_if<std::vector<Value>>(&value->v)) {
        out = "(";
        for (std::size_t i = 0; i < a->size(); i++) out += (i ? "," : "") + render((*a)[i]);
        out += ")";
    } else {
        out = "{";
        // The map iterates in key order, so insertion order does not show: b set before a still
        // gives {a="1";b="2";}.
        for (auto &[k, v] : std::get<std::map<std::string, Value>>(value->v)) out += k + "=" + render(v) + ";";
        out += "}";
    }
    return out;
}

struct Builder {
    using Value = plain::Value;
    std::vector<std::string> messages;  // each format with its position report in place of %@
    // When false, log still computes the position report but stores nothing, so that work stays
    // part of the run.
    bool keepMessages = true;

    Value dictionary() { return std::make_shared<Node>(Node{std::map<std::string, Value>{}}); }
    // The key must be a string node and dict a dictionary node, or std::get throws. A repeated key
    // keeps the last value.
    void set(Value &dict, Value key, Value value) {
        std::get<std::map<std::string, Value>>(dict->v)[std::get<std::string>(key->v)] = value;
    }
    Value array() { return std::make_shared<Node>(Node{std::vector<Value>{}}); }
    void append(Value &list, Value element) { std::get<std::vector<Value>>(list->v).push_back(element); }
    Value string(const char *bytes, std::size_t n) { return std::make_shared<Node>(Node{std::string(bytes, n)}); }
    Value data(std::vector<unsigned char> &&bytes) { return std::make_shared<Node>(Node{Data{std::move(bytes)}}); }
    // The format must contain %@: the text before the mark, the report and the text after its two
    // characters are joined.
    void log(const char *format, const ParseCursor *at) {
        if (!keepMessages) {
            (void)portcull::reader::positionReport(at);
            return;
        }
        std::string f(format);
        std::size_t mark = f.find("%@");
        messages.push_back(f.substr(0, mark) + portcull::reader::positionReport(at) + f.substr(mark + 2));
    }
};

}  // namespace plain
