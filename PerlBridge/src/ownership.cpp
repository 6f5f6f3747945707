// The ownership vocabulary's native parts: the count of Perl runs with the pinning of the
// sends under way, statement keepers, owned texts and retained handles.
#include "quillet/ownership.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "handles_priv.h"
#include "runtime/runtime.h"
#include "runtime/send.h"

namespace quillet::own {

std::atomic<std::uint64_t> perlRunCount{0};

namespace {

using quillet::handles::Context;

// The interpreter's innermost send under way, or nullptr.
SendScope *innermost(pTHX) noexcept {
    Context *ctx = quillet::handles::existingContext(aTHX);
    return ctx ? ctx->sends : nullptr;
}

SendScope *scopeOf(pTHX_ Tcl_DString *error) noexcept {
    SendScope *s = innermost(aTHX);
    while (s && s->error != error) s = s->outer;
    return s;
}

void releaseQuietly(id object) noexcept {
    try {
        ort::send<void>(object, ORT_SEL("release"));
    } catch (...) {
        // an object that raises on release is left as it is
    }
}

int freeKeeper(pTHX_ SV *, MAGIC *mg) {
    releaseQuietly(reinterpret_cast<id>(mg->mg_ptr));
    return 0;
}

const MGVTBL keeperVtbl = {nullptr, nullptr, nullptr, nullptr, freeKeeper, nullptr, nullptr, nullptr};

}  // namespace

void borrowOutlived(const char *what) noexcept {
    std::fprintf(stderr, "quillet: %s borrowed before Perl code ran was used after it (hold it in an owning handle)\n",
                 what);
    std::fflush(stderr);
    std::abort();
}

void enterPerl(pTHX) noexcept {
    perlRunCount.fetch_add(1, std::memory_order_relaxed);
    for (SendScope *s = innermost(aTHX); s; s = s->outer) s->pin(aTHX);
}

OwnedText OwnedText::copy(const char *text, std::size_t length) noexcept {
    auto *buffer = static_cast<char *>(std::malloc(length + 1));
    if (!buffer) return {};
    if (length) std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return OwnedText(buffer, length, std::free);
}

ObjectRef ObjectRef::retain(id object) noexcept {
    if (!object) return {};
    try {
        return adopt(ort::send<id>(object, ORT_SEL("retain")));
    } catch (...) {
        return {};
    }
}

ObjectRef &ObjectRef::operator=(ObjectRef &&other) noexcept {
    if (this != &other) {
        reset();
        object_ = other.object_;
        other.object_ = nil;
    }
    return *this;
}

void ObjectRef::reset() noexcept {
    if (object_) releaseQuietly(object_);
    object_ = nil;
}

bool keepForStatement(pTHX_ id object) noexcept {
    // classes live as long as the process
    if (!object || (object->isa && ORT_CLASS_IS_META(object->isa))) return true;
    ObjectRef kept = ObjectRef::retain(object);
    if (!kept) return false;
    // the mortal's magic owns the reference from here on
    SV *keeper = newSV_type(SVt_PVMG);
    sv_magicext(keeper, nullptr, PERL_MAGIC_ext, &keeperVtbl, reinterpret_cast<const char *>(kept.detach()), 0);
    quillet::handles::keepPastGuards(aTHX_ keeper);
    return true;
}

// ---- a send's scope

void SendScope::note(const Item &item) noexcept {
    if (count == capacity) {
        const int grown = capacity * 2;
        auto *more = static_cast<Item *>(std::malloc(sizeof(Item) * static_cast<size_t>(grown)));
        if (!more) {
            // no memory to note more: what is noted is pinned now, the rest stays borrowed
            pin(perl);
            return;
        } else {
            std::memcpy(more, items, sizeof(Item) * static_cast<size_t>(count));
            if (items != inlineItems) std::free(items);
            items = more;
            capacity = grown;
        }
    }
    items[count++] = item;
}

void SendScope::pin(pTHX) noexcept {
    if (!keptArgs) {
        // the arguments still to be converted live to the statement's end
        keptArgs = true;
        for (int i = 0; i < argc; i++)
            if (args[i]) quillet::handles::keepPastGuards(aTHX_ SvREFCNT_inc_simple_NN(args[i]));
    }
    if (!keptReceiver && !triedReceiver) {
        triedReceiver = true;
        // an object that cannot be retained (no retain method) stays borrowed
        id object = receiver.peek();
        if (keepForStatement(aTHX_ object)) keptReceiver = object;
    }
    for (; pinned < count; pinned++) {
        Item &item = items[pinned];
        switch (item.kind) {
        case Kind::Object: keepForStatement(aTHX_ static_cast<id>(item.value)); break;
        case Kind::Pointer: break;  // freeing it is refused while the send is under way
        case Kind::Text: {
            auto **slot = static_cast<const char **>(item.value);
            const STRLEN size = item.length + 1;
            // the lent copy, then the bytes as they were (to see what C changed)
            SV *copy = quillet::handles::keepPastGuards(aTHX_ newSV(2 * size));
            char *lent = SvPVX(copy);
            std::memcpy(lent, *slot, item.length);
            lent[item.length] = 0;
            std::memcpy(lent + size, lent, size);
            *slot = lent;
            item.copy = copy;
            if (item.writable) {
                SvREFCNT_inc_simple_void_NN(item.sv);
                SvREFCNT_inc_simple_void_NN(copy);
            }
            break;
        }
        }
    }
}

void SendScope::finish(pTHX) noexcept {
    for (int i = 0; i < pinned; i++) {
        Item &item = items[i];
        if (item.kind != Kind::Text || !item.writable || !item.copy) continue;
        const char *lent = SvPVX_const(item.copy);
        SV *sv = item.sv;
        // what C wrote goes to the variable, unless the variable can no longer take it
        if (std::memcmp(lent, lent + item.length + 1, item.length) != 0 && !SvREADONLY(sv) && !SvMAGICAL(sv) &&
            SvTYPE(sv) <= SVt_PVMG && !SvROK(sv))
            sv_setpvn(sv, lent, item.length);
        SvREFCNT_dec_NN(item.copy);
        SvREFCNT_dec_NN(sv);
    }
    if (items != inlineItems) std::free(items);
    items = inlineItems;
    count = pinned = 0;
}

void noteObject(pTHX_ Tcl_DString *error, id object) noexcept {
    if (!object) return;
    if (SendScope *s = scopeOf(aTHX_ error)) s->note({SendScope::Kind::Object, false, object, nullptr, 0, nullptr});
}

void noteText(pTHX_ Tcl_DString *error, const char **slot, SV *sv, STRLEN length, bool writable) noexcept {
    if (SendScope *s = scopeOf(aTHX_ error)) s->note({SendScope::Kind::Text, writable, slot, sv, length, nullptr});
}

void notePointer(pTHX_ Tcl_DString *error, void *address) noexcept {
    if (!address) return;
    if (SendScope *s = scopeOf(aTHX_ error)) s->note({SendScope::Kind::Pointer, false, address, nullptr, 0, nullptr});
}

bool isLentPointer(pTHX_ const void *address) noexcept {
    for (SendScope *s = innermost(aTHX); s; s = s->outer)
        for (int i = 0; i < s->count; i++)
            if (s->items[i].kind == SendScope::Kind::Pointer && s->items[i].value == address) return true;
    return false;
}

}  // namespace quillet::own
