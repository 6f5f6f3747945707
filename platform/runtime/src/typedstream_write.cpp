// Writing a typed stream: values as their type's tree walks them, objects and classes numbered
// in the order they are first written, items undone when they fail, and root writes.
//
// Owns: the writing half of NXTypedStream (typedstream_priv.h) and the entry points that write.
// Promises: a top-level item that raises leaves the stream as it was before it (pending bytes,
// numbering, the references taken); an object is written once per stream, later writes of it
// are references; counted objects written are retained until the stream closes; a root write
// that meets a reference it cannot decide is written again in two passes. Pending bytes go to
// the file once kFlushAt of them are held after a top-level item.
// Expects: the stream is open for writing (checked by each entry point); write: methods write
// through this stream only.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "typedstream_priv.h"

void NXTypedStream::writeClass(Class cls) {
    if (!cls) {
        u8(0);
        return;
    }
    auto it = classIndex.find(cls);
    if (it != classIndex.end()) {
        u8(2);
        u32(it->second);
        return;
    }
    // a class record is read below: anything else (an instance given as a class) is refused
    const enum ort_object_state state = ort_object_state(cls);
    if (state != ORT_CLASS && state != ORT_METACLASS)
        fail(TYPEDSTREAM_CALLER_ERROR, "a value written as a class is not a class");
    if (classesWritten.size() >= kNullString) fail(TYPEDSTREAM_INTERNAL_ERROR, "too many classes");
    classIndex.emplace(cls, uint32_t(classesWritten.size()));
    classesWritten.push_back(cls);
    u8(1);
    string(cls->name);
    u32(uint32_t(int32_t(cls->version)));
    writeClass(cls->super_class);
}

void NXTypedStream::writeObject(id obj, bool conditional) {
    if (pass == Finding) {  // the first pass of a root write: only find, write nothing
        if (!obj || conditional || objectIndex.count(obj) || !found.insert(obj).second) return;
        requireWrite(obj);
        nested([&] { ort::send<id>(obj, ORT_SEL("write:"), this); });
        return;
    }
    if (conditional) {
        if (pass == Plain) fail(TYPEDSTREAM_WRITE_REFERENCE_ERROR, "an object reference written outside a root object");
        if (obj && !objectIndex.count(obj)) {
            if (pass == Trying) {
                twoPasses = true;
                fail(TYPEDSTREAM_INTERNAL_ERROR, "a root object written again in two passes");
            }
            if (!found.count(obj)) obj = nil;
        }
    }
    if (!obj) {
        u8(0);
        return;
    }
    auto [it, added] = objectIndex.try_emplace(obj, uint32_t(objectsWritten.size()));
    if (!added) {
        u8(2);
        u32(it->second);
        return;
    }
    const ClassInfo &ci = info(obj->isa);
    if (!ci.canWrite || objectsWritten.size() >= kNullString) {
        objectIndex.erase(it);
        if (ci.canWrite) fail(TYPEDSTREAM_INTERNAL_ERROR, "too many objects");
        requireWrite(obj);
    }
    try {
        objectsWritten.push_back(obj);
    } catch (...) {
        objectIndex.erase(obj);
        throw;
    }
    if (ci.counted) ort::send<id>(obj, ORT_SEL("retain"));
    u8(1);
    writeClass(obj->isa);
    nested([&] { ort::send<id>(obj, ORT_SEL("write:"), this); });
    u16(kEndOfObject);
}

void NXTypedStream::requireWrite(id obj) {
    if (!info(obj->isa).canWrite)
        fail(TYPEDSTREAM_CLASS_ERROR, std::string(obj->isa->name) + " objects cannot be written (no write:)");
}

void NXTypedStream::writeValue(const TypeNode &n, const char *p) {
    switch (n.code) {
    case 'c': case 'C': case 'B': u8(load<uint8_t>(p)); return;
    case 's': case 'S': u16(load<uint16_t>(p)); return;
    case 'i': case 'I': case 'l': case 'L': case 'f': u32(load<uint32_t>(p)); return;
    case 'q': case 'Q': case 'd': u64(load<uint64_t>(p)); return;
    case '*': case '%': string(load<const char *>(p)); return;
    case ':': {
        SEL sel = load<SEL>(p);
        string(sel ? sel_getName(sel) : nullptr);
        return;
    }
    case '#': writeClass(load<Class>(p)); return;
    case '@': writeObject(load<id>(p), false); return;
    case '{':
        for (const TypeNode &m : n.members) writeValue(m, p + m.offset);
        return;
    case '[': {
        const TypeNode &e = *n.element;
        if (kLittle && isScalarCode(e.code) && e.size == n.stride) {
            out.append(p, n.count * n.stride);
            return;
        }
        for (size_t i = 0; i < n.count; i++) writeValue(e, p + i * n.stride);
        return;
    }
    }
}

