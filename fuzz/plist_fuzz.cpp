// libFuzzer target over the property-list reader. Any text must give a value, nil with an
// empty reason (nothing but white space and comments), or nil with "property list parse error
// at line L, column C: ..." (L and C within the text), never reading past the text (it is
// passed in a block of exactly its size). A value that is read writes back as text that reads
// again as an equal value and writes back as the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "foundation/Foundation.h"

namespace {

// Checks the place a parse error names: a line (LF, CR and CR LF each end one) and a column
// (in bytes, from 1) within it, or just past the text's end.
void checkPlace(std::string_view text, const std::string &error) {
    static const char kPrefix[] = "property list parse error at line ";
    FUZZ_CHECK(error.compare(0, sizeof kPrefix - 1, kPrefix) == 0);
    char *after = nullptr;
    const long line = std::strtol(error.c_str() + sizeof kPrefix - 1, &after, 10);
    FUZZ_CHECK(std::strncmp(after, ", column ", 9) == 0);
    const long column = std::strtol(after + 9, &after, 10);
    FUZZ_CHECK(std::strncmp(after, ": ", 2) == 0);
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (text[i] == '\n' || text[i] == '\r') starts.push_back(i + 1);
    }
    FUZZ_CHECK(line >= 1 && std::size_t(line) <= starts.size() && column >= 1);
    const std::size_t offset = starts[std::size_t(line) - 1] + std::size_t(column) - 1;
    FUZZ_CHECK(offset <= text.size() && (std::size_t(line) == starts.size() || offset < starts[std::size_t(line)]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ns::Pool pool;
    const std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), data, size);
    const std::string_view text(exact.get(), size);

    std::string error;
    const id value = ns::parsePropertyList(text, &error);
    if (!value) {
        if (!error.empty()) checkPlace(text, error);
        return 0;
    }
    FUZZ_CHECK(error.empty());
    const std::string written = ns::propertyListText(value);
    std::string again;
    const id reread = ns::parsePropertyList(written, &again);
    FUZZ_CHECK(reread != nil && again.empty());
    FUZZ_CHECK(ort::send<BOOL>(value, ORT_SEL("isEqual:"), reread));
    FUZZ_CHECK(ns::propertyListText(reread) == written);
    return 0;
}
