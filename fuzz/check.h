// The fuzzers' property check: a property that does not hold names itself and where it is
// checked on standard error, then aborts (libFuzzer keeps the input that did it).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void failed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) ((condition) ? void(0) : fuzz::failed(#condition, __FILE__, __LINE__))
