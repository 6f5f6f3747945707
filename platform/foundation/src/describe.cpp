// Descriptions of collections in the property-list text form: ( a, b ), { key = value; },
// strings bare when they are a plain word, else quoted with \" \\ \n \t escapes.
#include "internal.h"
#include "table.h"

namespace nsi {

namespace {

bool isBareWord(std::string_view t) {
    if (t.empty()) return false;
    for (unsigned char c : t)
        if (!(std::isalnum(c) || c == '_' || c == '$' || c == '.' || c == '/' || c == '-' || c == ':'))
            return false;
    return true;
}

void quote(std::string_view t, std::string &out) {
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
        default: out.push_back(c);
        }
    }
    out.push_back('"');
}

}  // namespace

void describe(id obj, std::string &out, int depth) {
    if (!obj) {
        out.append("(null)");
        return;
    }
    if (depth > 100) {
        out.append("...");
        return;
    }
    if (isStringFast(obj)) {
        quote(bytesOf(obj), out);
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
    } else {
        out.append(ns::string(ort::send<id>(obj, ORT_SEL("description"))));
    }
}

}  // namespace nsi
