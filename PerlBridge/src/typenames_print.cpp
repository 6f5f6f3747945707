// Type encodings to C declarations: qualifier words, and the encodings that no row of the Perl
// C type table names. Structures print one member per line, indented two blanks per nesting
// level; printed names normalise back to the same encodings.
#include <algorithm>
#include <cstring>
#include <string>

#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "quillet/typenames.h"
#include "typenames_priv.h"

namespace {

using quillet::typenames::answerInto;
using quillet::typenames::Failure;

// The nesting depth of the structure being printed, back to its value at entry whatever the
// way out (a failed member included).
thread_local int depth = 0;
// The depth is kept outside the calls because a nested structure is reached through the table,
// which has no argument to carry an indentation.
struct DepthLevel {
    int saved;
    DepthLevel() : saved(depth) { depth++; }
    ~DepthLevel() { depth = saved; }
};

// The direction words exclude one another, and inout is compared with its full mask before the
// single directions are tried. Each word ends in a blank, so a type can follow directly.
std::string qualifierWords(int flags) {
    std::string s;
    if (flags & QFTypeSpec_Const) s += "const ";
    if (flags & QFTypeSpec_Bycopy) s += "bycopy ";
    if (flags & QFTypeSpec_Byref) s += "byref ";
    if ((flags & QFTypeSpec_InOut) == QFTypeSpec_InOut)
        s += "inout ";
    else if (flags & QFTypeSpec_In)
        s += "in ";
    else if (flags & QFTypeSpec_Out)
        s += "out ";
    return s;
}

// Sees leading words only. Such a pointee or element needs parentheses: in "const int *" the
// parser gives const to the pointer, in "(const int) *" to the int.
bool hasQualifierWords(const std::string &name) {
    int flags = 0;
    QuilletPriv_ParseQualifiers(name.c_str(), &flags, nullptr);
    return flags != 0;
}

std::string name(QFOstrelCTypeTable *table, const std::string &encoding, const char *suffix) {
    ostrel::DString d;
    const int failed = QFOstrel_T2N(table, encoding.c_str(), d);
    std::string s = d.str();
    // too deep is said once, not once per level it passes
    if (failed) throw Failure{s == quillet::typenames::kTooDeep ? s : s + suffix};
    return s;
}

// One complete type from the text, which may go on after it.
std::string oneType(const char *type) { return std::string(type, QFTypeSpec_SkipTypeSpec(type)); }

// With "i" printed as int, {p="a"ii} becomes "struct p {", the lines "int a;" and "int _;"
// indented by two blanks, and "}".
std::string printStruct(QFOstrelCTypeTable *table, const char *type, int flags) {
    const char *end = QFTypeSpec_SkipTypeSpec(type);
    // From here end marks the end of the members; an encoding that lacks its closing brace is read
    // to where the skip stopped.
    if (end > type && end[-1] == '}') end--;
    const char *p = type + 1;
    while (p < end && *p != '=') p++;
    const std::string tag(type + 1, p);
    const char *members = p < end ? p + 1 : end;
    std::string out = qualifierWords(flags) + "struct ";
    const bool hasMembers = members < end;
    if (!tag.empty() && tag != "?") out += tag + (hasMembers ? " " : "");
    // Without members the declaration stops at the tag, and the return comes before DepthLevel so
    // that the indentation is not touched.
    if (!hasMembers) return out;
    DepthLevel level;
    out += "{\n";
    for (const char *m = members; m < end && *m;) {
        const char *memberType = QFTypeSpec_SkipStructElementName(m);
        const char *next = QFTypeSpec_SkipTypeSpec(memberType);
        // A type of no length would leave m where it is and the loop would not end.
        if (next == memberType) break;
        out.append(2 * depth, ' ');
        out += name(table, std::string(memberType, next), " (while unparsing struct)");
        // A quoted name puts memberType past its closing quote, so the name lies between m + 1 and
        // memberType - 1; without one memberType equals m.
        if (memberType > m + 1)
            out += " " + std::string(m + 1, memberType - 1) + ";\n";
        else
            out += " _;\n";
        m = next;
    }
    // The closing brace lines up with the parent's members: at depth 2 members have four blanks
    // and the brace two.
    out.append(2 * (depth - 1), ' ');
    return out + "}";
}

// Qualifiers in the encoding are skipped, not printed; the words come from flags.
std::string unparse(QFOstrelCTypeTable *table, const char *encoding, int flags) {
    const quillet::typenames::NestingLevel level;
    const char *type = QFTypeSpec_SkipTypeQualifiers(encoding);
    switch (*type) {
    case '@': {
        // A plain "@" or an empty quoted name is "id"; @"<P>" prints as "id <P>" and @"NSString"
        // as "NSString *".
        if (type[1] != '"' || type[2] == '"') return "id";
        const char *close = std::strchr(type + 2, '"');
        const std::string quoted = close ? std::string(type + 2, close) : std::string(type + 2);
        if (quoted[0] == '<') return "id " + quoted;
        return quoted + " *";
    }
    case '^': {
        const std::string pointee = name(table, oneType(type + 1), " (pointer)");
        if (hasQualifierWords(pointee)) return qualifierWords(flags) + "(" + pointee + ") *";
        return qualifierWords(flags) + pointee + " *";
    }
    case '[': {
        const char *p = type + 1;
        if (*p == '+') p++;
        const bool negative = *p == '-';
        if (negative) p++;
        long count = 0;
        while (*p >= '0' && *p <= '9') count = std::min(count * 10 + (*p++ - '0'), 0x7fffffffL);
        if (negative) count = -count;
        // The size goes after the whole element, as the parser expects: [4^i] prints as "int *
        // [4]" when i is int.
        const std::string element = name(table, oneType(p), " (array)");
        const std::string size = " [" + std::to_string(count) + "]";
        if (hasQualifierWords(element)) return qualifierWords(flags) + "(" + element + ")" + size;
        return qualifierWords(flags) + element + size;
    }
    case '{': return printStruct(table, type, flags);
    default: throw Failure{"illegal ctype \"" + std::string(encoding) + "\""};
    }
}

}  // namespace

extern "C" {

// A null entry prints the qualifier words alone. Exceptions are caught here because the function
// is noexcept, and one that got out would end the program.
int QuilletPriv_UnParseQualifiers(QFOstrelCType *entry, int flags, Tcl_DString *out) noexcept {
    try {
        std::string words = qualifierWords(flags);
        if (entry) words += entry->name;
        QFTcl_DStringApp(out, words.c_str(), nullptr);
    } catch (...) {
        QFTcl_DStringApp(out, "out of memory", nullptr);
        return 1;
    }
    return 0;
}

int QuilletPriv_UnParseType(QFOstrelCTypeTable *table, const char *encoding, int flags, Tcl_DString *out) noexcept {
    return answerInto(out, [&] { return unparse(table, encoding ? encoding : "", flags); });
}

}  // extern "C"
