// The wire format of typed streams: the file's grammar, and the encoding and decoding of its
// numbers, strings and tags (private to the typed streams).
//
// File layout; all numbers little-endian, of the width given:
//   file    := "ORTTYPED" u32:formatVersion item*
//   item    := u16:n tag[n] value          the tag is the item's type encoding, n <= 0xFFFE
//   value   := by type:
//     c C B        1 byte;  s S 2;  i I l L f 4;  q Q d 8 (floating point as IEEE bits)
//     * %          string
//     :            string of the selector's name
//     #            class
//     @            object
//     {...}        each member in order;  [N t] N values of t
//   string  := u32:0xFFFFFFFF (NULL) | u32:n bytes[n]   (no NUL among them)
//   class   := u8:0 (Nil) | u8:1 string:name i32:version class:superclass | u8:2 u32:index
//   object  := u8:0 (nil) | u8:1 class item* u16:0xFFFF | u8:2 u32:index
// Classes and objects are numbered from 0 in the order of their first appearance in the
// stream; the items of a new object are what its write: wrote, closed by the end mark.
//
// Owns: the format's constants, WireWriter (numbers, strings and tags appended to the pending
// bytes) and WireReader (the same read back from the file's bytes, bounds checked).
// Promises: every read past the end of the file's bytes raises TYPEDSTREAM_FILE_INCONSISTENCY
// naming what was being read; a string read holds no NUL; a tag that is not the one expected is
// not read.
// Expects: the class and object marks, and the order of values, are kept by the stream's writing
// and reading (typedstream_write.cpp, typedstream_read.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/typedstream.h"
#include "typedstream_bytes.h"
#include "typedstream_types.h"

namespace ort::typedstream {

constexpr char kMagic[8] = {'O', 'R', 'T', 'T', 'Y', 'P', 'E', 'D'};
constexpr uint32_t kFormatVersion = 1;
constexpr uint16_t kEndOfObject = 0xFFFF;
constexpr uint32_t kNullString = 0xFFFFFFFFu;

inline bool hostIsLittleEndian() {
    const uint16_t one = 1;
    return *reinterpret_cast<const unsigned char *>(&one) == 1;
}
inline const bool kLittle = hostIsLittleEndian();  // a scalar's bytes in memory are its bytes in the file

// Numbers, strings and tags as the file holds them, appended to the bytes not yet written.
struct WireWriter {
    PendingBytes out;  // bytes not yet in the file

    void u8(uint8_t v) { out.push_back(char(v)); }
    void u16(uint16_t v) {
        char b[2] = {char(v), char(v >> 8)};
        out.append(b, 2);
    }
    void u32(uint32_t v) {
        char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out.append(b, 4);
    }
    void u64(uint64_t v) {
        char b[8];
        for (int i = 0; i < 8; i++) b[i] = char(v >> (8 * i));
        out.append(b, 8);
    }
    void string(const char *s) {
        if (!s) {
            u32(kNullString);
            return;
        }
        size_t n = std::strlen(s);
        if (n >= kNullString) fail(TYPEDSTREAM_CALLER_ERROR, "a string too long for a typed stream");
        u32(uint32_t(n));
        out.append(s, n);
    }
    void tag(std::string_view t) {
        u16(uint16_t(t.size()));
        out.append(t);
    }
};

// Numbers, strings and tags read from the file's bytes at pos.
struct WireReader {
    FileBytes data;
    size_t pos = 0;

    size_t left() const { return data.size() - pos; }
    void need(size_t n, const char *what) {
        if (left() < n) fail(TYPEDSTREAM_FILE_INCONSISTENCY, std::string("the file ends inside ") + what);
    }
    const unsigned char *bytes() const { return reinterpret_cast<const unsigned char *>(data.data()) + pos; }
    uint8_t r8(const char *what) {
        need(1, what);
        return uint8_t(data[pos++]);
    }
    uint16_t r16(const char *what) {
        need(2, what);
        const unsigned char *b = bytes();
        pos += 2;
        return uint16_t(b[0] | b[1] << 8);
    }
    uint32_t r32(const char *what) {
        need(4, what);
        const unsigned char *b = bytes();
        pos += 4;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint64_t r64(const char *what) {
        need(8, what);
        const unsigned char *b = bytes();
        pos += 8;
        uint64_t v = 0;
        for (int i = 0; i < 8; i++) v |= uint64_t(b[i]) << (8 * i);
        return v;
    }
    // A string's bytes; false for NULL.
    bool readString(std::string_view &s, const char *what) {
        uint32_t n = r32(what);
        if (n == kNullString) return false;
        need(n, what);
        s = std::string_view(data.data() + pos, n);
        pos += n;
        if (s.find('\0') != std::string_view::npos) fail(TYPEDSTREAM_FILE_INCONSISTENCY, std::string(what) + " holding a NUL");
        return true;
    }

    // The next item's tag, which must be the expected one; a mismatch reads nothing.
    void expectTag(std::string_view expected) {
        if (left() == 0) fail(TYPEDSTREAM_FILE_INCONSISTENCY, "no more items (reading \"" + std::string(expected) + "\")");
        size_t mark = pos;
        uint16_t n = r16("an item's type");
        if (n == kEndOfObject) {
            pos = mark;
            fail(TYPEDSTREAM_FILE_INCONSISTENCY, "an object's read: reads more than its write: wrote");
        }
        need(n, "an item's type");
        std::string_view found(data.data() + pos, n);
        if (!sameText(found, expected)) {
            pos = mark;
            fail(TYPEDSTREAM_TYPE_DESCRIPTOR_ERROR,
                 "the next item has type \"" + std::string(found) + "\", not \"" + std::string(expected) + "\"");
        }
        pos += n;
    }
};

}  // namespace ort::typedstream
