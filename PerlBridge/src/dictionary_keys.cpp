// Dictionary views find an entry by a key's Perl string form, as a Perl hash would. First the
// key converted to an object (one lookup: the whole cost of a hit; a plain string key is looked
// up by its bytes, without making the NSString it converts to); then, for a Perl key that is
// not a reference, an NSString of its string form (when the conversion made something else);
// then a key that is not a string whose description is that form (an NSNumber 1 for "1").
//
// The last step asks an index of the dictionary's non-string keys by description, kept in the
// object's registry record and rebuilt only after such a key was added or removed (the
// dictionary counts those changes). A dictionary without non-string keys needs no index: a miss
// there costs a lookup or two. A dictionary of another class (a subclass, which may keep its
// entries elsewhere), or one without a registry record to keep an index in, is searched by a
// walk of its keys.
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "foundation/BridgeSupport.h"
#include "handles_priv.h"
#include "runtime/runtime.h"
#include "runtime/send.h"
#include "tie_priv.h"

namespace quillet::handles {

struct KeyIndex {
    unsigned long long changes;                  // the dictionary's count of changes it reflects
    std::unordered_map<std::string, id> byText;  // the first key (enumeration order) of each form
};

void KeyIndexDelete::operator()(KeyIndex *index) const noexcept { delete index; }

}  // namespace quillet::handles

