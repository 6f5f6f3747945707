// libFuzzer target over every type-encoding and method-encoding routine that takes a text.
// Each text is copied into a heap block of exactly its length plus the NUL, so that
// AddressSanitizer stops on any read past the terminator. Invariants that must hold for any
// text abort the run when broken.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ostrel/QFMethod.h"
#include "ostrel/QFOstrel.h"
#include "ostrel/QFTypeSpec.h"
#include "runtime/ffisig.h"
#include "runtime/typewalk.h"

namespace {

void quietLog(const char *format, ...) {
    // Formatting is part of what runs in production: keep it, drop the text.
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
}

void check(bool condition) {
    if (!condition) std::abort();
}

std::unique_ptr<char[]> exact(const char *data, size_t size) {
    auto copy = std::make_unique<char[]>(size + 1);
    std::memcpy(copy.get(), data, size);
    copy[size] = 0;
    return copy;
}

void walkFrame(const char *types) {
    QFMethodDesc method = {nullptr, types, nullptr};
    QFMethod_GetNumberOfArguments(&method);
    QFMethod_GetSizeOfArguments(&method);
    char block[64];
    QFMethodArgFrame frame = {block, nullptr, {}};
    const char *cursor = nullptr;
    const char *end = types + std::strlen(types);
    int steps = 0;
    for (void *a = QFMethod_GetFirstArgument(&method, &frame, &cursor); a; a = QFMethod_GetNextArgument(&frame, &cursor)) {
        check(cursor >= types && cursor < end);
        check(++steps <= static_cast<int>(end - types));
    }
}

void oneText(const char *t) {
    const size_t length = std::strlen(t);
    const char *end = t + length;

    const char *afterQualifiers = QFTypeSpec_SkipTypeQualifiers(t);
    check(afterQualifiers >= t && afterQualifiers <= end);
    const int flags = QFTypeSpec_GetTypeQualifiers(t);
    check((flags & ~0x1f) == 0);
    QFTypeSpec_GetArgInOutType(t);
    Tcl_DString letters;
    Tcl_DStringInit(&letters);
    QFTypeSpec_Qualifiers(&letters, flags);
    Tcl_DStringFree(&letters);

    const char *afterName = QFTypeSpec_SkipStructElementName(t);
    check(afterName >= t && afterName <= end);
    const char *afterType = QFTypeSpec_SkipTypeSpec(t);
    check(afterType >= t && afterType <= end);
    const char *afterArgument = QFTypeSpec_SkipArgument(t);
    check(afterArgument >= afterType && afterArgument <= end);
    const char *afterOffset = QFTypeSpec_SkipOffset(t);
    check(afterOffset >= t && afterOffset <= end);

    const int size = QFTypeSpec_SizeOfType(t);
    const int align = QFTypeSpec_AlignOfType(t);
    const int aligned = QFTypeSpec_AlignedSizeOfType(t);
    const int word = QFTypeSpec_WordSizeOfType(t);
    check(size >= 0 && (align == 1 || align == 2 || align == 4 || align == 8));
    check(aligned >= size && aligned % align == 0 && word >= size && word % 8 == 0);
    if (QFTypeSpec_IsValidCType(t)) check(afterType > t);

    // The runtime's walk, which those routines answer from, and what is built from it.
    const ort::TypeInfo walked = ort::typeInfo(t);
    check(walked.end == afterType && walked.size == size && walked.align == align);
    check(walked.type == afterQualifiers || (walked.type == t && walked.end == t + length));
    const long long slot = ort::argumentSlot(t);
    check(slot % 8 == 0 && slot == ort::argumentSlot(walked));
    if (length < 48) {  // signatures are memoised for ever: keep them few
        if (const ort::Signature *sig = ort::signatureFor(t)) check(sig->argTypes.size() == sig->argSizes.size());
    }

    auto writable = exact(t, length);
    char *fixed = QFTypeSpec_FixTypeQualifiers(writable.get());
    check(fixed >= writable.get() && fixed <= writable.get() + (afterQualifiers - t));
    auto stripped = std::make_unique<char[]>(length + 1);
    QFTypeSpec_StripCTypeQuote(t, stripped.get());
    check(std::strlen(stripped.get()) <= length);

    QFOstrel_ArgcForMName(t);
    if (length < 48) QFTypeSpec_Str2SEL(t);  // selectors live for ever: keep them few

    walkFrame(t);
    if (const char *full = QFMethod_SignatureForString(t)) {
        walkFrame(full);
        // A built encoding builds into itself (a bit field's width runs into the offset
        // that follows it, so those are left out).
        if (!std::strchr(full, 'b')) {
            const char *again = QFMethod_SignatureForString(full);
            check(again && std::strcmp(again, full) == 0);
        }
        QFMethodDesc method = {nullptr, t, nullptr};
        Tcl_DString out;
        Tcl_DStringInit(&out);
        check(QFMethod_SignatureForSignature(&method, &out) == 0);
        Tcl_DStringFree(&out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    QFOstrel_Init(nullptr);
    QFOstrelLogError = quietLog;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    auto whole = exact(bytes, size);
    oneText(whole.get());

    // Lines: the first two are compared with each other, and all of them (at most 16) are
    // the per-argument encodings of a method, the return type first.
    std::vector<std::unique_ptr<char[]>> lines;
    for (size_t start = 0; start <= size && lines.size() < 16;) {
        const void *nl = std::memchr(bytes + start, '\n', size - start);
        const size_t stop = nl ? static_cast<const char *>(nl) - bytes : size;
        lines.push_back(exact(bytes + start, stop - start));
        start = stop + 1;
    }
    const char *a = lines[0].get();
    const char *b = lines.size() > 1 ? lines[1].get() : a;
    QFTypeSpec_EqTypes(a, b);
    QFTypeSpec_EqTypes(b, a);
    QFTypeSpec_CompatiblePtrTypes(a, b);
    QFTypeSpec_CompatiblePtrTypes(b, a);

    std::vector<const char *> encodings;
    for (auto &line : lines) encodings.push_back(line.get());
    Tcl_DString out;
    Tcl_DStringInit(&out);
    if (QFOstrel_GetMethodDescription(nullptr, static_cast<int>(encodings.size()), encodings.data(), &out) == 0)
        walkFrame(Tcl_DStringValue(&out));
    Tcl_DStringFree(&out);
    return 0;
}
