// The format engine of Foundation: printf conversions, each formatted by the C library, plus
// %@ for an object's description. %n is read and ignored (it would write through an argument).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal.h"

namespace ns {

namespace {

// The format attribute makes the compiler check callers as it does for printf: argument 2 is the
// format, and the values start at 3.
void appendPrintf(std::string &out, const char *spec, ...) __attribute__((format(printf, 2, 3)));
void appendPrintf(std::string &out, const char *spec, ...) {
    char small[256];
    va_list ap;
    va_start(ap, spec);
    // vsnprintf answers the length of the whole text even when it had to cut it. A text of 255
    // bytes fits small together with its NUL; one of 256 does not and takes the second pass below.
    int n = std::vsnprintf(small, sizeof small, spec, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up ap, so the arguments must be started afresh before they are read
    // again.
    va_start(ap, spec);
    std::vsnprintf(big.data(), big.size(), spec, ap);
    va_end(ap);
    out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat"

// Walks fmt once, copying plain text and taking arguments strictly in the order the conversions
// name them. A type read wrongly here would shift every later argument, which is why each length
// has its own va_arg. A null fmt appends nothing.
void appendFormatV(std::string &out, const char *fmt, va_list apIn) {
    if (!fmt) return;
    // Held until the function returns, so a double prints as 1.5 even where the process's locale
    // uses a comma. The description sends below run under it too.
    nsi::CLocaleScope cLocale;
    va_list ap;
    va_copy(ap, apIn);
    const char *p = fmt;
    while (*p) {
        const char *pct = std::strchr(p, '%');
        if (!pct) {
            out.append(p);
            break;
        }
        out.append(p, static_cast<size_t>(pct - p));
        p = pct + 1;
        if (*p == '%') {
            out.push_back('%');
            p++;
            continue;
        }
        // %[flags][width][.precision][length]conversion, with * for width or precision
        std::string spec = "%";
        // Width and precision given as * come before the value in the argument list, so they are
        // taken now and passed on by emit. There can be at most two; for "%*.*f" they are star[0]
        // and star[1].
        int star[2];
        int stars = 0;
        while (*p && std::strchr("-+ #0'", *p)) spec.push_back(*p++);
        if (*p == '*') {
            star[stars++] = va_arg(ap, int);
            spec.push_back(*p++);
        } else {
            while (*p >= '0' && *p <= '9') spec.push_back(*p++);
        }
        if (*p == '.') {
            spec.push_back(*p++);
            if (*p == '*') {
                star[stars++] = va_arg(ap, int);
                spec.push_back(*p++);
            } else {
                while (*p >= '0' && *p <= '9') spec.push_back(*p++);
            }
        }
        // The length letters are kept out of spec, because emit adds the one that fits the type
        // actually read.
        enum { None, HH, H, L, LL, LD, Z, J, T } len = None;
        if (p[0] == 'h' && p[1] == 'h') { len = HH; p += 2; }
        else if (*p == 'h') { len = H; p++; }
        else if (p[0] == 'l' && p[1] == 'l') { len = LL; p += 2; }
        else if (*p == 'l') { len = L; p++; }
        else if (*p == 'q') { len = LL; p++; }
        else if (*p == 'L') { len = LD; p++; }
        else if (*p == 'z') { len = Z; p++; }
        else if (*p == 'j') { len = J; p++; }
        else if (*p == 't') { len = T; p++; }
        char conv = *p;
        // The format ended inside a conversion: "50%" gives "50" and then the percent sign held in
        // spec.
        if (!conv) {
            out.append(spec);
            break;
        }
        p++;
        // the C library formats one value with the flags, width and precision as written
        auto emit = [&](auto value, const char *lengthText) {
            std::string s = spec + lengthText + conv;
            if (stars == 2)
                appendPrintf(out, s.c_str(), star[0], star[1], value);
            else if (stars == 1)
                appendPrintf(out, s.c_str(), star[0], value);
            else
                appendPrintf(out, s.c_str(), value);
        };
        switch (conv) {
        case 'd':
        case 'i':
            switch (len) {
            case L: emit(va_arg(ap, long), "l"); break;
            case LL: emit(va_arg(ap, long long), "ll"); break;
            // A signed value as wide as size_t is read as ptrdiff_t, so the length text must be
            // "t" to match it.
            case Z: emit(va_arg(ap, ptrdiff_t), "t"); break;
            case J: emit(va_arg(ap, intmax_t), "j"); break;
            case T: emit(va_arg(ap, ptrdiff_t), "t"); break;
            // A char or short arrives promoted to int. Narrowing it here makes %hhd of 300 print
            // 44, and no length text is needed afterwards.
            case HH: emit(static_cast<int>(static_cast<signed char>(va_arg(ap, int))), ""); break;
            case H: emit(static_cast<int>(static_cast<short>(va_arg(ap, int))), ""); break;
            default: emit(va_arg(ap, int), ""); break;
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            switch (len) {
            case L: emit(va_arg(ap, unsigned long), "l"); break;
            case LL: emit(va_arg(ap, unsigned long long), "ll"); break;
            case Z: emit(va_arg(ap, size_t), "z"); break;
            case J: emit(va_arg(ap, uintmax_t), "j"); break;
            case T: emit(va_arg(ap, size_t), "z"); break;
            case HH: emit(static_cast<unsigned>(static_cast<unsigned char>(va_arg(ap, unsigned))), ""); break;
            case H: emit(static_cast<unsigned>(static_cast<unsigned short>(va_arg(ap, unsigned))), ""); break;
            default: emit(va_arg(ap, unsigned), ""); break;
            }
            break;
        case 'c': emit(va_arg(ap, int), ""); break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (len == LD)
                emit(va_arg(ap, long double), "L");
            else
                emit(va_arg(ap, double), "");
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            // A null string is replaced here, since the C library defines no result for it.
            emit(s ? s : "(null)", "");
            break;
        }
        case 'p': emit(va_arg(ap, void *), ""); break;
        case '@': {
            id obj = va_arg(ap, id);
            // emit holds conv by reference, so from here on it builds a %s with the flags, width
            // and precision written for %@.
            conv = 's';
            if (!obj) {
                emit("(null)", "");
                break;
            }
            // A string stands for itself and is sent nothing; other objects are asked for their
            // description, and nil from them prints as (null).
            id d = nsi::isStringFast(obj) ? obj : ort::send<id>(obj, ORT_SEL("description"));
            std::string_view text = d ? nsi::bytesOf(d) : std::string_view("(null)");
            if (spec == "%") {
                out.append(text);  // all bytes, embedded NULs included
            } else {
                // The C library needs a terminating NUL, which a string_view does not promise.
                // With a width or precision the text therefore ends at its first NUL, and "%.3@"
                // keeps three bytes.
                std::string copy(text);
                emit(copy.c_str(), "");
            }
            break;
        }
        case 'n':
            (void)va_arg(ap, void *);
            break;
        default:
            // not a conversion: keep the text as written
            out.append(spec);
            out.push_back(conv);
            break;
        }
    }
    va_end(ap);
}

#pragma GCC diagnostic pop

}  // namespace ns
