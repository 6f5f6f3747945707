// The core's pass over one type encoding: the runtime's walk, with illegal characters reported
// through the error log.
#include "DirtyPriv.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTypeSpec.h"

namespace ostrel::typespec {

namespace {

struct Reporting {
    static constexpr bool kFfi = false;
    unsigned report;

    void illegal(char c, bool sizeNeeded) const {
        if (c && (report & kReportSkip)) QFOstrelLogError("Ostrel: (skip) illegal type: %c\n", c);
        if (sizeNeeded && (report & kReportSize)) QFOstrelLogError("Ostrel: (size) illegal type: %c\n", c);
    }
};

}  // namespace

TypeInfo walkType(const char *text, unsigned report) {
    if (!report) return ort::typeInfo(text);
    Reporting options{report};
    return ort::walkType(text, options);
}

long long argumentSlot(const char *type) {
    Reporting options{kReportSize};
    return ort::argumentSlot(type, options);
}

}  // namespace ostrel::typespec
