// Type names to encodings: qualifier words, and the declarations that no row of the Perl C type
// table names (pointers, arrays, groups, protocol-typed ids, structures). Names arrive
// normalised: tokens separated by one blank.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/QFOstrel.h"
#include "ostrel/QFProtocol.h"
#include "ostrel/QFTcl.h"
#include "ostrel/QFTypeSpec.h"
#include "quillet/typenames.h"
#include "runtime/runtime.h"
#include "typenames_priv.h"

namespace {

using quillet::typenames::answerInto;
using quillet::typenames::Failure;

bool endsWith(const std::string &s, const char *tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}
bool startsWith(const std::string &s, const char *head) { return s.compare(0, std::strlen(head), head) == 0; }

// With no control table the check counts as off, and class and protocol types are encoded as a
// plain "@" without their name.
bool typeCheck() { return QFOstrel_ControlBase && QFOstrel_ControlBase[QFOstrel_Ctl_runtime_type_check]; }

std::string qualifierChars(int flags) {
    ostrel::DString d;
    QFTypeSpec_Qualifiers(d, flags);
    return d.str();
}

// QFOstrel_N2T of a part of the name; throws its message on failure.
std::string encode(QFOstrelCTypeTable *table, const std::string &name, const char *suffix = "") {
    // A part goes back through the table rather than straight to parseType, so that a part with a
    // row of its own is encoded from that row. The suffix says where the part stood, and suffixes
    // pile up from the inside out: a bad pointee inside an array element ends in " (pointer)
    // (array)".
    ostrel::DString d;
    const int failed = QFOstrel_N2T(table, name.c_str(), d);
    std::string s = d.str();
    // too deep is said once, not once per level it passes
    if (failed) throw Failure{s == quillet::typenames::kTooDeep ? s : s + suffix};
    return s;
}

// From start, the position of terminator at the outermost level, skipping nested groups in
// (), [], {} and <>; the end of the text when it is not found. npos when the text at start is
// empty or a nested group is not closed.
size_t matchBracket(const std::string &s, size_t start, char terminator) {
    if (start >= s.size()) return std::string::npos;
    std::vector<char> open;
    for (size_t i = start; i < s.size(); i++) {
        const char c = s[i];
        // Tested before the bracket is sorted below, as the terminator is itself a closing bracket
        // in the calls here; inside an open group it closes that group instead.
        if (open.empty() && c == terminator) return i;
        switch (c) {
        case '(': open.push_back(')'); break;
        case '[': open.push_back(']'); break;
        case '{': open.push_back('}'); break;
        case '<': open.push_back('>'); break;
        case ')':
        case ']':
        case '}':
        case '>':
            // A closer of the wrong kind is passed over and its group stays open, so "( ]" ends as
            // npos.
            if (!open.empty() && open.back() == c) open.pop_back();
            break;
        default: break;
        }
    }
    // Callers have to refuse s.size() as well as npos, since it lies past the last character;
    // their test of close + 1 against the size covers both.
    return open.empty() ? s.size() : std::string::npos;
}

// Works on the last bracket pair; what stands before it is the element type. An array without a
// size becomes a pointer: "int [ ]" leaves "int [" here, and dropping two more characters gives
// "int".
std::string parseArray(QFOstrelCTypeTable *table, const std::string &name, int flags) {
    std::string rest = name.substr(0, name.size() - 2);  // without " ]"
    if (endsWith(rest, "[")) {
        if (rest.size() < 2) throw Failure{"illegal array"};
        return qualifierChars(flags) + "^" + encode(table, rest.substr(0, rest.size() - 2), " (array)");
    }
    // For "int [ 4 ]" rest is "int [ 4": blank is 5, count is "4", " [ " has to start at 3, and
    // the first 3 characters are the element.
    const size_t blank = rest.rfind(' ');
    const std::string count = blank == std::string::npos ? rest : rest.substr(blank + 1);
    for (char c : count)
        if (c < '0' || c > '9') throw Failure{"error parsing array size"};
    if (blank == std::string::npos || blank < 2 || rest.compare(blank - 2, 3, " [ ") != 0)
        throw Failure{"illegal array"};
    long n = 0;
    // Held at 2147483647 digit by digit, so a larger size is encoded as that value instead of
    // being refused.
    for (char c : count) n = std::min(n * 10 + (c - '0'), 0x7fffffffL);
    const std::string element = encode(table, rest.substr(0, blank - 2), " (array)");
    return qualifierChars(flags) + "[" + std::to_string(n) + element + "]";
}

// Members are separated by " ; " at the outermost level: a nested structure's members stay
// with it.
std::vector<std::string> splitMembers(const std::string &body) {
    std::vector<std::string> members;
    // An empty body gives no members rather than one empty member, which parseStruct would refuse;
    // "struct s { }" becomes "{s=}".
    if (body.empty()) return members;
    int nesting = 0;
    size_t start = 0;
    for (size_t i = 0; i < body.size(); i++) {
        const char c = body[i];
        if (c == '(' || c == '[' || c == '{' || c == '<') nesting++;
        if ((c == ')' || c == ']' || c == '}' || c == '>') && nesting > 0) nesting--;
        if (nesting == 0 && body.compare(i, 3, " ; ") == 0) {
            members.push_back(body.substr(start, i - start));
            start = i + 3;
            // Together with the loop's own step this lands on the first character of the next
            // member.
            i += 2;
        }
    }
    members.push_back(body.substr(start));
    return members;
}

// Builds "{tag=" and then, per member, its quoted name and its encoding. With "i" for int, "struct
// p { int a ; int _ ; }" gives {p="a"ii}; without a tag the "?" stays.
std::string parseStruct(QFOstrelCTypeTable *table, const std::string &name, int flags) {
    std::string rest = name.substr(7);  // after "struct "
    std::string tag = "?";
    if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const size_t blank = rest.find(' ');
        tag = rest.substr(0, blank);
        // A tag alone names a structure whose members are not given, and its encoding has no "=".
        if (blank == std::string::npos) return qualifierChars(flags) + "{" + tag + "}";
        rest = rest.substr(blank + 1);
    }
    if (rest.empty() || rest[0] != '{') throw Failure{"illegal structure"};
    const size_t close = matchBracket(rest, 1, '}');
    // The closing brace must be the last character. In "{ int a ; }" close is 10 and the body is
    // the 7 characters from 2; in "{ }" close is 2 and the body is empty.
    if (close == std::string::npos || close >= rest.size() || close + 1 != rest.size() || close < 2)
        throw Failure{"error parsing structure"};
    // Between "{ " and " }"; a trailing " ;" after the last member is C's own spelling.
    std::string body = close >= 3 ? rest.substr(2, close - 3) : std::string();
    // Left in place, the ";" would be taken as the last member's name, since splitMembers cuts at
    // " ; " with a blank on both sides.
    if (endsWith(body, " ;")) body.resize(body.size() - 2);
    std::string result = qualifierChars(flags) + "{" + tag + "=";
    for (const std::string &member : splitMembers(body)) {
        if (member.empty()) throw Failure{"error parsing structure"};
        const size_t blank = member.rfind(' ');
        const std::string memberName = blank == std::string::npos ? member : member.substr(blank + 1);
        const std::string memberType = blank == std::string::npos ? std::string() : member.substr(0, blank);
        const std::string encoding = encode(table, memberType, (" while parsing struct \"" + tag + "\"").c_str());
        // "_" stands for a member without a name, which is also how the printer writes one.
        if (memberName != "_") result += "\"" + memberName + "\"";
        result += encoding;
    }
    return result + "}";
}

