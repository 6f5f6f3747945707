// Text helpers on Tcl dynamic strings: appending texts to a caller's dynamic string (the
// error-text convention), and splitting a text into words at white space, into one malloc'd
// block: the vector of word pointers (NULL-terminated) followed by the words themselves.
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ostrel/QFTcl.h"

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

extern "C" int QFTcl_SplitList(const char *list, int *count, char ***vector) noexcept {
    size_t length = std::strlen(list);
    size_t slots = 2;
    for (const char *p = list; *p; p++)
        if (isSpace(*p)) slots++;

    // Words are separated by white space, so there are at most slots - 1 of them.
    auto *block = static_cast<char **>(std::malloc(slots * sizeof(char *) + length + 1));
    if (!block) return 1;
    char *text = reinterpret_cast<char *>(block + slots);
    size_t words = 0;
    const char *p = list;
    for (;;) {
        while (isSpace(*p)) p++;
        const char *start = p;
        while (*p && !isSpace(*p)) p++;
        size_t size = static_cast<size_t>(p - start);
        if (size == 0) break;
        if (words + 1 >= slots) {
            std::free(block);
            return 1;
        }
        std::memcpy(text, start, size);
        text[size] = 0;
        block[words++] = text;
        text += size + 1;
    }
    block[words] = nullptr;
    *count = static_cast<int>(words);
    *vector = block;
    return 0;
}

extern "C" Tcl_DString *QFTcl_DStringApp(Tcl_DString *string, ...) noexcept {
    if (!string) return string;
    va_list args;
    va_start(args, string);
    while (const char *text = va_arg(args, const char *)) Tcl_DStringAppend(string, text, -1);
    va_end(args);
    return string;
}
