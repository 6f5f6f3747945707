// libFuzzer target for the configuration reader: any bytes must give either a structure with
// no syntax error met, or nil with at least one message, without reading past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "PlainBuilder.h"
#include "ReaderCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    {
        plain::Builder b;
        portcull::reader::Parser<plain::Builder> parser(b);
        ParseCursor c{text, text, text + size};
        plain::Value v = parser.dictionary(&c);
        if (c.pos < c.start || c.pos > c.end) std::abort();
        if (v && parser.failures() != 0) std::abort();
        if (!v && b.messages.empty()) std::abort();
        if (v) (void)plain::render(v);
    }
    {
        plain::Builder b;
        portcull::reader::Parser<plain::Builder> parser(b);
        ParseCursor c{text, text, text + size};
        (void)parser.token(&c);
        if (c.pos < c.start || c.pos > c.end) std::abort();
    }
    return 0;
}