void NXTypedStream::undo(const WriteMark &m) {
    out.resize(m.out);
    for (size_t i = m.objects; i < objectsWritten.size(); i++) {
        objectIndex.erase(objectsWritten[i]);
        if (isCounted(objectsWritten[i]->isa)) ort::send<void>(objectsWritten[i], ORT_SEL("release"));
    }
    objectsWritten.resize(m.objects);
    for (size_t i = m.classes; i < classesWritten.size(); i++) classIndex.erase(classesWritten[i]);
    classesWritten.resize(m.classes);
}

template <class F>
void NXTypedStream::writeItem(F f) {
    if (depth > 0) {
        f();
        return;
    }
    WriteMark m = writeMark();
    try {
        f();
    } catch (...) {
        undo(m);
        throw;
    }
    if (out.size() >= kFlushAt) flush();
}

void NXTypedStream::flush() {
    out.forEachRun([this](const char *bytes, size_t length) {
        size_t done = 0;
        while (done < length && !writeError) {
            ssize_t n = ::write(file.fd(), bytes + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) writeError = n < 0 ? errno : EIO;
            else done += size_t(n);
        }
        return !writeError;
    });
    out.clear();
    if (writeError) fail(TYPEDSTREAM_INTERNAL_ERROR, "cannot write " + path + ": " + std::strerror(writeError));
}

namespace {

void writeTyped(NXTypedStream *s, std::string_view tag, const TypeNode &node, const void *data) {
    s->writeItem([&] {
        s->tag(tag);
        s->writeValue(node, static_cast<const char *>(data));
    });
}

// An object as an item of its own; conditional for NXWriteObjectReference.
void writeObjectItem(NXTypedStream *stream, id object, bool conditional, const char *function) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, function);
        s->writeItem([&] {
            s->tag("@");
            s->writeObject(object, conditional);
        });
    });
}

}  // namespace

extern "C" {

void NXWriteType(NXTypedStream *stream, const char *type, const void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteType");
        const CompiledType &t = s->typeFor(type);
        requireData(data, "NXWriteType");
        writeTyped(s, t.tag, t.root, data);
    });
}

void NXWriteArray(NXTypedStream *stream, const char *type, int count, const void *data) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteArray");
        ArrayType a(s, type, count);
        if (count) requireData(data, "NXWriteArray");
        writeTyped(s, a.tag, a.node, data);
    });
}

void NXWriteObject(NXTypedStream *stream, id object) { writeObjectItem(stream, object, false, "NXWriteObject"); }

void NXWriteObjectReference(NXTypedStream *stream, id object) {
    writeObjectItem(stream, object, true, "NXWriteObjectReference");
}

void NXWriteRootObject(NXTypedStream *stream, id object) {
    guarded([&] {
        NXTypedStream *s = checked(stream, NX_WRITEONLY, "NXWriteRootObject");
        if (s->depth > 0 || s->pass != NXTypedStream::Plain) {  // inside a write: an ordinary object
            NXWriteObject(stream, object);
            return;
        }
        struct PassReset {
            NXTypedStream *s;
            ~PassReset() {
                s->pass = NXTypedStream::Plain;
                s->twoPasses = false;
                s->found.clear();
            }
        } reset{s};
        NXTypedStream::WriteMark start = s->writeMark();
        s->pass = NXTypedStream::Trying;
        try {
            s->tag("@");
            s->writeObject(object, false);
        } catch (const ort::Raised &) {
            if (!s->twoPasses) {
                s->undo(start);
                throw;
            }
        } catch (...) {
            s->undo(start);
            throw;
        }
        if (!s->twoPasses) {
            if (s->out.size() >= kFlushAt) s->flush();
            return;
        }
        s->undo(start);  // a try that met an undecided reference (even one that was caught)
        size_t mark = s->out.size();
        s->pass = NXTypedStream::Finding;
        try {
            s->writeObject(object, false);
        } catch (...) {
            s->out.resize(mark);
            throw;
        }
        s->out.resize(mark);  // what the first pass wrote goes
        s->pass = NXTypedStream::Rooted;
        s->writeItem([&] {
            s->tag("@");
            s->writeObject(object, false);
        });
    });
}

}  // extern "C"
