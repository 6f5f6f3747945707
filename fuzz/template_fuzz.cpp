// libFuzzer target over the page template parser. Any text must parse or fail with
// "line N: ..." (N within the text) without deep recursion (the parser bounds nesting; a
// stack overflow stops the run). A template that parses is written back as template text here,
// and that text must parse into the same tree: the same nodes, texts, keys, attributes,
// element numbers and key indexes. The tree itself keeps its promises: elements numbered in
// document order, each subtree's last number, nesting within the limit, each key index once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "veltrane/template.h"

namespace {

using veltrane::tmpl::Key;
using veltrane::tmpl::Kind;
using veltrane::tmpl::Node;
using veltrane::tmpl::Template;

// Template text that shows `text` as it is: "%[" written as "%%[".
void writeText(std::string &out, std::string_view text) {
    // Scans for each "%[" and copies what lies before it, so a%[b becomes a%%[b. Text that already
    // holds "%%[" becomes "%%%[", because its first percent sign is copied as plain text.
    for (std::size_t at = 0;;) {
        std::size_t mark = text.find("%[", at);
        // When no mark is left, mark is npos and mark - at is a huge count, which substr cuts down
        // to the rest of the text.
        out.append(text.substr(at, mark - at));
        if (mark == std::string_view::npos) return;
        out += "%%[";
        at = mark + 2;
    }
}

// Puts a backslash before quotes and backslashes only, so a"b is written as "a\"b"; other bytes,
// line breaks included, go out unchanged.
void writeQuoted(std::string &out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// The attributes as written in a directive, from their escaped form ` name="value"`...
void writeAttributes(std::string &out, std::string_view escaped) {
    // No reference here is the start of another, so the order of the table does not matter. The
    // last entry turns the reference for U+FFFD back into a NUL byte.
    static const struct {
        std::string_view reference;
        char c;
    } kReferences[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#xFFFD;", '\0'}};
    // Each turn takes one attribute off the front. For ` id="x"`, equals is 3, the value starts at
    // 5, close is 6, and 7 bytes are removed.
    while (!escaped.empty()) {
        FUZZ_CHECK(escaped[0] == ' ');
        const std::size_t equals = escaped.find("=\"");
        FUZZ_CHECK(equals != std::string_view::npos);
        const std::size_t close = escaped.find('"', equals + 2);
        FUZZ_CHECK(close != std::string_view::npos);
        std::string_view value = escaped.substr(equals + 2, close - equals - 2);
        std::string plain;
        // Decodes in one pass from left to right, so "&amp;lt;" gives the text "&lt;" and is not
        // decoded a second time into "<".
        while (!value.empty()) {
            bool matched = false;
            for (const auto &r : kReferences) {
                if (value.substr(0, r.reference.size()) == r.reference) {
                    plain += r.c;
                    value.remove_prefix(r.reference.size());
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                // A byte that starts no known reference must not be one that escaping replaces.
                // The double quote needs no test, since the value was cut at the first one.
                FUZZ_CHECK(value[0] != '&' && value[0] != '<' && value[0] != '>' && value[0] != '\'' && value[0] != '\0');
                plain += value[0];
                value.remove_prefix(1);
            }
        }
        out += ' ';
        out.append(escaped.substr(1, equals - 1));
        out += '=';
        writeQuoted(out, plain);
        escaped.remove_prefix(close + 1);
    }
}

void writeNodes(std::string &out, const std::vector<Node> &nodes);

void writeNode(std::string &out, const Node &n) {
    switch (n.kind) {
    case Kind::Text:
        writeText(out, n.text);
        return;
    case Kind::Show:
        out += "%[show " + n.key.path + (n.raw ? " raw]" : "]");
        return;
    case Kind::If:
        out += std::string("%[if ") + (n.negate ? "not " : "") + n.key.path + "]";
        writeNodes(out, n.children);
        // An empty else branch leaves no trace in the node, so it is left out; the written text
        // may therefore differ from the source while the trees still match.
        if (!n.elseChildren.empty()) {
            out += "%[else]";
            writeNodes(out, n.elseChildren);
        }
        out += "%[end]";
        return;
    case Kind::Each:
        out += "%[each " + n.key.path + " as " + n.itemKey.path;
        if (!n.indexKey.empty()) out += " at " + n.indexKey.path;
        out += "]";
        writeNodes(out, n.children);
        out += "%[end each]";
        return;
    case Kind::Link:
    case Kind::Form:
    case Kind::Field:
    case Kind::Secret: {
        static const char *const kWords[] = {"link", "form", "field", "secret"};
        // Relies on Link, Form, Field and Secret being consecutive in Kind, in the order of
        // kWords: Field is two past Link and picks "field". A kind added between them would shift
        // the words.
        out += std::string("%[") + kWords[int(n.kind) - int(Kind::Link)];
        if (!n.key.empty()) out += " " + n.key.path;
        writeAttributes(out, n.attributes);
        out += "]";
        // Only link and form enclose other nodes, so field and secret get no closing directive.
        if (n.kind == Kind::Link || n.kind == Kind::Form) {
            writeNodes(out, n.children);
            out += "%[end]";
        }
        return;
    }
    case Kind::Button:
        out += "%[button " + n.key.path + " ";
        writeQuoted(out, n.text);
        writeAttributes(out, n.attributes);
        out += "]";
        return;
    }
    // Every case above returns, so this is reached only by a kind the switch does not handle.
    std::abort();
}

void writeNodes(std::string &out, const std::vector<Node> &nodes) {
    for (const Node &n : nodes) writeNode(out, n);
}

// Comparing the index as well as the path shows that the second parse numbers the keys as the
// first did.
bool sameKey(const Key &a, const Key &b) { return a.path == b.path && a.parts == b.parts && a.index == b.index; }

bool sameNodes(const std::vector<Node> &a, const std::vector<Node> &b);

bool sameNode(const Node &a, const Node &b) {
    return a.kind == b.kind && a.text == b.text && sameKey(a.key, b.key) && sameKey(a.itemKey, b.itemKey) &&
           sameKey(a.indexKey, b.indexKey) && a.raw == b.raw && a.negate == b.negate && a.id == b.id &&
           a.lastId == b.lastId && a.attributes == b.attributes && sameNodes(a.children, b.children) &&
           sameNodes(a.elseChildren, b.elseChildren);
}

bool sameNodes(const std::vector<Node> &a, const std::vector<Node> &b) {
    // Must come before the loop, which indexes b by the size of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameNode(a[i], b[i])) return false;
    return true;
}

// Element numbers in document order from `next`; answers the next free one.
int checkNumbering(const std::vector<Node> &nodes, int next, int depth) {
    // Runs for both child lists of every element, even empty ones, so an element may sit no deeper
    // than kMaxNesting - 1, counting the top level as 0.
    FUZZ_CHECK(depth <= veltrane::tmpl::kMaxNesting);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node &n = nodes[i];
        if (n.kind == Kind::Text) {
            // Text takes no number. Two neighbouring text nodes would be written as one run of
            // text and could not come back as two.
            FUZZ_CHECK(n.id == -1 && !n.text.empty() && (i == 0 || nodes[i - 1].kind != Kind::Text));
            continue;
        }
        FUZZ_CHECK(n.id == next);
        // The inner call runs first, so children are numbered before else children. An if numbered
        // 0 with two plain children (1 and 2) and one else child (3) gives next = 4 and a lastId
        // of 3.
        next = checkNumbering(n.elseChildren, checkNumbering(n.children, next + 1, depth + 1), depth + 1);
        FUZZ_CHECK(n.lastId == next - 1);
    }
    return next;
}

void checkTree(const Template &t) {
    // Numbering starts at 0, so the next free number equals the count of elements.
    FUZZ_CHECK(checkNumbering(t.nodes, 0, 0) == t.elementCount);
    std::vector<int> seen(std::size_t(t.keyCount), 0);
    veltrane::tmpl::forEachKey(t.nodes, [&](const Key &k) {
        // The range test has to precede the count below, which uses the index to address seen.
        FUZZ_CHECK(k.index >= 0 && k.index < t.keyCount && !k.parts.empty());
        ++seen[std::size_t(k.index)];
    });
    // A count of 0 would be a gap in the indexes and 2 a duplicate.
    for (int s : seen) FUZZ_CHECK(s == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    std::string error;
    const std::unique_ptr<Template> t = veltrane::tmpl::parse(source, &error);
    if (!t) {
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
        const long line = std::strtol(error.c_str() + 5, nullptr, 10);
        FUZZ_CHECK(line >= 1 && line <= 1 + long(std::count(source.begin(), source.end(), '\n')));
        FUZZ_CHECK(error.find(": ") != std::string::npos);
        return 0;
    }
    checkTree(*t);
    std::string written;
    writeNodes(written, t->nodes);
    std::string again;
    const std::unique_ptr<Template> reparsed = veltrane::tmpl::parse(written, &again);
    FUZZ_CHECK(reparsed != nullptr);
    FUZZ_CHECK(reparsed->elementCount == t->elementCount && reparsed->keyCount == t->keyCount);
    // Trees are compared rather than texts, since different source spellings can give the same
    // tree.
    FUZZ_CHECK(sameNodes(reparsed->nodes, t->nodes));
    return 0;
}
