// String encodings: ASCII, UTF-8, ISO Latin 1 and Unicode (UTF-16 with a byte-order mark).
// Decoding checks its input and answers nil for bytes that are not text in the encoding; it
// never reads past the bytes it is given.
#include <cstring>
#include <string>

#include "foundation/NSData.h"
#include "foundation/NSException.h"
#include "internal.h"
#include "utf8.h"

namespace nsi {

// Converts strings to and from other encodings, with UTF-8 as the form in which a string's own
// bytes are kept. Going out, encode walks the stored bytes as code points and writes the target
// form; coming in, decode turns foreign bytes into UTF-8, which then goes to
// initWithCString:length:. Both fill a std::string of the caller and report failure as false,
// which the methods turn into nil or NO. The methods reach NSString only once
// registerStringEncodings has run.
bool readFileBytes(const char *path, std::string &out);
bool writeFileBytes(const char *path, const void *bytes, NSUInteger length, bool atomically);

namespace {

using S = StringObj;

// Ends with 0 because availableStringEncodings hands out the bare pointer, so a caller finds the
// end only by that terminator. An encoding added here also needs a case in nameOf, encode and
// decode.
const NSStringEncoding kAvailable[] = {NSASCIIStringEncoding, NSUTF8StringEncoding, NSISOLatin1StringEncoding,
                                       NSUnicodeStringEncoding, 0};

const char *nameOf(NSStringEncoding e) {
    switch (e) {
    case NSASCIIStringEncoding: return "Western (ASCII)";
    case NSUTF8StringEncoding: return "Unicode (UTF-8)";
    case NSISOLatin1StringEncoding: return "Western (ISO Latin 1)";
    case NSUnicodeStringEncoding: return "Unicode (UTF-16)";
    default: return nullptr;
    }
}

// Each character of a string: valid UTF-8 sequences as their code points, any other byte as
// the ISO Latin 1 character of that value.
template <class F>
void eachCharacter(std::string_view text, F f) {
    auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        uint32_t cp;
        // decode returns how many bytes it used, so a multi-byte sequence advances p past all of
        // it and f is called once per character.
        p += utf8::decode(p, end, cp);
        f(cp);
    }
}

// Encodes; false when a character has no form in the encoding and lossy is off ('?' when on).
bool encode(std::string_view text, NSStringEncoding enc, bool lossy, std::string &out) {
    bool ok = true;
    switch (enc) {
    case NSUTF8StringEncoding:
        out.assign(text);
        return true;
    case NSASCIIStringEncoding:
    case NSISOLatin1StringEncoding: {
        // One past the highest code point that fits in the single output byte: U+00E9 passes for
        // Latin 1 as byte E9, but for ASCII becomes '?' or a failure.
        uint32_t limit = enc == NSASCIIStringEncoding ? 0x80 : 0x100;
        // The walk goes on after a failure, so out then holds the text without the failed
        // characters; callers must drop it when the result is false.
        eachCharacter(text, [&](uint32_t cp) {
            if (cp < limit)
                out.push_back(static_cast<char>(cp));
            else if (lossy)
                out.push_back('?');
            else
                ok = false;
        });
        return ok;
    }
    case NSUnicodeStringEncoding: {
        // Writes the low byte first whatever the host's byte order, so the mark below comes out as
        // FF FE, which decode takes as little-endian.
        auto unit = [&](uint32_t u) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        };
        unit(0xFEFF);
        eachCharacter(text, [&](uint32_t cp) {
            if (cp >= 0x10000) {
                // Characters beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is
                // 0xF600; its upper bits give 0x3D and its low ten bits 0x200, so the units are
                // D83D and DE00.
                unit(0xD800 + ((cp - 0x10000) >> 10));
                unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                unit(cp);
            }
        });
        return true;
    }
    default: return false;
    }
}

// Decodes; false when the bytes are not text in the encoding.
bool decode(const unsigned char *bytes, NSUInteger length, NSStringEncoding enc, std::string &out) {
    switch (enc) {
    case NSASCIIStringEncoding:
        for (NSUInteger i = 0; i < length; i++)
            if (bytes[i] >= 0x80) return false;
        out.assign(reinterpret_cast<const char *>(bytes), length);
        return true;
    case NSUTF8StringEncoding:
        if (!utf8::valid(bytes, length)) return false;
        out.assign(reinterpret_cast<const char *>(bytes), length);
        return true;
    case NSISOLatin1StringEncoding:
        // Each byte value is its own code point, so this cannot fail. It appends, as the UTF-16
        // case does, so out must come in empty.
        for (NSUInteger i = 0; i < length; i++) utf8::append(out, bytes[i]);
        return true;
    case NSUnicodeStringEncoding: {
        if (length % 2) return false;
        // Without a mark the units are read as little-endian. A mark is skipped and does not
        // become part of the text.
        bool big = false;
        NSUInteger i = 0;
        if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            i = 2;
        } else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            big = true;
            i = 2;
        }
        auto unitAt = [&](NSUInteger k) -> uint32_t {
            return big ? (uint32_t(bytes[k]) << 8) | bytes[k + 1] : (uint32_t(bytes[k + 1]) << 8) | bytes[k];
        };
        for (; i < length; i += 2) {
            uint32_t u = unitAt(i);
            if (u >= 0xD800 && u <= 0xDBFF) {
                // A high surrogate needs two more bytes after its own. With length 4, one at i = 2
                // gives 5 >= 4 and fails before unitAt could read past the end.
                if (i + 3 >= length) return false;
                uint32_t lo = unitAt(i + 2);
                if (lo < 0xDC00 || lo > 0xDFFF) return false;
                // Reverses the split in encode: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step of i then skips the low half, which would otherwise be
                // rejected as unpaired.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return false;
            }
            utf8::append(out, u);
        }
        return true;
    }
    default: return false;
    }
}

