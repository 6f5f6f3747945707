// What the units of QFPerlObject share: perl_object.cpp (the class, its set-up, tracing
// switches, description and equality), perl_object_ivars.cpp (instance variables by their three
// routes, and the stored-string cache), perl_object_cvars.cpp (class variables) and
// perl_object_methods.cpp (Perl methods: the answer cache, the call, key-value access).
//
// Owns: the reading of an object's fields and Perl value, its package name, the three ways a
// hash is reached (the runtime's tie, a tie of another package, a plain hash), the results of a
// call into Perl, what an object keeps between calls (method answers, the last stored string),
// and the declarations of the methods one unit registers or calls in another.
// Promises: the inline helpers only read the object and its Perl value, without magic (describe
// sends -description, which may raise); none calls Perl code.
// Expects: callers make the object's interpreter current (an InterpScope on its `perl`)
// before anything here reads a Perl value; Perl is called only with G_EVAL, and only Perl API
// calls that cannot die run while C++ objects are live in the caller's frame.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/NSString.h"
#include "quillet/convert.h"
#include "runtime/send.h"
#include "vantle/magic.h"
#include "vantle/perl_object.h"
#include "web_priv.h"

// A trace line, after what Perl has written to its STDOUT.
#define TRACE(...) vantle::trace(__VA_ARGS__)

// Private to the library: not exported, so calls between its functions bind here.
#pragma GCC visibility push(hidden)

namespace vantle::perlobject {

// Calls into Perl open now, one inside the other: Perl code that reaches the runtime, which
// calls Perl again (a method reading its own key through key-value access, a page asking for
// itself). Bounded, so that such a recursion fails its request instead of exhausting the stack.
// Counted by perl_object_methods.cpp; an instance variable read is offered at the level open.
extern thread_local constinit int gPerlNesting;

inline QFPerlObject *obj(id self) { return reinterpret_cast<QFPerlObject *>(self); }
inline SV *valueOf(id self) { return static_cast<SV *>(obj(self)->sv); }

inline const char *orNull(const char *text) { return text ? text : "*NULL*"; }

// The text of an object's description, or NULL (nil, or a description without a string).
inline const char *describe(id object) {
    if (!object) return nullptr;
    id text = ort::send<id>(object, ORT_SEL("description"));
    return text ? ns::cstr(text) : nullptr;
}

// The referenced hash; NULL when the value is not a reference to a hash.
inline HV *hashOf(id self) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || SvTYPE(SvRV(sv)) != SVt_PVHV) return nullptr;
    return reinterpret_cast<HV *>(SvRV(sv));
}

// The runtime's tie object of the hash when the object uses it.
inline SV *tieOf(id self, HV *hv) { return obj(self)->magic ? Vantle_GetMagic(reinterpret_cast<SV *>(hv), VANTLE_MAGIC_HASH) : nullptr; }

// A hash that may be read and written directly: not tied by someone whose Perl code would run.
inline bool plainHash(HV *hv) { return !SvRMAGICAL(hv) || !mg_find(reinterpret_cast<SV *>(hv), PERL_MAGIC_tied); }

// The tie object of a hash tied by another package than the runtime's (NULL otherwise): the
// keyed methods reach such a hash through its tie methods.
inline SV *foreignTie(id self, HV *hv) {
    if (plainHash(hv) || tieOf(self, hv)) return nullptr;
    MAGIC *mg = mg_find(reinterpret_cast<SV *>(hv), PERL_MAGIC_tied);
    return mg && mg->mg_obj ? mg->mg_obj : nullptr;
}

// The results of a call into Perl (alive until the caller's FREETMPS): a few held here, more in
// a mortal array.
struct Results {
    static constexpr I32 kHeld = 4;
    SV *held[kHeld];
    AV *more = nullptr;
    I32 count = 0;

    static void collect(pTHX_ SV **values, I32 count, void *data) {
        auto *r = static_cast<Results *>(data);
        r->count = count;
        if (count <= kHeld) {
            for (I32 i = 0; i < count; i++) r->held[i] = values[i];
            return;
        }
        r->more = reinterpret_cast<AV *>(sv_2mortal(reinterpret_cast<SV *>(newAV())));
        av_extend(r->more, count - 1);
        for (I32 i = 0; i < count; i++) av_push(r->more, SvREFCNT_inc_simple_NN(values[i]));
    }
    SV **values() { return more ? AvARRAY(more) : held; }
};