// The end of the name is looked at first because a trailing "*" or "]" is the outermost part of
// the type: "struct p { int a ; } *" is a pointer, and parseStruct would refuse the text after its
// brace. The flags belong to this outermost type; qualifiers of an inner part are found when that
// part is encoded.
std::string parseType(QFOstrelCTypeTable *table, const std::string &name, int flags) {
    if (name.empty()) throw Failure{"NULL itype"};
    const quillet::typenames::NestingLevel level;
    if (name.size() > 2 && name.back() == '*') {
        const std::string pointee = name.substr(0, name.size() - 2);
        // A name the runtime knows as a class makes an object type, not a pointer to a structure;
        // other pointees go through the table.
        if (objc_lookUpClass(pointee.c_str()))
            return qualifierChars(flags) + (typeCheck() ? "@\"" + pointee + "\"" : std::string("@"));
        return qualifierChars(flags) + "^" + encode(table, pointee, " (pointer)");
    }
    if (name.size() > 4 && name.back() == ']') return parseArray(table, name, flags);
    if (name[0] == '(') {
        const size_t close = matchBracket(name, 1, ')');
        // The group must span the whole name and hold something: "( int )" has close at 6 and
        // yields the 3 characters from 2, while "( )" has close at 2 and fails.
        if (close == std::string::npos || close + 1 != name.size() || close < 3)
            throw Failure{"error parsing group"};
        return qualifierChars(flags) + encode(table, name.substr(2, close - 3));
    }
    if (startsWith(name, "id < ") && name.back() == '>' && name.size() > 7) {
        const std::string protocol = name.substr(5, name.size() - 7);
        // An unknown protocol falls through to the "illegal itype" message at the end.
        if (QFOstrel_LookupProtocol(Nil, protocol.c_str()))
            return typeCheck() ? "@\"<" + protocol + ">\"" : std::string("@");
    }
    if (startsWith(name, "struct ")) return parseStruct(table, name, flags);
    throw Failure{"illegal itype \"" + name + "\""};
}

struct Qualifier {
    const char *word;
    int flag;
};
// The blank is part of each word, so "in " does not match the start of "int" or "inout", and a
// qualifier with nothing after it is left as text.
constexpr Qualifier kQualifiers[] = {
    {"const ", QFTypeSpec_Const}, {"inout ", QFTypeSpec_InOut},  {"in ", QFTypeSpec_In},
    {"out ", QFTypeSpec_Out},     {"bycopy ", QFTypeSpec_Bycopy}, {"byref ", QFTypeSpec_Byref},
};

}  // namespace

extern "C" {

// Strips leading words in whatever order and number, passing over the table until a pass finds
// none: "in const int" loses "in " in the first pass and "const " in the second. Flags are added
// to the caller's value, which must therefore be set beforehand; flags and out may each be null.
int QuilletPriv_ParseQualifiers(const char *text, int *flags, Tcl_DString *out) noexcept {
    if (!text) text = "";
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const Qualifier &q : kQualifiers) {
            const size_t n = std::strlen(q.word);
            if (std::strncmp(text, q.word, n) == 0) {
                text += n;
                if (flags) *flags |= q.flag;
                stripped = true;
            }
        }
    }
    if (out) QFTcl_DStringApp(out, text, nullptr);
    return 0;
}

// A null name is treated as empty and fails with "NULL itype". The encoding is complete before it
// is appended, so a failure leaves no partial encoding in out.
int QuilletPriv_ParseType(QFOstrelCTypeTable *table, const char *name, int flags, Tcl_DString *out) noexcept {
    return answerInto(out, [&] { return parseType(table, name ? name : "", flags); });
}

}  // extern "C"
