// Skipping types, member names, offsets and arguments of method encodings.
#include "DirtyPriv.h"
#include "ostrel/QFTypeSpec.h"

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
