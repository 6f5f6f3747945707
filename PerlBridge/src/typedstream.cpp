// Quillet::TypedStream: Perl reads and writes typed-stream files. The native functions carry
// the names of the platform functions they wrap and take the stream as a typed pointer
// (Quillet::Ptr). The package has its own boot, boot_Quillet__TypedStream, which Perl reaches
// through DynaLoader::dl_find_symbol(0, ...).
//
// Streams: only a stream this package opened and has not closed is accepted; any other
// pointer dies "illegal typed stream", so no stray address reaches the platform. Closing sets
// the typed pointer's address to NULL (every copy of the value then reads "NULL stream") and
// forgets the stream before the platform's close, which frees it even when it raises.
//
// Strings ("*") are stored as an int length (-1 for NULL) and, for a string, an array of
// length + 1 bytes ("C") ending in its NUL; a string read is cut at that length (read
// straight into its Perl value), and the strings inside a structure or array read are freed
// after their conversion to Perl. Any other
// negative length, or one longer than what the file has left, is a file inconsistency.
//
// Zones: NXSetTypedStreamZone takes only a zone the platform made and has not destroyed (the
// stream allocates through it); any other address dies "illegal zone".
//
// Errors: a typed-stream error (8000 to 8005) dies "N: exception NAME"; any other raise (an
// object's own write: or read:, a Foundation exception), which Perl cannot carry on, dies
// "N: " and the core's text of it. A die leaves the stream open and as the platform left it.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "convert_priv.h"
#include "ostrel/QFCType.h"
#include "ostrel/QFTypeSpec.h"
#include "quillet/ctype.h"
#include "quillet/handles.h"
#include "quillet/ptr.h"
#include "quillet/xs_guard.h"
#include "runtime/send.h"
#include "runtime/typedstream.h"
#include "runtime/typewalk.h"
#include "runtime/zone.h"

using namespace quillet::convert;
using quillet::xs::fail;

extern "C" {
const char *TS_getExceptionName(int code) noexcept;
void QuilletPriv_TypedStream_Init(pTHX) noexcept;
void boot_Quillet__TypedStream(pTHX_ CV *cv) noexcept;
}

namespace {

// The streams this package opened and has not closed (one thread runs Perl).
std::unordered_set<NXTypedStream *> &openStreams() {
    static auto *streams = new std::unordered_set<NXTypedStream *>;
    return *streams;
}

// The encoding of a type name in the Perl C type table, "^v" when the table lacks it.
const char *encodingOf(const char *typeName) {
    const char *encoding = QuilletPriv_CTypeTable ? QFOstrel__CTypeForName(QuilletPriv_CTypeTable, typeName) : nullptr;
    return encoding ? encoding : "^v";
}

// The same for the stream's type, looked up once the table exists.
const char *streamEncoding() {
    static const char *encoding = nullptr;
    if (encoding) return encoding;
    const char *found = encodingOf("NXTypedStreamPtr");
    if (QuilletPriv_CTypeTable) encoding = found;
    return found;
}

bool compatible(const char *encoding, const char *expected) {
    return std::strcmp(encoding, expected) == 0 || QFTypeSpec_CompatiblePtrTypes(encoding, expected);
}

// Runs a platform call; a raise dies as described above.
template <class F>
auto platform(const char *name, F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const ort::Raised &raised) {
        if (const char *error = TS_getExceptionName(raised.frame.code)) fail("%s: exception %s", name, error);
        DString text;
        appendRaised(raised.frame, text);
        fail("%s: %s", name, text.text());
    }
}

// The stream of a Perl value.
NXTypedStream *streamOf(SV *value, const char *name) {
    const char *encoding = nullptr;
    void *address = nullptr;
    DString error;
    if (QuilletPriv_SVGetPointer(value, &encoding, &address, error))
        fail("%s: invalid typed stream: %s", name, error.text());
    if (!compatible(encoding, streamEncoding())) fail("%s: illegal typed stream", name);
    if (!address) fail("NULL stream");
    auto *stream = static_cast<NXTypedStream *>(address);
    if (!openStreams().count(stream)) fail("%s: illegal typed stream", name);
    return stream;
}

// The size of a value of the type: the one-character scalar types by their fixed sizes, others
// through the type walk; a type whose size does not fit is a descriptor error.
size_t sizeOfType(const char *type, const char *name) {
    if (type[0] && !type[1]) switch (type[0]) {
            case 'c': case 'C': return 1;
            case 's': case 'S': return 2;
            case 'i': case 'I': case 'l': case 'L': case 'f': return 4;
            case 'q': case 'Q': case 'd': case '*': case '%': case ':': case '#': case '@': return 8;
            default: break;
        }
    const ort::TypeInfo info = ort::typeInfo(type);
    if (!info.sized) fail("%s: exception %s", name, TS_getExceptionName(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR));
    return static_cast<size_t>(info.size);
}

