// C declarations to type encodings: the text is normalised (comments and white space
// dropped, one blank between tokens, "{ " opening a nested level) and then named through the
// Perl C type table.
#include <algorithm>
#include <string>
#include <vector>

#include "ostrel/QFTcl.h"
#include "quillet/ctype.h"
#include "quillet/typenames.h"
#include "typenames_priv.h"

namespace {

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@';
}

// Skips white space and comments ("#" or "//" to the end of the line, "/* ... */").
const char *skipBlank(const char *p) {
    for (;;) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
            p++;
        } else if (*p == '#' || (p[0] == '/' && p[1] == '/')) {
            while (*p && *p != '\n') p++;
        } else if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/')) p++;
            if (*p) p += 2;
        } else {
            return p;
        }
    }
}

// False for an opening brace that is never closed.
bool normalise(const char *p, std::string &out) {
    int depth = 0;
    bool first = true;  // the next token is the first of its level
    for (p = skipBlank(p); *p; p = skipBlank(p)) {
        if (!first) out += ' ';
        if (*p == '{') {
            out += "{ ";
            depth++;
            first = true;
            p++;
            continue;
        }
        first = false;
        if (*p == '}') {
            out += '}';
            if (depth == 0) return true;  // the rest of the text is dropped
            depth--;
            p++;
            continue;
        }
        if (isWordChar(*p)) {
            while (isWordChar(*p)) out += *p++;
        } else {
            out += *p++;
        }
    }
    return depth == 0;
}

// An upper bound of how deep the parser will nest for a normalised declaration, found in one
// pass, so that a declaration too deep is refused before the parse starts. Each level of the
// parse takes off a "*" or a bracketed group of its own level, or goes into a group (a
// structure's members one after another, each from the same level): a level's depth is at
// most its stars and groups plus the deepest group inside.
long nestingBound(const std::string &text) {
    struct Level {
        char closer;
        long chain = 0;     // stars and groups of the current member
        long inside = 0;    // the deepest group of the current member
        long members = 0;   // the deepest member finished
        long bound() const { return std::max(members, chain + inside); }
    };
    std::vector<Level> levels{Level{0}};
    auto close = [&levels] {
        const long inner = levels.back().bound();
        levels.pop_back();
        levels.back().chain++;
        levels.back().inside = std::max(levels.back().inside, inner);
    };
    for (char c : text) {
        Level &top = levels.back();
        switch (c) {
        case '*': top.chain++; break;
        case ';':
            top.members = top.bound();
            top.chain = top.inside = 0;
            break;
        case '(': levels.push_back(Level{')'}); break;
        case '[': levels.push_back(Level{']'}); break;
        case '{': levels.push_back(Level{'}'}); break;
        case '<': levels.push_back(Level{'>'}); break;
        case ')': case ']': case '}': case '>':
            if (levels.size() > 1 && top.closer == c) close();
            break;
        default: break;
        }
    }
    while (levels.size() > 1) close();
    return levels.back().bound();
}

}  // namespace

extern "C" int QuilletPriv_EncodeType(const char *declaration, Tcl_DString *out) noexcept {
    if (!declaration) declaration = "";
    try {
        std::string text;
        if (!normalise(declaration, text)) {
            QFTcl_DStringApp(out, "error parsing type \"", declaration, "\"", nullptr);
            return 1;
        }
        if (!QuilletPriv_CTypeTable) {
            QFTcl_DStringApp(out, "cannot convert itype name", nullptr);
            return 1;
        }
        if (nestingBound(text) >= quillet::typenames::kNestingLimit) {
            QFTcl_DStringApp(out, quillet::typenames::kTooDeep, nullptr);
            return 1;
        }
        return QFOstrel_N2T(QuilletPriv_CTypeTable, text.c_str(), out);
    } catch (...) {
        QFTcl_DStringApp(out, "out of memory", nullptr);
        return 1;
    }
}
