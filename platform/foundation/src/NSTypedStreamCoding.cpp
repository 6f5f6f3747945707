// Foundation objects in typed streams: NSObject's write: and read: hand the object a coder
// over the stream, so that a class that codes itself with encodeWithCoder: and initWithCoder:
// goes into typed streams as it goes into archives. The coder's primitives are the stream's:
//   encodeValueOfObjCType:at: / decodeValueOfObjCType:at:   NXWriteType / NXReadType
//   encodeBytes:length:   the length (Q), then the bytes as arrays of C of at most 64 KiB, so
//                         that a damaged length never makes the reader allocate more than the
//                         file holds
//   versionForClassName:  NXTypedStreamClassVersion (NSNotFound for a class not met)
//   systemVersion         NXSystemVersion
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coding.h"
#include "foundation/NSCoder.h"
#include "runtime/ffisig.h"
#include "runtime/typedstream.h"
#include "runtime/typewalk.h"

namespace nsi {

namespace {

Class TypedStreamCoderC;

constexpr NSUInteger kChunk = 1 << 16;

struct TypedStreamCoder : NSObjectBase {
    NXTypedStream *stream;
    std::vector<void *> *blocks;  // C strings and byte runs read, freed when the outermost read: ends
};

[[noreturn]] void streamError(int code, const std::string &text) { ort::raiseText(code, "typed stream: " + text); }

void freeBlocks(TypedStreamCoder *c) {
    if (!c->blocks) return;
    for (void *b : *c->blocks) free(b);
    c->blocks->clear();
}

// One coder per thread serves every object: it holds nothing but the stream, which is set for
// the time of one write: or read: (and put back after, for an object nested in another
// stream's). What a read hands out as the coder's own lives until the outermost read: ends.
struct CoderUse {
    static thread_local TypedStreamCoder *shared;
    static thread_local int depth;
    TypedStreamCoder *coder;
    NXTypedStream *saved;

    explicit CoderUse(NXTypedStream *stream) {
        if (!shared) {
            shared = reinterpret_cast<TypedStreamCoder *>(allocate(TypedStreamCoderC));
            shared->stream = nullptr;
            shared->blocks = nullptr;
        }
        coder = shared;
        saved = coder->stream;
        coder->stream = stream;
        depth++;
    }
    ~CoderUse() {
        coder->stream = saved;
        if (--depth == 0) freeBlocks(coder);
    }
    id get() const { return asId(coder); }
};
thread_local TypedStreamCoder *CoderUse::shared = nullptr;
thread_local int CoderUse::depth = 0;

void coderDealloc(TypedStreamCoder *self, SEL) {
    freeBlocks(self);
    delete self->blocks;
    ns::superDealloc(asId(self), TypedStreamCoderC);
}

void keep(TypedStreamCoder *self, void *block) {
    if (!self->blocks) self->blocks = new std::vector<void *>;
    self->blocks->push_back(block);
}

void encodeValue(TypedStreamCoder *self, SEL, const char *type, const void *at) { NXWriteType(self->stream, type, at); }
void decodeValue(TypedStreamCoder *self, SEL, const char *type, void *at) {
    NXReadType(self->stream, type, at);
    // a C string belongs to the coder, as with every coder
    if (type && *ort::skipTypeQualifiers(type) == '*' && ort::skipTypeQualifiers(type)[1] == 0) {
        char *s = *static_cast<char **>(at);
        if (s) keep(self, s);
    }
}

void encodeBytes(TypedStreamCoder *self, SEL, const void *bytes, NSUInteger length) {
    if (!bytes && length) streamError(TYPEDSTREAM_CALLER_ERROR, "encodeBytes:length: NULL bytes");
    unsigned long long n = length;
    NXWriteType(self->stream, "Q", &n);
    for (NSUInteger done = 0; done < length;) {
        NSUInteger part = std::min(kChunk, length - done);
        NXWriteArray(self->stream, "C", int(part), static_cast<const char *>(bytes) + done);
        done += part;
    }
}
void *decodeBytes(TypedStreamCoder *self, SEL, NSUInteger *length) {
    unsigned long long n = 0;
    NXReadType(self->stream, "Q", &n);
    // grown chunk by chunk: never more than a chunk beyond what the stream really held
    std::unique_ptr<char, decltype(&free)> block(nullptr, &free);
    size_t done = 0;
    do {
        size_t part = size_t(std::min<unsigned long long>(kChunk, n - done));
        char *grown = static_cast<char *>(realloc(block.get(), done + part + 1));
        if (!grown) streamError(TYPEDSTREAM_INTERNAL_ERROR, "out of memory");
        block.release();
        block.reset(grown);
        if (part) NXReadArray(self->stream, "C", int(part), grown + done);
        done += part;
    } while (done < n);
    block.get()[done] = 0;
    keep(self, block.get());
    if (length) *length = NSUInteger(done);
    return block.release();
}

NSUInteger versionForClassName(TypedStreamCoder *self, SEL, id name) {
    if (!name) return NSNotFound;
    int v = NXTypedStreamClassVersion(self->stream, ns::cstr(name));
    return v < 0 ? NSNotFound : NSUInteger(v);
}
unsigned systemVersion(TypedStreamCoder *self, SEL) { return unsigned(NXSystemVersion(self->stream)); }

// --- NSObject's side

// Whether instances of cls answer sel; the answer for the class asked last is kept, as a stream
// mostly holds many objects of a few classes.
template <int Which>
bool answers(Class cls, SEL sel) {
    thread_local Class lastClass = Nil;
    thread_local bool lastAnswer = false;
    if (cls != lastClass) {
        lastAnswer = class_respondsToSelector(cls, sel);
        lastClass = cls;
    }
    return lastAnswer;
}

id objectWrite(id self, SEL, NXTypedStream *stream) {
    if (!answers<0>(self->isa, ORT_SEL("encodeWithCoder:")))
        streamError(TYPEDSTREAM_CLASS_ERROR, std::string(self->isa->name) + " objects cannot be written (no encodeWithCoder:)");
    CoderUse coder(stream);
    ort::send<void>(self, ORT_SEL("encodeWithCoder:"), coder.get());
    return self;
}
id objectRead(id self, SEL, NXTypedStream *stream) {
    if (!answers<1>(self->isa, ORT_SEL("initWithCoder:")))
        streamError(TYPEDSTREAM_CLASS_ERROR, std::string(self->isa->name) + " objects cannot be read (no initWithCoder:)");
    CoderUse coder(stream);
    return ort::send<id>(self, ORT_SEL("initWithCoder:"), coder.get());
}

}  // namespace

void registerTypedStreamCoding() {
    TypedStreamCoderC = ort::ClassBuilder("NSTypedStreamCoder", NSCoderC, sizeof(TypedStreamCoder))
                            .method("dealloc", coderDealloc)
                            .method("encodeValueOfObjCType:at:", encodeValue)
                            .method("decodeValueOfObjCType:at:", decodeValue)
                            .method("encodeBytes:length:", encodeBytes)
                            .method("decodeBytesWithReturnedLength:", decodeBytes)
                            .method("versionForClassName:", versionForClassName)
                            .method("systemVersion", systemVersion)
                            .build();
    ort::CategoryBuilder("NXTypedStreams", NSObjectC).method("write:", objectWrite).method("read:", objectRead).build();
}

}  // namespace nsi
