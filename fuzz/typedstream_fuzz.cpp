// libFuzzer target over the typed-stream reader. An input is a script byte and a file: the
// script byte picks the sequence of reads (and whether the valid header is put in front of the
// rest, so that the items themselves get most of the mutations); the file goes to a memory file
// that the stream opens by its /proc path. Every read must answer or raise a typed-stream
// error; nothing may be read past the data (AddressSanitizer) or leak: the objects a read
// makes are freed here, the strings it answers too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"
#include "runtime/typedstream.h"

namespace {

struct Node : ort_object {
    int value;
    char *label;
    id left;
    id right;
    id weak;
};

// Implementations take self as id: the sends call them through that exact type.
id nodeWrite(id obj, SEL, NXTypedStream *s) {
    auto *self = reinterpret_cast<Node *>(obj);
    NXWriteType(s, "i", &self->value);
    NXWriteType(s, "*", &self->label);
    NXWriteObject(s, self->left);
    NXWriteObject(s, self->right);
    NXWriteObjectReference(s, self->weak);
    return ort::asId(self);
}
id nodeRead(id obj, SEL, NXTypedStream *s) {
    auto *self = reinterpret_cast<Node *>(obj);
    NXReadType(s, "i", &self->value);
    NXReadType(s, "*", &self->label);
    self->left = NXReadObject(s);
    self->right = NXReadObject(s);
    self->weak = NXReadObject(s);
    return ort::asId(self);
}

// Takes what it reads as its own and frees it at once.
id leafWrite(id self, SEL, NXTypedStream *s) {
    const char *text = "leaf";
    NXWriteType(s, "*", &text);
    double d = 0.5;
    NXWriteType(s, "d", &d);
    return self;
}
id leafRead(id self, SEL, NXTypedStream *s) {
    char *text = nullptr;
    NXReadType(s, "*", &text);
    std::free(text);
    double d;
    NXReadType(s, "d", &d);
    return self;
}

Class leafClass() {
    static Class cls = ort::ClassBuilder("FZLeaf", "Object", sizeof(ort_object))
                           .method("write:", leafWrite)
                           .method("read:", leafRead)
                           .build();
    return cls;
}

// A node's label is its own.
id nodeFree(id obj, SEL) {
    std::free(reinterpret_cast<Node *>(obj)->label);
    return ort::sendSuper<id>(ort_super{obj, ort_class_Object()}, ORT_SEL("free"));
}

Class nodeClass() {
    static Class cls = ort::ClassBuilder("FZNode", "Object", sizeof(Node))
                           .method("write:", nodeWrite)
                           .method("read:", nodeRead)
                           .method("free", nodeFree)
                           .version(1)
                           .build();
    return cls;
}

// Every object made during one input, freed after it (objects without reference counts belong
// to the reader's caller, which is this harness).
std::vector<id> gBorn;
id (*gSavedAlloc)(Class, size_t, NXZone *);
id (*gSavedDealloc)(id);
id trackAlloc(Class cls, size_t extra, NXZone *zone) {
    id obj = gSavedAlloc(cls, extra, zone);
    gBorn.push_back(obj);
    return obj;
}
id trackDealloc(id obj) {
    for (id &o : gBorn)
        if (o == obj) o = nil;
    return gSavedDealloc(obj);
}
void freeBorn() {
    for (id o : gBorn) {
        if (!o) continue;
        if (o->isa == nodeClass()) std::free(reinterpret_cast<Node *>(o)->label);
        gSavedDealloc(o);
    }
    gBorn.clear();
}

struct Point {
    int x;
    double y;
    char *name;
    short tags[3];
};

// One read of a script; answers false when it raised.
bool step(NXTypedStream *s, char op) {
    try {
        switch (op) {
        case 'i': { int v; NXReadType(s, "i", &v); break; }
        case 'q': { long long v; NXReadType(s, "q", &v); break; }
        case 'd': { double v; NXReadType(s, "d", &v); break; }
        case '*': { char *v = nullptr; NXReadType(s, "*", &v); std::free(v); break; }
        case '%': { NXAtom v; NXReadType(s, "%", &v); break; }
        case ':': { SEL v; NXReadType(s, ":", &v); break; }
        case '#': { Class v; NXReadType(s, "#", &v); break; }
        case '@': NXReadObject(s); break;
        case 'p': {
            Point p{};
            NXReadType(s, "{Point=id*[3s]}", &p);
            std::free(p.name);
            break;
        }
        case 'a': { double v[4]; NXReadArray(s, "d", 4, v); break; }
        case 'A': {
            char *v[3] = {};
            NXReadArray(s, "*", 3, v);
            for (char *t : v) std::free(t);
            break;
        }
        case 'e': NXEndOfTypedStream(s); break;
        case 'v': NXTypedStreamClassVersion(s, "FZNode"); break;
        }
    } catch (const ort::Raised &r) {
        if (r.frame.code < TYPEDSTREAM_CALLER_ERROR || r.frame.code > TYPEDSTREAM_INTERNAL_ERROR) std::abort();
        return false;
    }
    return true;
}

const char *const kScripts[] = {
    "i*p@#:ad", "@@@@", "*%:#", "pA@v", "aaaa", "@i@*", "qe@e", "A*A*",
};

int memoryFile() {
    static int fd = memfd_create("typedstream-fuzz", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    nodeClass();
    leafClass();
    if (!gSavedAlloc) {
        gSavedAlloc = _zoneAlloc;
        gSavedDealloc = _dealloc;
        _zoneAlloc = trackAlloc;
        _dealloc = trackDealloc;
    }
    const char *script = kScripts[(data[0] & 0x7f) % (sizeof kScripts / sizeof kScripts[0])];
    std::string file;
    if (!(data[0] & 0x80)) file.append("ORTTYPED\x01\0\0\0", 12);
    file.append(reinterpret_cast<const char *>(data + 1), size - 1);

    int fd = memoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, file.data(), file.size(), 0) != ssize_t(file.size())) return 0;
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    NXTypedStream *s = nullptr;
    try {
        s = NXOpenTypedStreamForFile(path.c_str(), NX_READONLY);
    } catch (const ort::Raised &r) {
        if (r.frame.code != TYPEDSTREAM_FILE_INCONSISTENCY) std::abort();
    }
    if (s) {
        // the script, over and over, until the data ends or a read fails twice in a row
        int failures = 0;
        for (int i = 0; i < 64 && failures < 2; i++) failures = step(s, script[i % std::strlen(script)]) ? 0 : failures + 1;
        NXCloseTypedStream(s);
    }
    freeBorn();
    return 0;
}
