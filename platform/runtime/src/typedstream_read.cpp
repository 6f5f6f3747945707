// Reading a typed stream: items checked against the type asked for, values filled in as their
// type's tree walks them, objects and classes numbered as they come, and failed items undone.
//
// Owns: the reading half of NXTypedStream (typedstream_priv.h) and the entry points that read.
// Promises: a top-level item that raises leaves the position where it was and lets go of what
// it made (C strings freed, references released, new objects released or sent -free); a value
// holding strings or objects reaches the caller's memory only once it is whole; each counted
// object answered carries one reference for the caller; a class must be in the program, and an
// object's class must answer read:.
// Expects: the stream is open for reading (checked by each entry point); read: methods read
// through this stream only.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "typedstream_priv.h"

Class NXTypedStream::readClass() {
    switch (r8("a class")) {
    case 0: return Nil;
    case 2: {
        uint32_t i = r32("a class reference");
        if (i >= classes.size()) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a reference to a class not yet read");
        return classes[i].cls;
    }
    case 1: {
        std::string_view name;
        if (!readString(name, "a class name")) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a class without a name");
        int classVersion = int(int32_t(r32("a class version")));
        std::string n(name);
        id cls = objc_lookUpClass(n.c_str());
        if (!cls) fail(TYPEDSTREAM_CLASS_ERROR, "class " + n + " is not in this program");
        classes.push_back({reinterpret_cast<Class>(cls), n, classVersion});
        Class super = Nil;
        nested([&] { super = readClass(); });
        (void)super;
        return reinterpret_cast<Class>(cls);
    }
    default: fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a bad class mark");
    }
}

id NXTypedStream::allocate(Class cls) {
    id c = reinterpret_cast<id>(cls);
    NXZone *z = readingZone();
    SEL alloc = info(cls).alloc;
    if (alloc == ORT_SEL("alloc")) return ort::send<id>(c, alloc);
    return ort::send<id>(c, alloc, z);
}

id NXTypedStream::readObject() {
    switch (r8("an object")) {
    case 0: return nil;
    case 2: {
        uint32_t i = r32("an object reference");
        if (i >= objects.size()) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a reference to an object not yet read");
        ReadObject &o = objects[i];
        if (!o.ready) o.handedOut = true;
        return handOut(o);
    }
    case 1: {
        Class cls = readClass();
        if (!cls) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "an object without a class");
        if (!info(cls).canRead)
            fail(TYPEDSTREAM_CLASS_ERROR, std::string(cls->name) + " objects cannot be read (no read:)");
        if (objects.size() >= kNullString) fail(TYPEDSTREAM_INTERNAL_ERROR, "too many objects");
        size_t index = objects.size();
        id fresh = nil;
        nested([&] {
            fresh = allocate(cls);
            if (!fresh) fail(TYPEDSTREAM_INTERNAL_ERROR, std::string("no memory for a ") + cls->name);
            // the stream's reference while the object is read: the allocation's own
            objects.push_back({fresh, false, false, isCounted(fresh->isa)});
            id result = ort::send<id>(fresh, ORT_SEL("read:"), this);
            ReadObject &o = objects[index];
            if (result != fresh) {
                // read: answered another object (and, for counted objects, let go of fresh)
                o.obj = result;
                o.counted = result && isCounted(result->isa);
                if (o.handedOut)
                    fail(TYPEDSTREAM_CLASS_ERROR,
                         std::string(cls->name) + " objects replace themselves when read and cannot be inside themselves");
            }
            o.ready = true;
            if (r16("an object's end") != kEndOfObject)
                fail(TYPEDSTREAM_FILE_INCONSISTENCY, std::string("a ") + cls->name + "'s read: reads less than its write: wrote");
        });
        return handOut(objects[index]);
    }
    default: fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a bad object mark");
    }
}

id NXTypedStream::handOut(const ReadObject &o) {
    if (o.obj && o.counted) {
        roomForOne(handed);
        ort::send<id>(o.obj, ORT_SEL("retain"));
        handed.push_back(o.obj);
    }
    return o.obj;
}

char *NXTypedStream::newString(std::string_view s) {
    roomForOne(blocks);
    auto *block = static_cast<char *>(NXZoneMalloc(readingZone(), s.size() + 1));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, s.data(), s.size());
    block[s.size()] = 0;
    blocks.push_back(block);
    return block;
}

