// The core's pass over one type encoding: the runtime's walk, with illegal characters reported
// through the error log; skipping types, member names, offsets and arguments of method encodings.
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

using namespace ostrel::typespec;

extern "C" {

const char *QFTypeSpec_SkipStructElementName(const char *type) noexcept { return skipQuoted(type); }

const char *QFTypeSpec_SkipTypeSpec(const char *type) noexcept { return walkType(type, kReportSkip).end; }

// The same signs that the frame walk reads, so counting and walking agree.
const char *QFTypeSpec_SkipOffset(const char *text) noexcept { return ort::skipOffset(text); }

const char *QFTypeSpec_SkipArgument(const char *text) noexcept {
    return QFTypeSpec_SkipOffset(QFTypeSpec_SkipTypeSpec(text));
}

}  // extern "C"