// A zeroed buffer for one C value of the type, aligned for any scalar.
class ValueBuffer {
public:
    ValueBuffer(const char *type, const char *name) {
        size_t size = sizeOfType(type, name);
        if (size > sizeof(small_)) large_.assign(size / sizeof(long double) + 1, 0);
    }
    void *data() { return large_.empty() ? static_cast<void *>(small_) : large_.data(); }

private:
    alignas(16) unsigned char small_[64] = {};
    std::vector<long double> large_;
};

// Dies when a string argument holds a NUL, which would cut it short for the platform, as
// Perl's own functions refuse such a path: "Invalid \0 character in ARGUMENT for FUNCTION:
// TEXT" (the argument named as in the usage form; a file name is a "pathname").
void refuseNul(pTHX_ const char *function, const char *form, int index, const char *text, STRLEN length) {
    const auto *nul = static_cast<const char *>(std::memchr(text, 0, length));
    if (!nul) return;
    const char *start = form;
    for (int i = 0; i < index && std::strchr(start, ','); i++) start = std::strchr(start, ',') + 1;
    const char *end = std::strchr(start, ',');
    int size = end ? static_cast<int>(end - start) : static_cast<int>(std::strlen(start));
    if (size == 8 && std::strncmp(start, "filename", 8) == 0) start = "pathname";
    croak("Invalid \\0 character in %.*s for %s: %s\\0%s", size, start, function, text, nul + 1);
}

// A native function: the argument count is checked and the arguments named in strings (a bit
// per argument) are read as C strings here, in the native function's own frame, where Perl
// code they run (get-magic, overloads) may die; a stream argument's get-magic runs here too.
// The body then runs with arg[i] and name; its error dies after it returned.
#define TS_NATIVE(function, wanted, form, strings, ...)                                        \
    extern "C" void XS_Quillet__TypedStream_##function(pTHX_ CV *cv) noexcept {                \
        dXSARGS;                                                                               \
        PERL_UNUSED_ARG(cv);                                                                   \
        static constexpr char name[] = "Quillet::TypedStream::" #function;                     \
        if (items != (wanted)) croak("Usage: %s(%s)", name, form);                             \
        const char *arg[3] = {nullptr, nullptr, nullptr};                                      \
        STRLEN length[3] = {0, 0, 0};                                                          \
        for (int i = 0; i < (wanted); i++)                                                     \
            if ((strings) & (1 << i)) {                                                        \
                arg[i] = SvPV(ST(i), length[i]);                                               \
                refuseNul(aTHX_ name, form, i, arg[i], length[i]);                             \
            } else if (i == 0) {                                                               \
                SvGETMAGIC(ST(0));                                                             \
            }                                                                                  \
        PERL_UNUSED_VAR(arg);                                                                  \
        SV *error = nullptr;                                                                   \
        int count = quillet::xs::run(aTHX_ &error, [&]() -> int { __VA_ARGS__ });              \
        if (error) croak_sv(error);                                                            \
        XSRETURN(count);                                                                       \
    }

// A C string (NULL for none) of length bytes before its NUL.
void writeString(NXTypedStream *stream, const char *text, size_t length, const char *name) {
    if (length >= INT_MAX) fail("%s: exception %s", name, TS_getExceptionName(TYPEDSTREAM_CALLER_ERROR));
    int count = text ? static_cast<int>(length) : -1;
    platform(name, [&] {
        NXWriteType(stream, "i", &count);
        if (text) NXWriteArray(stream, "C", count + 1, text);
    });
}

// The length of a string about to be read (-1 for NULL). A length that no string has (a
// negative one other than -1), or one that promises more bytes than the file has left, is an
// inconsistency found before anything is allocated for it.
int readStringLength(NXTypedStream *stream, const char *name) {
    int count = 0;
    size_t left = 0;
    platform(name, [&] {
        NXReadType(stream, "i", &count);
        left = NXTypedStreamBytesLeft(stream);
    });
    if (count == -1) return count;
    if (count < 0 || count == INT_MAX || static_cast<size_t>(count) + 1 > left)
        fail("%s: exception %s", name, TS_getExceptionName(TYPEDSTREAM_FILE_INCONSISTENCY));
    return count;
}

