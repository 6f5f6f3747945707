// Forwarding implementations: one libffi closure per signature text. The closure hands the
// receiver, the selector, every argument and a result buffer to the forward handler, then
// widens a small integer result to the whole word libffi expects.
#include "runtime/forward.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "runtime/exceptions.h"
#include "runtime/ffisig.h"
#include "runtime/runtime.h"

extern "C" {
ort_signature_hook_t ort_forward_signature = nullptr;
ort_forward_hook_t ort_forward_handler = nullptr;
}

namespace {

struct Forwarder {
    const ort::Signature *sig;
    ffi_closure *closure;
    void *code;
};

void forwardEntry(ffi_cif *, void *ret, void **args, void *userData) {
    auto *f = static_cast<Forwarder *>(userData);
    const ort::Signature *sig = f->sig;
    id self = *static_cast<id *>(args[0]);
    SEL sel = *static_cast<SEL *>(args[1]);
    // The handler writes the value at its own size; integers narrower than a word are then
    // widened with their sign as libffi requires.
    alignas(16) unsigned char local[64] = {};
    void *buffer = sig->returnSize <= sizeof local ? static_cast<void *>(local) : ret;
    if (buffer == ret) std::memset(ret, 0, sig->returnSize);
    if (!ort_forward_handler) ort::raiseText(NX_RUNTIME_ERROR_BASE, "no forward handler installed");
    ort_forward_handler(self, sel, sig->types, args, buffer);
    if (buffer == ret) return;
    switch (*sig->returnEncoding) {
    case 'c': *static_cast<ffi_sarg *>(ret) = *reinterpret_cast<signed char *>(local); break;
    case 'C':
    case 'B': *static_cast<ffi_arg *>(ret) = *reinterpret_cast<unsigned char *>(local); break;
    case 's': *static_cast<ffi_sarg *>(ret) = *reinterpret_cast<short *>(local); break;
    case 'S': *static_cast<ffi_arg *>(ret) = *reinterpret_cast<unsigned short *>(local); break;
    case 'i':
    case 'l': *static_cast<ffi_sarg *>(ret) = *reinterpret_cast<int *>(local); break;
    case 'I':
    case 'L': *static_cast<ffi_arg *>(ret) = *reinterpret_cast<unsigned *>(local); break;
    case 'v':
    case 'V': break;
    default: std::memcpy(ret, local, sig->returnSize); break;
    }
}

}  // namespace

extern "C" IMP ort_forwarding_imp(const char *types) {
    static auto *memo = new std::unordered_map<std::string, Forwarder *>;
    auto it = memo->find(types);
    if (it != memo->end()) return reinterpret_cast<IMP>(it->second->code);
    const ort::Signature *sig = ort::signatureFor(types);
    if (!sig || sig->argCount() < 2) return nullptr;
    auto *f = new Forwarder{sig, nullptr, nullptr};
    f->closure = static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &f->code));
    if (!f->closure ||
        ffi_prep_closure_loc(f->closure, const_cast<ffi_cif *>(&sig->cif), forwardEntry, f, f->code) != FFI_OK) {
        delete f;
        return nullptr;
    }
    memo->emplace(types, f);
    return reinterpret_cast<IMP>(f->code);
}
