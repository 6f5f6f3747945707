// Validity, alignment and size of a type encoding.
#include "DirtyPriv.h"
#include "ostrel/QFTypeSpec.h"

using namespace ostrel::typespec;

extern "C" {

// An encoding can be valid yet incomplete, so both flags are required.
char QFTypeSpec_IsValidCType(const char *type) noexcept {
    const TypeInfo info = walkType(type, 0);
    return info.valid && info.complete;
}

int QFTypeSpec_AlignOfType(const char *type) noexcept { return static_cast<int>(walkType(type, 0).align); }

int QFTypeSpec_SizeOfType(const char *type) noexcept {
    return static_cast<int>(walkType(type, kReportSize).size);
}

// Pads the size to the type's own alignment: size 5 with alignment 4 gives 8.
int QFTypeSpec_AlignedSizeOfType(const char *type) noexcept {
    const TypeInfo info = walkType(type, kReportSize);
    return static_cast<int>(roundUp(info.size, info.align));
}

// Rounds to 8 bytes whatever the type's alignment: 1 becomes 8, 12 becomes 16.
int QFTypeSpec_WordSizeOfType(const char *type) noexcept {
    return static_cast<int>(roundUp(walkType(type, kReportSize).size, 8));
}

}  // extern "C"