// A string read into a new mortal value (undef for NULL), its bytes read straight into the
// value's buffer and cut at the first NUL, as the C string they stand for is.
SV *readString(pTHX_ NXTypedStream *stream, const char *name) {
    const int count = readStringLength(stream, name);
    SV *answer = sv_newmortal();
    if (count == -1) return answer;
    sv_upgrade(answer, SVt_PV);
    char *text = SvGROW(answer, static_cast<STRLEN>(count) + 1);
    platform(name, [&] { NXReadArray(stream, "C", count + 1, text); });
    text[count] = '\0';
    SvCUR_set(answer, std::strlen(text));
    SvPOK_only(answer);
    return answer;
}

// Frees the C strings inside a value that a read made (the platform allocates each one for the
// caller) once the value has been converted to Perl: members and elements of the type, at
// their offsets.
void freeReadStrings(const char *type, char *at) {
    type = QFTypeSpec_SkipTypeQualifiers(type);
    const char *end = QFTypeSpec_SkipTypeSpec(type);
    if (!std::memchr(type, '*', static_cast<size_t>(end - type))) return;
    switch (*type) {
    case '*': {
        char *text = nullptr;
        std::memcpy(&text, at, sizeof text);
        std::free(text);
        return;
    }
    case '[': {
        const char *element = type + 1;
        long count = 0;
        while (*element >= '0' && *element <= '9') count = count * 10 + (*element++ - '0');
        const long stride = QFTypeSpec_AlignedSizeOfType(element);
        for (long i = 0; i < count; i++) freeReadStrings(element, at + i * stride);
        return;
    }
    case '{': {
        const char *member = type + 1;
        while (member < end && *member != '=' && *member != '}') member++;
        if (*member == '=') member++;
        long offset = 0;
        while (member < end && *member != '}') {
            const char *memberType = QFTypeSpec_SkipStructElementName(member);
            const long align = std::max(1, QFTypeSpec_AlignOfType(memberType));
            offset = (offset + align - 1) / align * align;
            freeReadStrings(memberType, at + offset);
            offset += QFTypeSpec_SizeOfType(memberType);
            const char *next = QFTypeSpec_SkipTypeSpec(memberType);
            if (next <= member) return;
            member = next;
        }
        return;
    }
    default: return;
    }
}

// Frees the strings of a read value when it goes out of scope, converted or not.
class ReadStrings {
public:
    ReadStrings(const char *type, void *value) : type_(type), value_(static_cast<char *>(value)) {}
    ~ReadStrings() { freeReadStrings(type_, value_); }
    ReadStrings(const ReadStrings &) = delete;
    ReadStrings &operator=(const ReadStrings &) = delete;

private:
    const char *type_;
    char *value_;
};

// A new mortal handle of an object that a read answered with one reference for the caller:
// that reference is handed to the autorelease pool, so the object outlives the stream.
SV *readHandle(pTHX_ id object, const char *name) {
    if (object && respondsTo(object, ORT_SEL("autorelease")))
        platform(name, [&] { ort::send<id>(object, ORT_SEL("autorelease")); });
    SV *handle = sv_newmortal();
    DString error;
    if (!Quillet_SVSetObject(handle, object, error)) fail("%s: %s", name, error.text());
    return handle;
}

int writeObject(pTHX_ SV **stack, int kind, const char *name) {
    NXTypedStream *stream = streamOf(stack[0], name);
    DString error;
    char failed = 0;
    id object = Quillet_SVGetObject2(stack[1], error, &failed);
    if (failed) fail("%s: %s", name, error.text());
    platform(name, [&] {
        if (kind == 1)
            NXWriteRootObject(stream, object);
        else if (kind == 2)
            NXWriteObjectReference(stream, object);
        else
            NXWriteObject(stream, object);
    });
    return 1;
}

}  // namespace

TS_NATIVE(NXWriteType, 3, "ts,type,val", 0x2, {
    NXTypedStream *stream = streamOf(ST(0), name);
    const char *type = arg[1];
    SV *value = ST(2);
    // a plain string lends its own buffer, as its conversion to a C string would
    if (type[0] == '*' && !type[1] && SvPOK(value) && !SvGMAGICAL(value) && !isGV_with_GP(value) &&
        SvCUR(value) < static_cast<STRLEN>(INT_MAX) && SvPVX_const(value)[SvCUR(value)] == '\0') {
        const char *text = SvPVX_const(value);
        const auto *nul = static_cast<const char *>(std::memchr(text, 0, SvCUR(value)));
        writeString(stream, text, nul ? static_cast<size_t>(nul - text) : SvCUR(value), name);
        return 0;
    }
    ValueBuffer buffer(type, name);
    DString conversion;
    if (QFOstrel_I2C(nullptr, conversion, QuilletPriv_CTypeTable, ST(2), buffer.data(), 0, type, 0))
        fail("Quillet::TypedStream::NXWriteType: %s", conversion.text());
    if (type[0] == '*') {
        const char *text = *static_cast<const char **>(buffer.data());
        writeString(stream, text, text ? std::strlen(text) : 0, name);
    } else {
        platform(name, [&] { NXWriteType(stream, type, buffer.data()); });
    }
    return 0;
})

