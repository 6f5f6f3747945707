// QFPerlObject's class variables: the variables of its package, named with or without a sigil
// ("$name", "@name", "%name"; no package part), read and written through the bridge's
// conversions. A variable with magic is refused rather than filled behind its code's back.
//
// Each method makes the object's interpreter current itself; errors raise "Quillet/VLF Error".
#include <cstring>
#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSException.h"
#include "foundation/NSString.h"
#include "perl_object_priv.h"
#include "vantle/convert.h"

using vantle::InterpScope;

namespace vantle::perlobject {

namespace {

// A sigil's position is its type number throughout this unit: 0 scalar, 1 array, 2 hash, 3 code.
// The switches below depend on this order.
const char kSigils[] = "$@%&";

// A class variable with magic (tied, or another kind) is not filled here: its own code decides
// what a store means, so the store is refused rather than dropped unseen.
void refuseTied(pTHX_ SV *variable, const char *fullName) {
    if (!SvRMAGICAL(variable)) return;
    // Used only to choose the word in the message; a container with other magic is refused just
    // the same.
    const MAGIC *tie = mg_find(variable, PERL_MAGIC_tied);
    ns::raise(ns::str("Quillet/VLF Error"), "setCVar:toValue: %s is %s: store into it from Perl code", fullName,
              tie ? "tied" : "magical");
}

}  // namespace

// Builds the package-qualified name and reports the variable's type. For an object of Shop::Item,
// "@list" gives "@Shop::Item::list" with type 1. Without a sigil the type passed in through
// typeOut applies, or scalar when there is none, so callers must initialise it. NULL gives NULL.
const char *fullCVarName(id self, SEL, const char *name, int *typeOut) {
    if (!name) return nullptr;
    int type = typeOut ? *typeOut : 0;
    // The test for an empty name is needed because strchr also finds the terminating zero, which
    // would count as a sigil at position 4 and move name past its end.
    if (const char *sigil = name[0] ? std::strchr(kSigils, name[0]) : nullptr) {
        type = static_cast<int>(sigil - kSigils);
        name++;
    }
    if (typeOut) *typeOut = type;
    // Refusing every colon keeps the lookup inside the object's own package.
    if (std::strchr(name, ':')) ns::raise(ns::str("Quillet/VLF Error"), "%s", "must not use package name in cvar name");
    // Catches both an empty name and a lone sigil such as "$", which is empty once the sigil has
    // been skipped.
    if (!*name) ns::raise(ns::str("Quillet/VLF Error"), "%s", "illegal cvar name");
    if (type < 0 || type > 3) type = 0;
    // The text belongs to the string object made here, so it is to be used promptly or copied, not
    // kept.
    return ns::cstr(ns::format("%c%s::%s", kSigils[type], packageName(self), name));
}

// A name without a sigil is tested as a scalar, and a "&" name answers 0. A malformed name raises,
// as in fullCVarName.
char isCVar(id self, SEL, const char *name) {
    int type = 0;
    const char *full = fullCVarName(self, nullptr, name, &type);
    if (!full) return 0;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    switch (type) {
    // Perl's lookups take the name without its sigil, hence full + 1; the 0 flag keeps a mere
    // question from creating the variable.
    case 0: return get_sv(full + 1, 0) ? 1 : 0;
    case 1: return get_av(full + 1, 0) ? 1 : 0;
    case 2: return get_hv(full + 1, 0) ? 1 : 0;
    default: return 0;
    }
}

// Answers nil for a variable that does not exist as well as for a "&" name. The raw choice affects
// scalars only; arrays and hashes go through the same conversion either way.
id getCVarValueRaw(id self, SEL, const char *name, char raw) {
    int type = 0;
    const char *full = fullCVarName(self, nullptr, name, &type);
    if (!full) return nil;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    switch (type) {
    case 0: {
        SV *sv = get_sv(full + 1, 0);
        if (!sv) return nil;
        return raw ? Vantle_ObjectForSV_Raw(sv, nullptr, nullptr) : Quillet_ObjectForSV(sv, nullptr, nullptr);
    }
    case 1: {
        AV *av = get_av(full + 1, 0);
        return av ? Quillet_ObjectForSV(reinterpret_cast<SV *>(av), nullptr, nullptr) : nil;
    }
    case 2: {
        HV *hv = get_hv(full + 1, 0);
        return hv ? Quillet_ObjectForSV(reinterpret_cast<SV *>(hv), nullptr, nullptr) : nil;
    }
    default:
        return nil;
    }
}

id getCVarValue(id self, SEL, const char *name) { return getCVarValueRaw(self, nullptr, name, obj(self)->rawGet); }

void setCVarRaw(id self, SEL, const char *name, id value, char raw) {
    int type = 0;
    const char *full = fullCVarName(self, nullptr, name, &type);
    if (!full) return;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    switch (type) {
    case 0: {
        // Unlike the reading methods, a store passes GV_ADD, so a variable that does not exist yet
        // is created and the pointer is not NULL.
        SV *sv = get_sv(full + 1, GV_ADD);
        if (SvREADONLY(sv) || SvRMAGICAL(sv) || SvGMAGICAL(sv) || SvSMAGICAL(sv)) return;
        if (raw)
            Vantle_SVForObject_Raw(sv, value, nullptr);
        else
            Quillet_SVForObject(sv, value, nullptr);
        return;
    }
    case 1: {
        AV *av = get_av(full + 1, GV_ADD);
        // Has to come before the fill, so that a refused array keeps its contents.
        refuseTied(aTHX_ reinterpret_cast<SV *>(av), full);
        Quillet_AVForArray(av, value, nullptr);
        return;
    }
    case 2: {
        HV *hv = get_hv(full + 1, GV_ADD);
        refuseTied(aTHX_ reinterpret_cast<SV *>(hv), full);
        Quillet_HVForDictionary(hv, value, nullptr);
        return;
    }
    default:
        return;
    }
}

void setCVar(id self, SEL, const char *name, id value) { setCVarRaw(self, nullptr, name, value, obj(self)->rawSet); }

// Lists the package's variables with their sigils by walking its symbol table, in the table's own
// order, not sorted. An object that is not a blessed reference gives nil.
id allCVars(id self, SEL) {
    SV *sv = valueOf(self);
    if (!sv || !SvROK(sv) || !SvOBJECT(SvRV(sv)) || !SvSTASH(SvRV(sv))) return nil;
    InterpScope scope(obj(self)->perl);
    PerlInterpreter *my_perl = scope.perl();
    HV *stash = SvSTASH(SvRV(sv));
    id names = ns::mutableArray();
    vantle::eachEntry(stash, [&](HE *entry) {
        SV *value = HeVAL(entry);
        STRLEN length;
        const char *key = HePV(entry, length);
        // Constants and nested packages are not variables of this package.
        if (!isGV_with_GP(value) || std::memchr(key, ':', length)) return;
        // One symbol table entry holds the scalar, array and hash of a name together, so it may
        // add up to three names: "$items", "@items" and "%items".
        GV *gv = reinterpret_cast<GV *>(value);
        const std::string_view entryName(key, length);
        // Only a defined scalar is listed, so one that exists but holds undef is left out.
        if (GvSV(gv) && SvOK(GvSV(gv)))
            ort::send<void>(names, ORT_SEL("addObject:"), ns::format("$%.*s", int(length), entryName.data()));
        // An array counts once it has storage, even if emptied since; a tied one may have no
        // storage of its own, so its magic counts too. Hashes follow the same rule.
        if (AV *av = GvAV(gv); av && (AvARRAY(av) || SvRMAGICAL(av)))
            ort::send<void>(names, ORT_SEL("addObject:"), ns::format("@%.*s", int(length), entryName.data()));
        if (HV *hv = GvHV(gv); hv && (HvARRAY(hv) || SvRMAGICAL(hv)))
            ort::send<void>(names, ORT_SEL("addObject:"), ns::format("%%%.*s", int(length), entryName.data()));
    });
    return names;
}

}  // namespace vantle::perlobject
