// A typed stream's state, shared by the files that make up the typed streams (private to them).
//
// Owns: NXTypedStream, put together from pieces that each keep one concern: what it knows of
// classes (ClassInfos), the types it used last (RecentTypes), the wire (WireWriter, WireReader),
// then the numbering of the objects and classes it wrote or read, and what an item in progress
// has made. The entry points' common checks (checked, guarded, requireData, ArrayType).
// Promises: a stream is in one mode for life; depth counts the objects being written or read,
// bounded by kMaxDepth.
// Expects: every entry point runs its body through guarded(), so that only platform raises leave
// it; writing is typedstream_write.cpp, reading typedstream_read.cpp, opening, closing and the
// stream-wide questions typedstream.cpp.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "replacement_file.h"
#include "runtime/exceptions.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "runtime/typedstream.h"
#include "typedstream_types.h"
#include "typedstream_wire.h"

namespace ort::typedstream {

constexpr int kMaxDepth = 512;        // objects and classes nested inside each other
constexpr size_t kFlushAt = 1 << 16;  // pending bytes written out after a top-level item

template <class T>
T load(const void *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void store(void *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// What the stream needs to know of a class, asked once per stream.
class ClassInfos {
public:
    struct ClassInfo {
        bool counted;   // instances answer -retain and -release
        bool canWrite;  // instances answer -write:
        bool canRead;   // instances answer -read:
        SEL alloc;      // +allocFromZone:, +allocWithZone: (both with the zone) or +alloc
    };

    const ClassInfo &info(Class cls) {
        if (cls == lastInfoClass && lastInfo) return *lastInfo;
        auto it = classInfo.find(cls);
        if (it != classInfo.end()) {
            lastInfoClass = cls;
            lastInfo = &it->second;
            return it->second;
        }
        ClassInfo i;
        i.counted = class_respondsToSelector(cls, ORT_SEL("retain")) && class_respondsToSelector(cls, ORT_SEL("release"));
        i.canWrite = class_respondsToSelector(cls, ORT_SEL("write:"));
        i.canRead = class_respondsToSelector(cls, ORT_SEL("read:"));
        Class meta = cls->isa;
        i.alloc = class_respondsToSelector(meta, ORT_SEL("allocFromZone:"))   ? ORT_SEL("allocFromZone:")
                  : class_respondsToSelector(meta, ORT_SEL("allocWithZone:")) ? ORT_SEL("allocWithZone:")
                                                                               : ORT_SEL("alloc");
        return classInfo.emplace(cls, i).first->second;
    }
    bool isCounted(Class cls) { return info(cls).counted; }

private:
    std::unordered_map<Class, ClassInfo> classInfo;
    Class lastInfoClass = Nil;  // the class asked last, and its entry (the map's entries stay put)
    const ClassInfo *lastInfo = nullptr;
};

}  // namespace ort::typedstream

// The stream's members are defined at the global scope, where the C API names its type; the
// pieces above are theirs to use unqualified.
using namespace ort::typedstream;

// The members defined in the writing and reading files are hidden from the library's exports:
// the compiler may then inline them where they are defined, and calls between them are direct.
struct NXTypedStream : ClassInfos, WireWriter, WireReader {
    int mode = 0;
    std::string path;
    NXZone *zone = nullptr;
    int depth = 0;  // objects being written or read, nested
    RecentTypes recentTypes;

    // The zone reading allocates from; one destroyed since it was set is refused.
    NXZone *readingZone() {
        if (!zone) return NXDefaultMallocZone();
        if (!ort_zone_is_live(zone)) fail(TYPEDSTREAM_CALLER_ERROR, "the stream's zone was destroyed");
        return zone;
    }

    // The compiled type of text, alive until the stream's item that asked for it is done.
    const CompiledType &typeFor(const char *text) { return recentTypes.typeFor(text, depth > 0); }

    template <class F>
    void nested(F f) {
        if (depth >= kMaxDepth) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "objects nested deeper than " + std::to_string(kMaxDepth));
        depth++;
        try {
            f();
        } catch (...) {
            depth--;
            throw;
        }
        depth--;
    }

    // ---- writing (typedstream_write.cpp)

    ort::ReplacementFile file;
    int writeError = 0;
    std::unordered_map<id, uint32_t> objectIndex;
    std::vector<id> objectsWritten;  // in index order; retained when counted
    std::unordered_map<Class, uint32_t> classIndex;
    std::vector<Class> classesWritten;
    // A root write first tries one pass, which serves when every reference it meets is to an
    // object already written; else it is undone and made in two: finding, then writing.
    enum Pass { Plain, Trying, Finding, Rooted } pass = Plain;
    bool twoPasses = false;        // the try met a reference it could not decide
    std::unordered_set<id> found;  // the root write's objects that are written unconditionally

    [[gnu::visibility("hidden")]] void writeClass(Class cls);
    // An object as a value; conditional for NXWriteObjectReference.
    [[gnu::visibility("hidden")]] void writeObject(id obj, bool conditional);
    [[gnu::visibility("hidden")]] void requireWrite(id obj);
    [[gnu::visibility("hidden")]] void writeValue(const TypeNode &n, const char *p);

    struct WriteMark {
        size_t out, objects, classes;
    };
    WriteMark writeMark() const { return {out.size(), objectsWritten.size(), classesWritten.size()}; }
    // Forgets everything written after the mark.
    [[gnu::visibility("hidden")]] void undo(const WriteMark &m);
    // One item; a top-level item that fails leaves nothing behind.
    template <class F>
    void writeItem(F f);
    [[gnu::visibility("hidden")]] void flush();

    // ---- reading (typedstream_read.cpp)

    uint32_t version = kFormatVersion;
    struct ReadObject {
        id obj;
        bool ready;        // its read: has answered
        bool handedOut;    // a reference to it was read before its read: answered
        bool counted;
    };
    std::vector<ReadObject> objects;
    struct ReadClass {
        Class cls;
        std::string name;
        int version;
    };
    std::vector<ReadClass> classes;
    // What the items being read have made for their callers so far: C strings, and the
    // references to counted objects. An item that succeeds hands them over (to a read: method,
    // for an item inside an object); one that fails lets them go.
    std::vector<void *> blocks;
    std::vector<id> handed;

    [[gnu::visibility("hidden")]] Class readClass();
    [[gnu::visibility("hidden")]] id allocate(Class cls);
    // An object as a value: one reference for the caller when it is counted.
    [[gnu::visibility("hidden")]] id readObject();
    // Room for one more element made before what it will hold, so that the push cannot fail.
    template <class V>
    static void roomForOne(V &v) {
        if (v.size() == v.capacity()) v.reserve(v.capacity() * 2 + 8);
    }
    [[gnu::visibility("hidden")]] id handOut(const ReadObject &o);
    [[gnu::visibility("hidden")]] char *newString(std::string_view s);
    [[gnu::visibility("hidden")]] void readValue(const TypeNode &n, char *q);
    // One item. One that fails lets go of the strings and references it made; at the top level
    // it is undone: the position goes back, and the objects it made are let go as well.
    template <class F>
    void readItem(F f);
};

namespace ort::typedstream {

inline NXTypedStream *checked(NXTypedStream *s, int mode, const char *function) {
    if (!s) fail(TYPEDSTREAM_CALLER_ERROR, std::string(function) + ": no stream");
    if (mode && s->mode != mode)
        fail(TYPEDSTREAM_CALLER_ERROR,
             std::string(function) + ": the stream is open for " + (s->mode == NX_READONLY ? "reading" : "writing"));
    return s;
}

// Runs an entry's body: platform raises pass on; any other failure becomes an internal error.
template <class F>
auto guarded(F f) -> decltype(f()) {
    try {
        return f();
    } catch (const ort::Raised &) {
        throw;
    } catch (const std::bad_alloc &) {
        fail(TYPEDSTREAM_INTERNAL_ERROR, "out of memory");
    } catch (const std::exception &e) {
        fail(TYPEDSTREAM_INTERNAL_ERROR, e.what());
    }
}

// The array type of count elements of an element type.
struct ArrayType {
    TypeNode node;
    std::string_view tag;
    char shortTag[64];
    std::string longTag;