TS_NATIVE(NXWriteRootObject, 2, "ts,obj", 0, { return writeObject(aTHX_ &ST(0), 1, name); })
TS_NATIVE(NXWriteObjectReference, 2, "ts,obj", 0, { return writeObject(aTHX_ &ST(0), 2, name); })
TS_NATIVE(NXWriteObject, 2, "ts,obj", 0, { return writeObject(aTHX_ &ST(0), 0, name); })

TS_NATIVE(NXReadType, 2, "ts,type", 0x2, {
    NXTypedStream *stream = streamOf(ST(0), name);
    const char *type = arg[1];
    SV *answer = nullptr;
    DString conversion;
    if (type[0] == '*') {
        answer = readString(aTHX_ stream, name);
    } else if (type[0] == '@' && !type[1]) {
        id object = nil;
        platform(name, [&] { NXReadType(stream, "@", &object); });
        answer = readHandle(aTHX_ object, name);
    } else {
        answer = sv_newmortal();
        ValueBuffer buffer(type, name);
        platform(name, [&] { NXReadType(stream, type, buffer.data()); });
        ReadStrings strings(type, buffer.data());
        if (QFOstrel_C2I(nullptr, conversion, QuilletPriv_CTypeTable, answer, buffer.data(), 0, type, 0))
            fail("Quillet::TypedStream::NXReadType: %s", conversion.text());
    }
    ST(0) = answer;
    return 1;
})

TS_NATIVE(NXReadObject, 1, "ts", 0, {
    NXTypedStream *stream = streamOf(ST(0), name);
    id object = platform(name, [&] { return NXReadObject(stream); });
    ST(0) = readHandle(aTHX_ object, name);
    return 1;
})

TS_NATIVE(NXTypedStreamClassVersion, 2, "ts,classname", 0x2, {
    NXTypedStream *stream = streamOf(ST(0), name);
    int version = platform(name, [&] { return NXTypedStreamClassVersion(stream, arg[1]); });
    ST(0) = sv_2mortal(newSViv(version));
    return 1;
})

TS_NATIVE(NXOpenTypedStreamForFile, 2, "filename,mode", 0x3, {
    const std::string mode = arg[1];
    int how = 0;
    if (mode == "r" || mode == "NX_READONLY")
        how = NX_READONLY;
    else if (mode == "w" || mode == "NX_WRITEONLY")
        how = NX_WRITEONLY;
    else
        fail("illegal mode");
    const char *file = arg[0];
    const char *path = NXUniqueString(file);
    NXTypedStream *stream = platform(name, [&] { return NXOpenTypedStreamForFile(path, how); });
    if (!stream) fail("cannot open file %s for %s", file, how == NX_READONLY ? "reading" : "writing");
    try {
        openStreams().insert(stream);
    } catch (...) {
        NXCloseTypedStream(stream);
        throw;
    }
    SV *answer = sv_newmortal();
    QuilletPriv_SVNewPointer(answer, encodingOf("NXTypedStreamPtr"), stream);
    ST(0) = answer;
    return 1;
})

TS_NATIVE(NXCloseTypedStream, 1, "ts", 0, {
    NXTypedStream *stream = streamOf(ST(0), name);
    openStreams().erase(stream);
    QuilletPriv_SVSetPointerValue(ST(0), nullptr);
    platform(name, [&] { NXCloseTypedStream(stream); });
    return 1;
})

TS_NATIVE(NXFlushTypedStream, 1, "ts", 0, {
    NXTypedStream *stream = streamOf(ST(0), name);
    platform(name, [&] { NXFlushTypedStream(stream); });
    return 1;
})

TS_NATIVE(NXSetTypedStreamZone, 2, "ts,z", 0, {
    NXTypedStream *stream = streamOf(ST(0), name);
    const char *encoding = nullptr;
    void *address = nullptr;
    DString why;
    if (QuilletPriv_SVGetPointer(ST(1), &encoding, &address, why)) fail("%s: %s", name, why.text());
    // only a zone the platform made and has not destroyed: the stream allocates through it
    if (!QFTypeSpec_CompatiblePtrTypes(encoding, encodingOf("NXZonePtr")) ||
        (address && !ort_zone_is_live(static_cast<NXZone *>(address))))
        fail("%s: illegal zone", name);
    platform(name, [&] { NXSetTypedStreamZone(stream, static_cast<NXZone *>(address)); });
    return 0;
})

