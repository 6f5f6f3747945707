// Page templates: HTML with a few dynamic elements bound to keys of the component.
//
// A dynamic element is written %[kind arguments] and, when it has a body, closed with %[end]
// (optionally %[end kind]). %%[ writes a literal "%[". Keys are names or dotted paths
// (credentials.User). Extra HTML attributes may follow as name="value".
//
//   %[show KEY]                 the value's text, HTML-escaped
//   %[show KEY raw]             the value's text as it is
//   %[if KEY] .. %[else] .. %[end]       shown when the value is true (%[if not KEY] inverts);
//                               a controller answering -valueIsTrue: decides what is true
//   %[each LIST as ITEM] .. %[end]       the body once per element of LIST, with ITEM set
//   %[each LIST as ITEM at INDEX] .. %[end]     INDEX is set to 0, 1, ...
//   %[link ACTION] .. %[end]    a hyperlink that runs ACTION
//   %[form] .. %[end]           a form posting to its page; %[form ACTION] runs ACTION when
//                               no button was pressed
//   %[field KEY]                a text field showing and setting KEY
//   %[secret KEY]               a password field setting KEY (never shows the value)
//   %[button ACTION "Label"]    a submit button that runs ACTION
//
// Every dynamic element gets a number in document order; inside repetitions the iteration
// indexes are appended ("7.2", "7.2.0"). These ids name form fields and end action URLs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::tmpl {

// Elements with a body (if, each, link, form) nest at most this deep; a deeper one is a parse
// error.
constexpr int kMaxNesting = 200;

enum class Kind { Text, Show, If, Each, Link, Form, Field, Secret, Button };

struct Key {
    std::string path;                // as written: "credentials.User"
    std::vector<std::string> parts;  // {"credentials", "User"}
    int index = -1;                  // 0 .. Template::keyCount - 1, for per-key data kept elsewhere
    bool empty() const { return parts.empty(); }
};

struct Node {
    Kind kind = Kind::Text;
    std::string text;        // Text: the HTML; Button: the label
    Key key;                 // Show, If, Each, Field, Secret: the value; Link, Form, Button: the action
    Key itemKey, indexKey;   // Each
    bool raw = false;        // Show without escaping
    bool negate = false;     // If not
    int id = -1;             // element number; -1 for text
    int lastId = -1;         // highest element number in this subtree (id itself when a leaf)
    std::string attributes;  // extra attributes, escaped, each with a leading blank
    std::vector<Node> children;
    std::vector<Node> elseChildren;  // If
};

struct Template {
    std::vector<Node> nodes;
    int elementCount = 0;
    int keyCount = 0;
};

// Calls f(key) for every key of the template (each exactly once).
template <class F>
void forEachKey(const std::vector<Node> &nodes, F &&f) {
    for (const Node &n : nodes) {
        if (n.kind == Kind::Text) continue;
        if (!n.key.empty()) f(n.key);
        if (!n.itemKey.empty()) f(n.itemKey);
        if (!n.indexKey.empty()) f(n.indexKey);
        forEachKey(n.children, f);
        forEachKey(n.elseChildren, f);
    }
}

// Calls f(key) for every key the template sets: those of fields and secret fields, and the
// item and index keys of repetitions.
template <class F>
void forEachStoredKey(const std::vector<Node> &nodes, F &&f) {
    for (const Node &n : nodes) {
        if (n.kind == Kind::Field || n.kind == Kind::Secret) f(n.key);
        if (!n.itemKey.empty()) f(n.itemKey);
        if (!n.indexKey.empty()) f(n.indexKey);
        forEachStoredKey(n.children, f);
        forEachStoredKey(n.elseChildren, f);
    }
}

// Parses a template. On error answers nullptr and sets *error to "line N: message".
std::unique_ptr<Template> parse(std::string_view source, std::string *error);

}  // namespace veltrane::tmpl