namespace quillet::tie {
namespace {

using convert::autoConvert;
using convert::isKindOf;
using handles::KeyIndex;

// An autorelease pool for the descriptions of a walk over many keys, so that they do not wait
// for the script's pool. After a raise it is left open: the raise's exception may be waiting in
// it, and the enclosing pool closes it later.
class LocalPool {
public:
    LocalPool() {
        static const id poolClass = objc_lookUpClass("NSAutoreleasePool");
        if (poolClass) pool_ = ort::send<id>(ort::send<id>(poolClass, ORT_SEL("alloc")), ORT_SEL("init"));
    }
    ~LocalPool() {
        if (pool_ && std::uncaught_exceptions() == 0) ort::send<void>(pool_, ORT_SEL("release"));
    }
    LocalPool(const LocalPool &) = delete;
    LocalPool &operator=(const LocalPool &) = delete;

private:
    id pool_ = nil;
};

bool isString(id object) { return isKindOf(object, QuilletPriv_NSStringClass); }

id valueFor(id dictionary, id key) { return ort::send<id>(dictionary, ORT_SEL("objectForKey:"), key); }

// Calls f(key, printed form) for each key that is not a string, until f answers true.
template <class F>
void eachNonStringKey(id dictionary, F &&f) {
    id keys = ort::send<id>(dictionary, ORT_SEL("keyEnumerator"));
    while (id key = ort::send<id>(keys, ORT_SEL("nextObject"))) {
        if (isString(key)) continue;
        const char *bytes = nullptr;
        NSUInteger length = 0;
        printedKey(key, &bytes, &length);
        if (bytes && f(key, std::string(bytes, length))) return;
    }
}

Entry walk(id dictionary, const std::string &text) {
    LocalPool pool;
    Entry found{nil, nil};
    eachNonStringKey(dictionary, [&](id key, const std::string &printed) {
        if (printed != text) return false;
        found = {key, valueFor(dictionary, key)};
        return true;
    });
    return found;
}

// The dictionary's index as of changes, built when missing or older; NULL when it cannot be kept.
KeyIndex *indexFor(pTHX_ id dictionary, unsigned long long changes) {
    handles::Context *ctx = handles::interpContext(aTHX);
    handles::Record *record = ctx ? handles::find(ctx, dictionary) : nullptr;
    if (!record) return nullptr;
    if (record->magic && record->magic->keys && record->magic->keys->changes == changes)
        return record->magic->keys.get();
    std::unique_ptr<KeyIndex, handles::KeyIndexDelete> index(new KeyIndex{changes, {}});
    {
        LocalPool pool;
        eachNonStringKey(dictionary, [&](id key, const std::string &printed) {
            index->byText.emplace(printed, key);
            return false;
        });
    }
    // The descriptions ran code of the keys: the keys or the registration may have changed.
    NSUInteger count = 0;
    unsigned long long now = 0;
    if (!NSDictionary_nonStringKeys(dictionary, &count, &now) || now != changes) return nullptr;
    record = handles::find(ctx, dictionary);
    if (!record || (!record->magic && !(record->magic = new (std::nothrow) handles::Magic{}))) return nullptr;
    record->magic->keys = std::move(index);
    return record->magic->keys.get();
}

// The third step: a key that is not a string, printed as text.
Entry byPrintedForm(pTHX_ id dictionary, const std::string &text) {
    NSUInteger count = 0;
    unsigned long long changes = 0;
    if (!NSDictionary_nonStringKeys(dictionary, &count, &changes)) return walk(dictionary, text);
    if (count == 0) return {nil, nil};
    KeyIndex *index = indexFor(aTHX_ dictionary, changes);
    if (!index) return walk(dictionary, text);
    auto found = index->byText.find(text);
    if (found == index->byText.end()) return {nil, nil};
    return {found->second, valueFor(dictionary, found->second)};
}

// The second and third steps, for a Perl key that is not a reference.
Entry byText(pTHX_ id dictionary, id converted, SV *keySV) {
    if (!SvOK(keySV)) return {nil, nil};
    STRLEN length = 0;
    const char *bytes = SvPV_nomg_const(keySV, length);
    const std::string text(bytes, length);
    if (!isString(converted)) {
        id string = ort::send<id>(reinterpret_cast<id>(QuilletPriv_NSStringClass), ORT_SEL("stringWithCString:length:"),
                                  text.data(), static_cast<NSUInteger>(text.size()));
        if (id value = valueFor(dictionary, string)) return {string, value};
    }
    return byPrintedForm(aTHX_ dictionary, text);
}

// A key that the conversion would make an NSString of its bytes, running no Perl code: a plain
// string (or a printed number) under perl_auto_convert, without a conversion hook.
bool plainStringKey(SV *keySV) {
    if (!autoConvert() || Quillet_ObjectForSVHook || !QuilletPriv_NSStringClass) return false;
    if (SvGMAGICAL(keySV) || SvROK(keySV) || !SvPOKp(keySV)) return false;
    const svtype type = SvTYPE(keySV);
    return type <= SVt_PVMG || (type == SVt_PVLV && !isGV_with_GP(keySV));
}

}  // namespace

bool findByText(pTHX_ id dictionary, SV *keySV, Entry *entry) {
    if (!plainStringKey(keySV)) return false;
    STRLEN length = 0;
    const char *bytes = SvPV_nomg_const(keySV, length);
    id key = nil, value = nil;
    if (!NSDictionary_entryForBytes(dictionary, bytes, length, &key, &value)) return false;
    // Absent as a string: absent, unless some key is not a string (then findEntry asks them).
    NSUInteger count = 0;
    unsigned long long changes = 0;
    if (!key && !(NSDictionary_nonStringKeys(dictionary, &count, &changes) && count == 0)) return false;
    *entry = {key, value};
    return true;
}

void printedKey(id key, const char **bytes, NSUInteger *length) {
    if (!isString(key)) key = ort::send<id>(key, ORT_SEL("description"));
    *bytes = key ? ort::send<const char *>(key, ORT_SEL("cString")) : nullptr;
    *length = key ? ort::send<NSUInteger>(key, ORT_SEL("cStringLength")) : 0;
}

Entry findEntry(pTHX_ id dictionary, id converted, SV *keySV) {
    if (!converted) return {nil, nil};
    if (id value = valueFor(dictionary, converted)) return {converted, value};
    // A reference stands for an object, which is a key by itself.
    if (SvROK(keySV)) return {nil, nil};
    return byText(aTHX_ dictionary, converted, keySV);
}

id entryKey(pTHX_ id dictionary, id converted, SV *keySV) {
    if (!converted || SvROK(keySV)) return converted;
    // Without keys of other kinds, a string key's entry is under that string or nowhere.
    NSUInteger count = 0;
    unsigned long long changes = 0;
    if (isString(converted) && NSDictionary_nonStringKeys(dictionary, &count, &changes) && count == 0)
        return converted;
    const Entry entry = findEntry(aTHX_ dictionary, converted, keySV);
    return entry.key ? entry.key : converted;
}

}  // namespace quillet::tie