TS_NATIVE(NXGetTypedStreamZone, 1, "ts", 0, {
    NXTypedStream *stream = streamOf(ST(0), name);
    NXZone *zone = platform(name, [&] { return NXGetTypedStreamZone(stream); });
    SV *answer = sv_newmortal();
    QuilletPriv_SVNewPointer(answer, encodingOf("NXZonePtr"), zone);
    ST(0) = answer;
    return 1;
})

TS_NATIVE(NXEndOfTypedStream, 1, "ts", 0, {
    NXTypedStream *stream = streamOf(ST(0), name);
    int end = platform(name, [&] { return static_cast<int>(NXEndOfTypedStream(stream)); });
    ST(0) = sv_2mortal(newSViv(end));
    return 1;
})

TS_NATIVE(NXSystemVersion, 1, "ts", 0, {
    NXTypedStream *stream = streamOf(ST(0), name);
    int version = platform(name, [&] { return NXSystemVersion(stream); });
    ST(0) = sv_2mortal(newSViv(version));
    return 1;
})

#undef TS_NATIVE

extern "C" {

const char *TS_getExceptionName(int code) noexcept {
    switch (code) {
        case TYPEDSTREAM_CALLER_ERROR: return "TYPEDSTREAM_CALLER_ERROR";
        case TYPEDSTREAM_FILE_INCONSISTENCY: return "TYPEDSTREAM_FILE_INCONSISTENCY";
        case TYPEDSTREAM_CLASS_ERROR: return "TYPEDSTREAM_CLASS_ERROR";
        case TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR: return "TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR";
        case TYPEDSTREAM_WRITE_REFERENCE_ERROR: return "TYPEDSTREAM_WRITE_REFERENCE_ERROR";
        case TYPEDSTREAM_INTERNAL_ERROR: return "TYPEDSTREAM_INTERNAL_ERROR";
        default: return nullptr;
    }
}

void QuilletPriv_TypedStream_Init(pTHX) noexcept {
    static const struct {
        const char *name;
        XSUBADDR_t function;
    } natives[] = {
        {"Quillet::TypedStream::NXWriteType", XS_Quillet__TypedStream_NXWriteType},
        {"Quillet::TypedStream::NXWriteRootObject", XS_Quillet__TypedStream_NXWriteRootObject},
        {"Quillet::TypedStream::NXWriteObjectReference", XS_Quillet__TypedStream_NXWriteObjectReference},
        {"Quillet::TypedStream::NXWriteObject", XS_Quillet__TypedStream_NXWriteObject},
        {"Quillet::TypedStream::NXReadType", XS_Quillet__TypedStream_NXReadType},
        {"Quillet::TypedStream::NXReadObject", XS_Quillet__TypedStream_NXReadObject},
        {"Quillet::TypedStream::NXTypedStreamClassVersion", XS_Quillet__TypedStream_NXTypedStreamClassVersion},
        {"Quillet::TypedStream::NXOpenTypedStreamForFile", XS_Quillet__TypedStream_NXOpenTypedStreamForFile},
        {"Quillet::TypedStream::NXCloseTypedStream", XS_Quillet__TypedStream_NXCloseTypedStream},
        {"Quillet::TypedStream::NXFlushTypedStream", XS_Quillet__TypedStream_NXFlushTypedStream},
        {"Quillet::TypedStream::NXSetTypedStreamZone", XS_Quillet__TypedStream_NXSetTypedStreamZone},
        {"Quillet::TypedStream::NXGetTypedStreamZone", XS_Quillet__TypedStream_NXGetTypedStreamZone},
        {"Quillet::TypedStream::NXEndOfTypedStream", XS_Quillet__TypedStream_NXEndOfTypedStream},
        {"Quillet::TypedStream::NXSystemVersion", XS_Quillet__TypedStream_NXSystemVersion},
    };
    for (const auto &native : natives) newXS(native.name, native.function, "TypedStream");
}

void boot_Quillet__TypedStream(pTHX_ CV *cv) noexcept {
    dXSARGS;
    PERL_UNUSED_ARG(cv);
    PERL_UNUSED_VAR(items);
    QuilletPriv_TypedStream_Init(aTHX);
    XSRETURN_YES;
}

}  // extern "C"