const NSStringEncoding *available_(id, SEL) { return kAvailable; }
id localizedName_(id, SEL, NSStringEncoding e) {
    const char *n = nameOf(e);
    return n ? ns::str(n) : ns::format("Unknown encoding %lu", e);
}
NSStringEncoding defaultCStringEncoding_(id, SEL) { return NSUTF8StringEncoding; }

id dataUsingEncodingLossy(S *self, SEL, NSStringEncoding enc, BOOL lossy) {
    std::string out;
    if (!encode(bytesOf(asId(self)), enc, lossy, out)) return nil;
    return ns::data(out.data(), out.size());
}
id dataUsingEncoding(S *self, SEL, NSStringEncoding enc) { return dataUsingEncodingLossy(self, nullptr, enc, NO); }
BOOL canBeConverted(S *self, SEL, NSStringEncoding enc) {
    std::string out;
    // Runs the full strict conversion and discards the output, so it costs as much as
    // dataUsingEncoding: and fails for the same strings.
    return encode(bytesOf(asId(self)), enc, false, out) ? YES : NO;
}

id initWithBytesEncoding(S *self, SEL, const void *bytes, NSUInteger length, NSStringEncoding enc) {
    std::string out;
    // NULL bytes are accepted when length is 0. On failure the receiver is released here, since
    // the caller gets nil and has no reference left to release.
    if ((!bytes && length) || !decode(static_cast<const unsigned char *>(bytes), length, enc, out)) {
        ns::release(asId(self));
        return nil;
    }
    ort::send<id>(asId(self), ORT_SEL("initWithCString:length:"), out.data(), NSUInteger(out.size()));
    return asId(self);
}
id initWithDataEncoding(S *self, SEL, id data, NSStringEncoding enc) {
    if (!ns::isKindOf(data, NSDataC)) {
        ns::release(asId(self));
        return nil;
    }
    std::string_view b = ns::bytes(data);
    return initWithBytesEncoding(self, nullptr, b.data(), b.size(), enc);
}
id stringWithContentsOfFile_(id cls, SEL, id path) {
    std::string contents;
    if (!ns::isString(path) || !readFileBytes(ns::cstr(path), contents)) return nil;
    // a UTF-16 file announces itself with its byte-order mark; anything else is taken as it is
    auto *b = reinterpret_cast<const unsigned char *>(contents.data());
    std::string text;
    // The swap happens only when decoding succeeds. A file that starts with a mark but is not
    // valid UTF-16 keeps its raw bytes, mark included.
    if (contents.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) &&
        decode(b, contents.size(), NSUnicodeStringEncoding, text))
        contents.swap(text);
    id s = ort::send<id>(cls, ORT_SEL("alloc"));
    return ns::autorelease(ort::send<id>(s, ORT_SEL("initWithCString:length:"), contents.data(), NSUInteger(contents.size())));
}
BOOL writeToFile(S *self, SEL, id path, BOOL atomically) {
    if (!ns::isString(path)) return NO;
    // Writes the stored bytes without conversion or mark, so text read from a UTF-16 file is
    // written back as UTF-8.
    return writeFileBytes(ns::cstr(path), self->bytes, self->byteLength, atomically) ? YES : NO;
}

}  // namespace

// Needs NSStringC to exist already, as the methods are added to that class.
void registerStringEncodings() {
    ort::CategoryBuilder("NSStringEncodings", NSStringC)
        .classMethod("availableStringEncodings", available_)
        .classMethod("localizedNameOfStringEncoding:", localizedName_)
        .classMethod("defaultCStringEncoding", defaultCStringEncoding_)
        .classMethod("stringWithContentsOfFile:", stringWithContentsOfFile_)
        .method("dataUsingEncoding:", dataUsingEncoding)
        .method("dataUsingEncoding:allowLossyConversion:", dataUsingEncodingLossy)
        .method("canBeConvertedToEncoding:", canBeConverted)
        .method("initWithBytes:length:encoding:", initWithBytesEncoding)
        .method("initWithData:encoding:", initWithDataEncoding)
        .method("writeToFile:atomically:", writeToFile)
        .build();
}

}  // namespace nsi
