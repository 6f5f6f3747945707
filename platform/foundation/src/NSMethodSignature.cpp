// NSMethodSignature: one shared object per type text, holding the parsed types, the libffi
// call interface and the full method encoding of this host.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/NSException.h"
#include "foundation/NSMethodSignature.h"
#include "internal.h"
#include "runtime/ffisig.h"

namespace nsi {

// Turns a method type text into an immortal signature object and shares it through a table.
// ns::signature looks the text up in memo and calls build on a miss; build checks the text in full
// before it allocates anything. The methods then only read fields that build filled in, so a
// signature does not change once it is handed out. signatureTypes and signatureCall give other
// code the same fields without a message, or null for an object that is not a signature.
struct SigObj : NSObjectBase {
    // Taken as is from ort::signatureFor; nothing here frees it.
    const ort::Signature *call;
    const char *types;       // full method encoding (unique string)
    const char *returnType;  // each type without its offset, qualifiers kept (unique strings)
    // Holds argCount entries, numbered from the first argument after the return type.
    const char **argTypes;
    NSUInteger argCount;
    // Sum of the argument slots, which is also the number written after the return type in types.
    NSUInteger frameLength;
    NSUInteger returnLength;
};

namespace {

// Splits a method encoding into its types (offsets dropped, qualifiers kept) and what the
// walk found for each; false when it is malformed.
bool splitTypes(const char *text, std::vector<std::string> &types, std::vector<ort::TypeInfo> &infos) {
    // Each turn reads one type and steps over the number behind it, so "v16@0:8" and "v@:" both
    // split into v, @ and :. An empty text gives no types and counts as malformed.
    const char *p = text;
    while (*p) {
        const ort::TypeInfo info = ort::typeInfo(p);
        if (!ort::wellFormed(info)) return false;
        types.emplace_back(p, info.end);
        infos.push_back(info);
        // the frame size after the return type, an offset after each argument
        p = ort::skipOffset(info.end);
    }
    return !types.empty();
}

SigObj *build(const char *text) {
    const ort::Signature *call = ort::signatureFor(text);
    if (!call) return nullptr;
    std::vector<std::string> types;
    std::vector<ort::TypeInfo> infos;
    // The two readings of the text must agree on the count, the one extra type being the return
    // type. Otherwise infos and call would describe different arguments.
    if (!splitTypes(text, types, infos) || types.size() != call->argCount() + 1) return nullptr;
    auto *s = as<SigObj>(allocate(NSMethodSignatureC));
    // The memo keeps a bare pointer for the life of the process, so no release may free the
    // object.
    ns::makeImmortal(asId(s));
    s->call = call;
    s->returnType = NXUniqueString(types[0].c_str());
    s->returnLength = call->returnSize;
    s->argCount = types.size() - 1;
    // At least one element is allocated, so argTypes points to real storage even without
    // arguments.
    s->argTypes = new const char *[s->argCount ? s->argCount : 1];
    std::string full = types[0];
    std::string args;
    NSUInteger offset = 0;
    for (NSUInteger i = 0; i < s->argCount; i++) {
        const std::string &t = types[i + 1];
        s->argTypes[i] = NXUniqueString(t.c_str());
        // An argument's offset is the sum of the slots before it. With slots of 8 bytes, "v@:"
        // gives args "@0:8" and offset 16, so the full text becomes "v16@0:8".
        args += t + std::to_string(offset);
        offset += static_cast<NSUInteger>(ort::argumentSlot(infos[i + 1]));
    }
    s->frameLength = offset;
    full += std::to_string(offset) + args;
    s->types = NXUniqueString(full.c_str());
    return s;
}

std::unordered_map<std::string, SigObj *> &memo() {
    // Allocated once and never deleted, so lookups made while the process shuts down still find a
    // live table.
    static auto *m = new std::unordered_map<std::string, SigObj *>;
    return *m;
}

SigObj *checkIndex(SigObj *self, NSUInteger index, const char *method) {
    // index is unsigned, so this one comparison also stops a negative value passed by a caller.
    if (index >= self->argCount)
        raiseName(NSInvalidArgumentException, "%s: index %lu beyond %lu arguments", method, index, self->argCount);
    return self;
}

id signatureWithTypes_(id, SEL, const char *types) { return ns::signature(types); }
NSUInteger numberOfArguments(SigObj *self, SEL) { return self->argCount; }
NSUInteger frameLength(SigObj *self, SEL) { return self->frameLength; }
const char *argumentType(SigObj *self, SEL, NSUInteger i) {
    return checkIndex(self, i, "getArgumentTypeAtIndex:")->argTypes[i];
}
const char *returnType(SigObj *self, SEL) { return self->returnType; }
NSUInteger returnLength(SigObj *self, SEL) { return self->returnLength; }
// Looks at the first character only, which works because returnType keeps its qualifiers.
BOOL isOneway(SigObj *self, SEL) { return self->returnType[0] == 'V' ? YES : NO; }
const char *types(SigObj *self, SEL) { return self->types; }
id description(SigObj *self, SEL) { return ns::format("<NSMethodSignature: %s>", self->types); }

}  // namespace

void registerMethodSignature() {
    // NSObjectC is the superclass here, so NSObject has to be registered first.
    NSMethodSignatureC = ort::ClassBuilder("NSMethodSignature", NSObjectC, sizeof(SigObj))
                             .classMethod("signatureWithObjCTypes:", signatureWithTypes_)
                             .method("numberOfArguments", numberOfArguments)
                             .method("frameLength", frameLength)
                             .method("getArgumentTypeAtIndex:", argumentType)
                             .method("methodReturnType", returnType)
                             .method("methodReturnLength", returnLength)
                             .method("isOneway", isOneway)
                             .method("types", types)
                             .method("description", description)
                             .build();
}

}  // namespace nsi

extern "C" Class NSMethodSignature_class(void) { return nsi::NSMethodSignatureC; }

namespace ns {

id signature(const char *types) {
    // A null or empty text gives nil and leaves no entry in the table.
    if (!types || !*types) return nil;
    auto &m = nsi::memo();
    auto it = m.find(types);
    if (it != m.end()) return asId(it->second);
    nsi::SigObj *s = nsi::build(types);
    // A malformed text is not remembered; asking again parses it again.
    if (!s) return nil;
    // emplace leaves an existing entry alone, so if the full encoding is already known, it keeps
    // the object it had.
    m.emplace(types, s);
    // the full encoding names the same signature
    m.emplace(s->types, s);
    return asId(s);
}

const char *signatureTypes(id sig) {
    return isKindOf(sig, nsi::NSMethodSignatureC) ? nsi::as<nsi::SigObj>(sig)->types : nullptr;
}

const ort::Signature *signatureCall(id sig) {
    return isKindOf(sig, nsi::NSMethodSignatureC) ? nsi::as<nsi::SigObj>(sig)->call : nullptr;
}

}  // namespace ns
