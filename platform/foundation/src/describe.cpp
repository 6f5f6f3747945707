// Descriptions of collections in the property-list text form: ( a, b ), { key = value; },
// data as <hex>, strings bare when they are a plain word, else quoted with backslash escapes.
// The property-list parser reads every such text back (see NSPropertyList.h).
#include "internal.h"
#include "plist.h"
#include "table.h"

namespace nsi {

namespace {

bool isBareWord(std::string_view t) {
    if (t.empty()) return false;
    // the reader ends a word where a comment starts
    if (t.find("//") != std::string_view::npos) return false;
    for (char c : t)
        if (!isPlistWordChar(c)) return false;
    return true;
}

}  // namespace

void appendPlistString(std::string_view t, std::string &out) {
    if (isBareWord(t)) {
        out.append(t);
        return;
    }
    out.push_back('"');
    for (char c : t) {
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\t': out.append("\\t"); break;
        case '\r': out.append("\\r"); break;
        default:
            if ((c >= 0 && c < 0x20) || c == 0x7f) {
                // other control characters as three octal digits
                unsigned char u = static_cast<unsigned char>(c);
                out.push_back('\\');
                out.push_back(static_cast<char>('0' + (u >> 6)));
                out.push_back(static_cast<char>('0' + ((u >> 3) & 7)));
                out.push_back(static_cast<char>('0' + (u & 7)));
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void describe(id obj, std::string &out, int depth) {
    if (!obj) {
        out.append("(null)");
        return;
    }
    bool collection = ns::isKindOf(obj, NSArrayC) || ns::isKindOf(obj, NSDictionaryC) || ns::isKindOf(obj, NSSetC);
    if (collection && depth >= kPlistMaxDepth) {
        // as deep as the parser reads; deeper (a collection inside itself) is cut off
        out.append("...");
        return;
    }
    if (isStringFast(obj)) {
        appendPlistString(bytesOf(obj), out);
    } else if (ns::isKindOf(obj, NSArrayC)) {
        auto *a = as<ArrayObj>(obj);
        out.push_back('(');
        for (NSUInteger i = 0; i < a->count; i++) {
            out.append(i ? ", " : "");
            describe(a->items[i], out, depth + 1);
        }
        out.push_back(')');
    } else if (ns::isKindOf(obj, NSDictionaryC)) {
        out.append("{");
        as<DictObj>(obj)->table->forEach([&](const ObjectTable::Entry &e) {
            out.push_back(' ');
            describe(e.key, out, depth + 1);
            out.append(" = ");
            describe(e.value, out, depth + 1);
            out.push_back(';');
        });
        out.append(" }");
    } else if (ns::isKindOf(obj, NSSetC)) {
        out.append("(");
        bool first = true;
        as<SetObj>(obj)->table->forEach([&](const ObjectTable::Entry &e) {
            out.append(first ? "" : ", ");
            first = false;
            describe(e.key, out, depth + 1);
        });
        out.push_back(')');
    } else if (ns::isKindOf(obj, NSDataC)) {
        out.append(ns::string(ort::send<id>(obj, ORT_SEL("description"))));  // <hex>
    } else {
        // any other object by its description as it stands (not part of a property list)
        out.append(ns::string(ort::send<id>(obj, ORT_SEL("description"))));
    }
}

}  // namespace nsi