    ArrayType(NXTypedStream *s, const char *type, int count) {
        if (count < 0) fail(TYPEDSTREAM_CALLER_ERROR, "a negative array count");
        const CompiledType &e = s->typeFor(type);
        node.code = '[';
        node.count = size_t(count);
        node.align = e.root.align;
        node.allocates = e.root.allocates;
        node.stride = alignUp(e.root.size, e.root.align);
        node.size = node.count * node.stride;
        node.element = &e.root;  // the stream keeps it alive for this call
        char digits[16];
        size_t n = size_t(std::to_chars(digits, digits + sizeof digits, count).ptr - digits);
        size_t length = 1 + n + e.tag.size() + 1;
        if (length >= kEndOfObject) fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR, "a type text too long for a tag");
        char *t = shortTag;
        if (length > sizeof shortTag) {
            longTag.resize(length);
            t = longTag.data();
        }
        t[0] = '[';
        std::memcpy(t + 1, digits, n);
        std::memcpy(t + 1 + n, e.tag.data(), e.tag.size());
        t[length - 1] = ']';
        tag = std::string_view(t, length);
    }
};

inline void requireData(const void *data, const char *function) {
    if (!data) fail(TYPEDSTREAM_CALLER_ERROR, std::string(function) + ": no data");
}

}  // namespace ort::typedstream