inline const char *packageName(id self) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv)) return "(NULL hv)???";
    SV *referent = SvRV(sv);
    if (!SvOBJECT(referent) || !SvSTASH(referent)) return "(NULL stash)???";
    const char *name = HvNAME_get(SvSTASH(referent));
    return name ? name : "(NULL stash)???";
}

// QFNil's shared instance, which stands for nil in an array.
id nilElement();

// The answers of method lookups on an object's package, by method name. An answer holds while
// the object's package is the one it was asked of and Perl's generations of what methods mean
// there are as they were: the package's own (moved when one of its subs is defined, removed or
// replaced), its cache generation (moved when a class it inherits from changes or its @ISA
// does) and the global sub generation. A name that names a package of its own
// ("Other::name") is not kept: another package's changes decide it.
class MethodAnswers {
public:
    // The kept answer: 1 found, 0 not found, -1 none.
    int find(pTHX_ HV *stash, std::string_view name) const {
        auto it = answers_.find(name);
        if (it == answers_.end() || it->second.stash != stash || it->second.generations != generationsOf(aTHX_ stash))
            return -1;
        return it->second.found ? 1 : 0;
    }
    void keep(pTHX_ HV *stash, std::string_view name, bool found) {
        if (name.find_first_of(":'") != std::string_view::npos) return;
        answers_.insert_or_assign(std::string(name), Answer{stash, generationsOf(aTHX_ stash), found});
    }

private:
    struct Generations {
        U32 package, cache, subs;
        bool operator==(const Generations &) const = default;
    };
    struct Answer {
        HV *stash;
        Generations generations;
        bool found;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    static Generations generationsOf(pTHX_ HV *stash) {
        const mro_meta *meta = HvMROMETA(stash);
        return Generations{meta->pkg_gen, meta->cache_gen, PL_sub_generation};
    }
    std::unordered_map<std::string, Answer, NameHash, std::equal_to<>> answers_;
};

// What an object keeps between calls: its method answers, and the last string stored under a
// key through the runtime's own storage, which reading that key answers again while the stored
// value still has its text (instead of a new string of the same text).
struct Kept {
    MethodAnswers methods;
    std::string storedKey;
    ns::Ref storedText;  // an immutable NSString
};

inline Kept &kept(id self) {
    if (!obj(self)->kept) obj(self)->kept = new Kept;
    return *static_cast<Kept *>(obj(self)->kept);
}

// A value converted for the object side (perl_object_methods.cpp).
id convertValue(pTHX_ id self, SV *value, const char *what, const char *name, SV **reason);

// The methods, registered by perl_object.cpp.
// Instance variables (perl_object_ivars.cpp).
id allIVars(id self, SEL);
id getIVarValueRaw(id self, SEL, const char *key, char raw);
id getIVarValue(id self, SEL, const char *key);
void retainSV(id self, SEL, void *value);
void releaseSV(id self, SEL, void *value);
void setIVarRawRetain(id self, SEL, const char *key, id value, char raw, char retain);
void setIVarRaw(id self, SEL, const char *key, id value, char raw);
void setIVar(id self, SEL, const char *key, id value);
char isIVar(id self, SEL, const char *key);
id allIVarValues(id self, SEL);
void makeIVarReadOnly(id self, SEL, const char *key, char readOnly);
// Class variables (perl_object_cvars.cpp).
const char *fullCVarName(id self, SEL, const char *name, int *typeOut);
char isCVar(id self, SEL, const char *name);
id getCVarValueRaw(id self, SEL, const char *name, char raw);
id getCVarValue(id self, SEL, const char *name);
void setCVarRaw(id self, SEL, const char *name, id value, char raw);
void setCVar(id self, SEL, const char *name, id value);
id allCVars(id self, SEL);
// Methods and key-value access (perl_object_methods.cpp).
char isInstanceMethod(id self, SEL, const char *name);
char isClassMethod(id self, SEL, const char *name);
id invokeMethod(id self, SEL, const char *name, id args, char classMethod, char listContext);
id valueForKey(id self, SEL, id key);
void takeValueForKey(id self, SEL sel, id value, id key);

}  // namespace vantle::perlobject

#pragma GCC visibility pop