void NXTypedStream::readValue(const TypeNode &n, char *q) {
    switch (n.code) {
    case 'c': case 'C': case 'B': store(q, r8("a char")); return;
    case 's': case 'S': store(q, r16("a short")); return;
    case 'i': case 'I': case 'l': case 'L': case 'f': store(q, r32("a 4-byte value")); return;
    case 'q': case 'Q': case 'd': store(q, r64("an 8-byte value")); return;
    case '*': {
        std::string_view s;
        store(q, readString(s, "a string") ? newString(s) : static_cast<char *>(nullptr));
        return;
    }
    case '%': {
        std::string_view s;
        NXAtom a = nullptr;
        if (readString(s, "a string")) {
            if (s.size() > size_t(INT_MAX)) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "a unique string too long");
            a = NXUniqueStringWithLength(s.data(), int(s.size()));
        }
        store(q, a);
        return;
    }
    case ':': {
        std::string_view s;
        SEL sel = nullptr;
        if (readString(s, "a selector")) sel = sel_registerName(std::string(s).c_str());
        store(q, sel);
        return;
    }
    case '#': store(q, readClass()); return;
    case '@': store(q, readObject()); return;
    case '{':
        for (const TypeNode &m : n.members) readValue(m, q + m.offset);
        return;
    case '[': {
        const TypeNode &e = *n.element;
        if (kLittle && isScalarCode(e.code) && e.size == n.stride) {
            size_t total = n.count * n.stride;
            need(total, "an array");
            std::memcpy(q, data.data() + pos, total);
            pos += total;
            return;
        }
        for (size_t i = 0; i < n.count; i++) readValue(e, q + i * n.stride);
        return;
    }
    }
}

template <class F>
void NXTypedStream::readItem(F f) {
    size_t blockMark = blocks.size(), handedMark = handed.size();
    size_t posMark = pos, objectMark = objects.size(), classMark = classes.size();
    try {
        f();
    } catch (...) {
        for (size_t i = blockMark; i < blocks.size(); i++) std::free(blocks[i]);  // a block of any zone
        blocks.resize(blockMark);
        for (size_t i = handedMark; i < handed.size(); i++) ort::send<void>(handed[i], ORT_SEL("release"));
        handed.resize(handedMark);
        if (depth > 0) throw;
        pos = posMark;
        // nobody outside this item has its objects; newest first, and an object that another
        // one's free: took along is not freed twice
        for (size_t i = objects.size(); i-- > objectMark;) {
            ReadObject &o = objects[i];
            if (!o.obj) continue;
            if (o.counted)
                ort::send<void>(o.obj, ORT_SEL("release"));
            else if (ort_object_state(o.obj) == ORT_INSTANCE)
                ort::send<id>(o.obj, ORT_SEL("free"));
        }
        objects.resize(objectMark);
        classes.resize(classMark);
        throw;
    }
    blocks.resize(blockMark);
    handed.resize(handedMark);
}

namespace {

// A value that holds strings or objects is read aside and copied out once it is whole: a read
// that fails frees what it made, and must not leave the caller pointers to it.
void readTyped(NXTypedStream *s, std::string_view tag, const TypeNode &node, void *data) {
    if (!node.allocates) {
        s->readItem([&] {
            s->expectTag(tag);
            s->readValue(node, static_cast<char *>(data));
        });
        return;
    }
    alignas(16) char local[64];
    std::unique_ptr<char[]> heap(node.size > sizeof local ? new char[node.size] : nullptr);
    char *aside = heap ? heap.get() : local;
    s->readItem([&] {
        s->expectTag(tag);
        s->readValue(node, aside);
    });
    std::memcpy(data, aside, node.size);
}

}  // namespace

extern "C" {

void NXReadType(NXTypedStream *stream, const char *type, void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_READONLY, "NXReadType");
        const CompiledType &t = s->typeFor(type);
        requireData(data, "NXReadType");
        readTyped(s, t.tag, t.root, data);
    });
}

void NXReadArray(NXTypedStream *stream, const char *type, int count, void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_READONLY, "NXReadArray");
        ArrayType a(s, type, count);
        if (count) requireData(data, "NXReadArray");
        readTyped(s, a.tag, a.node, data);
    });
}

id NXReadObject(NXTypedStream *stream) {
    return guarded([&] {
        NXTypedStream *s = checked(stream, NX_READONLY, "NXReadObject");
        id obj = nil;
        s->readItem([&] {
            s->expectTag("@");
            obj = s->readObject();
        });
        return obj;
    });
}

}  // extern "C"
