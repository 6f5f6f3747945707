// Typed streams (see runtime/typedstream.h): opening and closing a stream, and what can be asked
// of a whole stream. The file's grammar is in typedstream_wire.h; writing is typedstream_write.cpp,
// reading typedstream_read.cpp, the types typedstream_types.cpp.
//
// Owns: a stream's life: a writing stream's replacement file and header, a reading stream's
// file read whole once its header checks out; the release at close of the objects it holds.
// Promises: NXCloseTypedStream frees the stream even when it raises, and a writing stream's
// target is replaced only when every byte reached the file; a reading stream holds the file as
// far as it reached when it was opened, and only a regular file is read.
// Expects: nothing of its callers beyond the C API's contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "typedstream_priv.h"

void ort::typedstream::fail(int code, const std::string &text) { ort::raiseText(code, "typed stream: " + text); }

namespace {

// A descriptor closed when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int d) : fd(d) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

extern "C" {

NXTypedStream *NXOpenTypedStreamForFile(const char *path, int mode) {
    return guarded([&]() -> NXTypedStream * {
        if (mode != NX_READONLY && mode != NX_WRITEONLY) fail(TYPEDSTREAM_CALLER_ERROR, "NXOpenTypedStreamForFile: illegal mode");
        if (!path) fail(TYPEDSTREAM_CALLER_ERROR, "NXOpenTypedStreamForFile: no file name");
        auto s = std::make_unique<NXTypedStream>();
        s->mode = mode;
        s->path = path;
        if (mode == NX_WRITEONLY) {
            if (!s->file.open(s->path)) return nullptr;
            s->out.append(kMagic, sizeof kMagic);
            s->u32(kFormatVersion);
            return s.release();
        }
        // Only a regular file has a known end (a device or a pipe may never end); opening does
        // not wait for a pipe's writer.
        Descriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.fd < 0) return nullptr;
        struct stat st;
        if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        // The header first: a file that is no typed stream is not read any further.
        const size_t header = sizeof kMagic + 4;
        if (!s->data.readUpTo(file.fd, header) || s->data.size() < header ||
            std::memcmp(s->data.data(), kMagic, sizeof kMagic) != 0)
            fail(TYPEDSTREAM_FILE_INCONSISTENCY, s->path + " is not a typed-stream file");
        s->pos = sizeof kMagic;
        s->version = s->r32("the header");
        if (s->version != kFormatVersion)
            fail(TYPEDSTREAM_FILE_INCONSISTENCY,
                 s->path + " has format version " + std::to_string(s->version) + ", not " + std::to_string(kFormatVersion));
        // Then what the file holds, and no more (a file that grows meanwhile is read as it was).
        if (static_cast<unsigned long long>(st.st_size) > header &&
            !s->data.readUpTo(file.fd, static_cast<size_t>(st.st_size)))
            return nullptr;
        return s.release();
    });
}

void NXCloseTypedStream(NXTypedStream *stream) {
    checked(stream, 0, "NXCloseTypedStream");
    std::unique_ptr<NXTypedStream> s(stream);
    std::string problem;
    if (s->mode == NX_WRITEONLY) {
        try {
            s->flush();
        } catch (const ort::Raised &) {
            problem = "cannot write " + s->path + ": " + std::strerror(s->writeError);
        }
        if (problem.empty())
            s->file.commit(problem);
        else
            s->file.discard();
        for (id o : s->objectsWritten)
            if (s->isCounted(o->isa)) ort::send<void>(o, ORT_SEL("release"));
    } else {
        for (auto &o : s->objects)
            if (o.obj && o.counted) ort::send<void>(o.obj, ORT_SEL("release"));
    }
    s.reset();
    if (!problem.empty()) fail(TYPEDSTREAM_INTERNAL_ERROR, problem);
}

void NXFlushTypedStream(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXFlushTypedStream");
    if (s->mode == NX_WRITEONLY && s->depth == 0) s->flush();
}

int NXTypedStreamClassVersion(NXTypedStream *stream, const char *className) {
    NXTypedStream *s = checked(stream, 0, "NXTypedStreamClassVersion");
    if (!className) fail(TYPEDSTREAM_CALLER_ERROR, "NXTypedStreamClassVersion: no class name");
    if (s->mode == NX_WRITEONLY) {
        id cls = objc_lookUpClass(className);
        return cls ? int(reinterpret_cast<Class>(cls)->version) : -1;
    }
    for (const auto &c : s->classes)
        if (c.name == className) return c.version;
    return -1;
}

int NXSystemVersion(NXTypedStream *stream) { return int(checked(stream, 0, "NXSystemVersion")->version); }

BOOL NXEndOfTypedStream(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXEndOfTypedStream");
    return s->mode == NX_READONLY && s->left() == 0 ? YES : NO;
}

size_t NXTypedStreamBytesLeft(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXTypedStreamBytesLeft");
    return s->mode == NX_READONLY ? s->left() : 0;
}

void NXSetTypedStreamZone(NXTypedStream *stream, NXZone *zone) {
    NXTypedStream *s = checked(stream, 0, "NXSetTypedStreamZone");
    if (zone && !ort_zone_is_live(zone)) fail(TYPEDSTREAM_CALLER_ERROR, "NXSetTypedStreamZone: not a zone");
    s->zone = zone;
}

NXZone *NXGetTypedStreamZone(NXTypedStream *stream) {
    NXTypedStream *s = checked(stream, 0, "NXGetTypedStreamZone");
    return s->zone ? s->zone : NXDefaultMallocZone();
}

}  // extern "C"
