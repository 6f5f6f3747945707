// Method lookup: the per-class caches behind the inline probe of runtime/send.h, the memo of
// method records, +initialize before a class's first message, and forwarding or the
// unrecognized-selector answer for a receiver without the method.
//
// Owns: every class's cache (filled here, flushed when method lists change) and the generation
// count of method lists.
// Promises: a lookup answers the method found up the superclass chain, else a forwarding
// implementation when the receiver reports a signature, else one that raises; +initialize has
// run for the receiver's class (superclasses first) before its first method is answered.
// Expects: classes registered through objc_registerClass (their cache set to emptyCache).
#include "runtime/runtime.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/exceptions.h"
#include "runtime/forward.h"
#include "runtime/send.h"
#include "runtime_state.h"

using namespace ort::internal;

namespace ort::internal {

ort_cache emptyCache = {0, 0, {{nullptr, nullptr}}};

}  // namespace ort::internal

namespace {

ort_method *findMethodIn(Class cls, SEL sel) {
    for (ort_method_list *l = cls->methodLists; l; l = l->method_next)
        for (int i = 0; i < l->method_count; i++)
            if (l->method_list[i].method_name == sel) return &l->method_list[i];
    return nullptr;
}

ort_method *findMethod(Class start, SEL sel) {
    MethodMemo &memo = state().methods;
    if (ort_method *m = memo.find(start, sel)) return m;
    for (Class cls = start; cls; cls = cls->super_class) {
        if (ort_method *m = findMethodIn(cls, sel)) {
            memo.insert(start, sel, m);
            return m;
        }
    }
    return nullptr;
}

void cacheInsert(Class cls, SEL sel, IMP imp) {
    ort_cache *c = cls->cache;
    if (c == &emptyCache || (c->occupied + 1) * 4 > (c->mask + 1) * 3) {
        uintptr_t buckets = c == &emptyCache ? 8 : (c->mask + 1) * 2;
        auto *n = static_cast<ort_cache *>(
            std::calloc(1, sizeof(ort_cache) + (buckets - 1) * sizeof(ort_cache_bucket)));
        n->mask = buckets - 1;
        if (c != &emptyCache) {
            for (uintptr_t i = 0; i <= c->mask; i++) {
                const ort_cache_bucket &b = c->buckets[i];
                if (!b.sel) continue;
                uintptr_t j = ort::cacheHome(b.sel, n->mask);
                while (n->buckets[j].sel) j = (j + 1) & n->mask;
                n->buckets[j] = b;
                n->occupied++;
            }
            std::free(c);
        }
        cls->cache = c = n;
    }
    uintptr_t j = ort::cacheHome(sel, c->mask);
    while (c->buckets[j].sel && c->buckets[j].sel != sel) j = (j + 1) & c->mask;
    if (!c->buckets[j].sel) c->occupied++;
    c->buckets[j].sel = sel;
    c->buckets[j].imp = imp;
}

// Sends +initialize to a class (not a metaclass) once, superclasses first. A class without an
// initialize of its own runs the inherited one with itself as the receiver.
void ensureInitialized(Class cls) {
    if (!cls || (cls->info & (ORT_CLS_INITIALIZED | ORT_CLS_INITIALIZING))) return;
    if (cls->super_class) ensureInitialized(cls->super_class);
    cls->info |= ORT_CLS_INITIALIZING;
    static SEL initSel = sel_registerName("initialize");
    if (ort_method *m = findMethod(cls->isa, initSel)) {
        try {
            reinterpret_cast<id (*)(id, SEL)>(m->method_imp)(reinterpret_cast<id>(cls), initSel);
        } catch (...) {
            cls->info &= ~long(ORT_CLS_INITIALIZING);
            throw;
        }
    }
    cls->info = (cls->info & ~long(ORT_CLS_INITIALIZING)) | ORT_CLS_INITIALIZED;
}

long nilImp() { return 0; }

// The implementation for a receiver that has no method and reports no signature.
void unrecognizedImp(id self, SEL sel) {
    static SEL dnr = sel_registerName("doesNotRecognize:");
    static SEL dnrs = sel_registerName("doesNotRecognizeSelector:");
    Class cls = self->isa;
    if (sel != dnr && findMethod(cls, dnr)) {
        ort::send<id>(self, dnr, sel);
    } else if (sel != dnrs && findMethod(cls, dnrs)) {
        ort::send<void>(self, dnrs, sel);
    }
    ort::raiseText(NX_OBJECT_ERROR, std::string(cls && cls->name ? cls->name : "Nil") +
                                        " does not recognize " + sel_getName(sel));
}

IMP forwardOrUnrecognized(id receiver, SEL sel) {
    if (ort_forward_signature) {
        if (const char *types = ort_forward_signature(receiver, sel)) {
            if (IMP imp = ort_forwarding_imp(types)) return imp;
        }
    }
    return reinterpret_cast<IMP>(unrecognizedImp);
}

}  // namespace

extern "C" {

ort_method *class_getInstanceMethod(Class cls, SEL sel) {
    return cls && sel ? findMethod(cls, sel) : nullptr;
}

ort_method *class_getClassMethod(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    return findMethod(ORT_CLASS_IS_META(cls) ? cls : cls->isa, sel);
}

BOOL class_respondsToSelector(Class cls, SEL sel) {
    return class_getInstanceMethod(cls, sel) ? YES : NO;
}

unsigned long ort_method_lists_generation = 0;

void ort_flush_caches(void) {
    ++ort_method_lists_generation;
    state().methods.clear();
    for (Class c : state().allClasses) {
        if (c->cache != &emptyCache) std::free(c->cache);
        c->cache = &emptyCache;
    }
}

IMP ort_lookup_slow(Class cls, id receiver, SEL sel) {
    // +initialize before the first message: to the class itself for class messages, to the
    // receiver's class for instance messages.
    Class target = ORT_CLASS_IS_META(cls) ? reinterpret_cast<Class>(receiver) : cls;
    if (target && ORT_CLASS_IS_CLASS(target) && !(target->info & ORT_CLS_INITIALIZED)) ensureInitialized(target);
    if (ort_method *m = findMethod(cls, sel)) {
        if (cls->cache) cacheInsert(cls, sel, m->method_imp);
        return m->method_imp;
    }
    return forwardOrUnrecognized(receiver, sel);
}

IMP ort_msg_lookup(id receiver, SEL sel) {
    if (!receiver) return reinterpret_cast<IMP>(nilImp);
    return ort::lookup(receiver, sel);
}

IMP ort_msg_lookup_super(ort_super *sup, SEL sel) {
    if (!sup || !sup->receiver) return reinterpret_cast<IMP>(nilImp);
    Class cls = sup->super_class;
    if (!cls) return forwardOrUnrecognized(sup->receiver, sel);
    if (IMP imp = ort::cacheProbe(cls, sel)) return imp;
    if (ort_method *m = findMethod(cls, sel)) {
        cacheInsert(cls, sel, m->method_imp);
        return m->method_imp;
    }
    return forwardOrUnrecognized(sup->receiver, sel);
}

}  // extern "C"
