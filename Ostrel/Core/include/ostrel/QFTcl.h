// Text helpers on Tcl dynamic strings and white-space lists.
#pragma once

#include <string>
#include <string_view>

#include <tcl.h>

extern "C" {

// Appends each text in order up to the terminating NULL; nothing for a NULL string.
// Answers the string. This is how every fallible routine reports its message.
Tcl_DString *QFTcl_DStringApp(Tcl_DString *string, ...) noexcept __attribute__((sentinel));

// Splits a list at white space (no quoting of any kind). Answers 0 with *count and *vector
// set (the vector ends with NULL; one free() releases it all), 1 on failure.
int QFTcl_SplitList(const char *list, int *count, char ***vector) noexcept;

}  // extern "C"

namespace ostrel {

// A Tcl dynamic string that frees itself: the one way C++ code here holds a Tcl_DString.
class DString {
public:
    DString() noexcept { Tcl_DStringInit(&s_); }
    explicit DString(const char *start) noexcept : DString() { Tcl_DStringAppend(&s_, start, -1); }
    ~DString() { Tcl_DStringFree(&s_); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;

    Tcl_DString *get() noexcept { return &s_; }
    operator Tcl_DString *() noexcept { return &s_; }
    const char *text() const noexcept { return Tcl_DStringValue(&s_); }
    int length() const noexcept { return Tcl_DStringLength(&s_); }
    bool empty() const noexcept { return Tcl_DStringLength(&s_) == 0; }
    std::string_view view() const noexcept { return {text(), static_cast<size_t>(length())}; }
    std::string str() const { return std::string(view()); }
    void clear() noexcept { Tcl_DStringSetLength(&s_, 0); }

private:
    Tcl_DString s_;
};

}  // namespace ostrel
