// libFuzzer target over the conversion of Perl data to objects and back (quillet/convert.h), as
// a differential test against the Perl data it starts from. An input is a small program that
// builds a Perl value: undef, strings of any bytes (as bytes or as UTF-8 text), integers,
// unsigned integers, floating-point numbers of any bit pattern, printed numbers, arrays with
// holes, hashes with keys of any bytes, blessed aggregates, object handles, references shared
// between places, references back to an enclosing aggregate, scalar references, and chains
// nested past the depth limit. The value converts to an object and that object back to Perl;
// what comes back must be what the conversion promises for what went in:
//   undef -> undef; a string -> the same bytes (UTF-8 for text), flagged as text when they are
//   valid UTF-8 beyond ASCII; an integer -> the same integer; a floating-point number -> the
//   same number, an integer when it is whole (and not -0) and fits 64 bits; an array -> an
//   unblessed array of the same length, a hole as undef; a hash -> an unblessed hash of the
//   same keys (read as strings are); a handle -> a handle of the same object.
// A structure that contains itself, holds a reference to a scalar, or nests past the limit
// must fail with a message instead. Either way no Perl value may be left behind (the count of
// live scalars is the same after each input).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "embed_support.h"
#include "foundation/Foundation.h"
#include "ostrel/QFTcl.h"
#include "quillet/convert.h"
#include "quillet/handles.h"

namespace {

PerlInterpreter *perl = nullptr;
SV *handle = nullptr;       // a handle of `object`, made by Perl at start-up
id object = nil;
const char kBlessed[] = "Fuzz::Blessed";

// Nesting the conversion refuses, and the band around it where either outcome is allowed (how
// a scalar at the deepest level counts is the conversion's own business).
constexpr int kDepthLimit = 512;
constexpr int kDepthSlack = 4;
constexpr int kBuildDepth = kDepthLimit + 2 * kDepthSlack;

// Reads the input; past its end every read is 0.
class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    unsigned byte() { return p_ < end_ ? *p_++ : 0u; }
    std::string_view bytes(size_t n) {
        n = std::min(n, size_t(end_ - p_));
        std::string_view s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        return s;
    }
    uint64_t word() {
        uint64_t w = 0;
        std::string_view b = bytes(8);
        std::memcpy(&w, b.data(), b.size());
        return w;
    }

private:
    const uint8_t *p_, *end_;
};

// What the conversion meets in a value: the deepest nesting of aggregates (1 for an array of
// scalars), the number of values with shared ones counted at each place, and what it must
// refuse: a cycle (an aggregate reached again inside itself), a reference to a scalar.
// Remembered per aggregate, so that sharing costs nothing here.
struct Shape {
    int depth = 0;
    double values = 1;
    bool cycle = false;
    bool scalarRef = false;
};
Shape shapeOf(pTHX_ SV *sv, std::map<SV *, Shape> &known) {
    if (!SvROK(sv) || SvRV(sv) == SvRV(handle)) return {};
    SV *referent = SvRV(sv);
    if (SvTYPE(referent) != SVt_PVAV && SvTYPE(referent) != SVt_PVHV) return Shape{0, 1, false, true};
    if (auto found = known.find(referent); found != known.end()) return found->second;
    known[referent] = Shape{0, 1, true, false};  // what it answers while its elements are walked
    Shape shape;
    auto add = [&](SV *element) {
        const Shape inner = shapeOf(aTHX_ element, known);
        shape.depth = std::max(shape.depth, inner.depth);
        shape.values += inner.values;
        shape.cycle = shape.cycle || inner.cycle;
        shape.scalarRef = shape.scalarRef || inner.scalarRef;
    };
    if (SvTYPE(referent) == SVt_PVAV) {
        AV *av = reinterpret_cast<AV *>(referent);
        for (SSize_t i = 0; i < SSize_t(av_count(av)); ++i)
            if (SV **element = av_fetch(av, i, 0)) add(*element);
    } else {
        HV *hv = reinterpret_cast<HV *>(referent);
        hv_iterinit(hv);
        while (HE *he = hv_iternext(hv)) add(HeVAL(he));
    }
    ++shape.depth;
    known[referent] = shape;
    return shape;
}

// Builds a value from the input. Holds what it made for later references, and the references
// that close a cycle (broken by release(), so that everything goes with the temporaries).
class Builder {
public:
    Builder(pTHX_ Input &in) : in_(in), my_perl(aTHX) {}
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    std::map<SV *, Shape> shapes;  // of aggregates built, while no cycle is made

    // A new value (reference count 1).
    SV *value(int depth) {
        if (depth >= kBuildDepth) return newSV(0);
        switch (in_.byte() % 16) {
        case 0: return newSV(0);
        case 1: {
            std::string_view b = in_.bytes(in_.byte() % 24);
            return newSVpvn(b.data(), b.size());
        }
        case 2: {  // text: the bytes as characters of a UTF-8 string
            std::string_view b = in_.bytes(in_.byte() % 24);
            SV *sv = newSVpvn(b.data(), b.size());
            sv_utf8_upgrade(sv);
            return sv;
        }
        case 3: return newSViv(static_cast<IV>(in_.word()));
        case 4: return newSVuv(static_cast<UV>(in_.word()) | (UV(1) << 63));
        case 5: {
            double d;
            const uint64_t w = in_.word();
            std::memcpy(&d, &w, sizeof d);
            return newSVnv(d);
        }
        case 6: {  // an integer that has been printed
            const unsigned high = in_.byte(), low = in_.byte();
            SV *sv = newSViv(static_cast<IV>(static_cast<int16_t>(high << 8 | low)));
            (void)SvPV_nolen(sv);
            return sv;
        }
        case 7: case 8: return newRV_noinc(array(depth + 1));
        case 9: case 10: return newRV_noinc(hash(depth + 1));
        case 11: {
            SV *ref = newRV_noinc(in_.byte() & 1 ? array(depth + 1) : hash(depth + 1));
            return sv_bless(ref, gv_stashpv(kBlessed, GV_ADD));
        }
        case 12: return newSVsv(handle);
        case 13: {  // a reference to an aggregate: an enclosing one, or one built before
            const unsigned pick = in_.byte();
            if (pick & 1 && !open_.empty()) {
                madeCycle_ = true;
                SV *ref = newRV_inc(open_[(pick >> 1) % open_.size()]);
                cycles_.push_back(SvREFCNT_inc_simple_NN(ref));
                return ref;
            }
            // (Not once a cycle is made: the shapes below are of values without cycles.)
            if (done_.empty() || madeCycle_) return newSV(0);
            SV *ref = newRV_inc(done_[(pick >> 1) % done_.size()]);
            if (depth + shapeOf(aTHX_ ref, shapes).depth <= kBuildDepth) return ref;
            SvREFCNT_dec_NN(ref);
            return newSV(0);
        }
        case 14: return newRV_noinc(newSViv(1));
        default: {  // a chain of one-element arrays, down to a string
            const unsigned high = in_.byte(), low = in_.byte();
            const int levels = 1 + int(high << 2 | (low & 3)) % (kBuildDepth - depth);
            SV *inner = newSVpvs("bottom");
            for (int i = 0; i < levels; ++i) {
                AV *av = newAV();
                av_push(av, inner);
                inner = newRV_noinc(reinterpret_cast<SV *>(av));
            }
            return inner;
        }
        }
    }

    void release() {
        for (SV *ref : cycles_) {
            sv_setsv(ref, &PL_sv_undef);
            SvREFCNT_dec_NN(ref);
        }
        for (SV *aggregate : done_) SvREFCNT_dec_NN(aggregate);
        cycles_.clear();
        done_.clear();
    }

private:
    Input &in_;
    PerlInterpreter *my_perl;
    std::vector<SV *> open_;    // aggregates being built, outermost first
    std::vector<SV *> done_;    // aggregates built (a count held on each)
    std::vector<SV *> cycles_;  // references to an enclosing aggregate (a count held on each)
    bool madeCycle_ = false;

    SV *array(int depth) {
        AV *av = newAV();
        open_.push_back(reinterpret_cast<SV *>(av));
        const unsigned n = in_.byte() % 6;
        for (unsigned i = 0; i < n && in_.more(); ++i) {
            if (in_.byte() % 5 == 0) continue;  // a hole
            av_store(av, SSize_t(i), value(depth));
        }
        if (n) av_fill(av, SSize_t(n) - 1);  // holes at the end too
        return made(reinterpret_cast<SV *>(av));
    }

    SV *hash(int depth) {
        HV *hv = newHV();
        open_.push_back(reinterpret_cast<SV *>(hv));
        const unsigned n = in_.byte() % 5;
        for (unsigned i = 0; i < n && in_.more(); ++i) {
            const unsigned how = in_.byte();
            std::string_view k = in_.bytes(how % 8);
            SV *key = newSVpvn(k.data(), k.size());
            if (how & 0x80) sv_utf8_upgrade(key);  // a key given as text (Perl may keep it downgraded)
            hv_store_ent(hv, key, value(depth), 0);
            SvREFCNT_dec_NN(key);
        }
        return made(reinterpret_cast<SV *>(hv));
    }

    SV *made(SV *aggregate) {
        open_.pop_back();
        done_.push_back(SvREFCNT_inc_simple_NN(aggregate));
        return aggregate;
    }
};

// Bytes that are UTF-8 text beyond ASCII.
bool utf8Text(pTHX_ const char *p, STRLEN n) {
    const U8 *u = reinterpret_cast<const U8 *>(p);
    return !is_utf8_invariant_string(u, n) && is_utf8_string(u, n);
}

// The string a Perl string comes back as: its bytes (UTF-8 for text), flagged as UTF-8 text
// when they are UTF-8 text beyond ASCII (mortal).
SV *expectedString(pTHX_ SV *sv) {
    STRLEN n = 0;
    const char *p = SvPV(sv, n);
    SV *expected = sv_2mortal(newSVpvn(p, n));
    if (utf8Text(aTHX_ p, n)) SvUTF8_on(expected);
    return expected;
}

void checkSame(pTHX_ SV *back, SV *original, int depth);

void checkNumber(pTHX_ SV *back, SV *original) {
    if (SvIOK(original) && !SvNOK(original)) {
        FUZZ_CHECK(SvIOK(back) && !SvPOK(back) && !SvNOK(back));
        FUZZ_CHECK(SvIsUV(original) ? SvIsUV(back) && SvUVX(back) == SvUVX(original)
                               : !SvIsUV(back) && SvIVX(back) == SvIVX(original));
        return;
    }
    const double d = SvNVX(original);
    const bool whole = std::isfinite(d) && d == std::trunc(d) && !(d == 0 && std::signbit(d));
    if (whole && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        FUZZ_CHECK(SvIOK(back) && !SvIsUV(back) && !SvNOK(back) && SvIVX(back) == static_cast<IV>(d));
    } else if (whole && d >= 0 && d < 18446744073709551616.0) {
        FUZZ_CHECK(SvIOK(back) && SvIsUV(back) && !SvNOK(back) && SvUVX(back) == static_cast<UV>(d));
    } else {
        FUZZ_CHECK(SvNOK(back) && !SvIOK(back));
        const double got = SvNVX(back);
        FUZZ_CHECK(std::isnan(d) ? std::isnan(got) : std::memcmp(&got, &d, sizeof d) == 0);
    }
}

void checkArray(pTHX_ AV *back, AV *original, int depth) {
    FUZZ_CHECK(av_count(back) == av_count(original));
    for (SSize_t i = 0; i < SSize_t(av_count(original)); ++i) {
        SV **was = av_fetch(original, i, 0);
        SV **now = av_fetch(back, i, 0);
        FUZZ_CHECK(now != nullptr);
        if (!was)
            FUZZ_CHECK(!SvOK(*now));
        else
            checkSame(aTHX_ *now, *was, depth + 1);
    }
}

void checkHash(pTHX_ HV *back, HV *original, int depth) {
    // Keys that read the same as text come back as one: check their values only when alone.
    std::map<std::string, int> uses;
    hv_iterinit(original);
    while (HE *he = hv_iternext(original)) {
        SV *key = expectedString(aTHX_ hv_iterkeysv(he));
        STRLEN n = 0;
        const char *p = SvPVutf8(key, n);
        ++uses[std::string(p, n)];
    }
    FUZZ_CHECK(HvUSEDKEYS(back) == uses.size());
    hv_iterinit(original);
    while (HE *he = hv_iternext(original)) {
        SV *key = expectedString(aTHX_ hv_iterkeysv(he));
        HE *now = hv_fetch_ent(back, key, 0, 0);
        FUZZ_CHECK(now != nullptr);
        STRLEN n = 0;
        const char *p = SvPVutf8(key, n);
        if (uses[std::string(p, n)] == 1) checkSame(aTHX_ HeVAL(now), HeVAL(he), depth + 1);
    }
}

void checkSame(pTHX_ SV *back, SV *original, int depth) {
    FUZZ_CHECK(depth <= kBuildDepth + 1);
    if (SvROK(original)) {
        SV *referent = SvRV(original);
        if (referent == SvRV(handle)) {
            char failed = 0;
            FUZZ_CHECK(SvROK(back) && Quillet_SVGetObject2(back, nullptr, &failed) == object && !failed);
            return;
        }
        FUZZ_CHECK(SvROK(back) && !sv_isobject(back) && SvTYPE(SvRV(back)) == SvTYPE(referent));
        if (SvTYPE(referent) == SVt_PVAV)
            checkArray(aTHX_ reinterpret_cast<AV *>(SvRV(back)), reinterpret_cast<AV *>(referent), depth);
        else
            checkHash(aTHX_ reinterpret_cast<HV *>(SvRV(back)), reinterpret_cast<HV *>(referent), depth);
        return;
    }
    if (!SvOK(original)) {
        FUZZ_CHECK(!SvOK(back));
        return;
    }
    if (SvPOKp(original)) {  // a string, or a number that has been printed
        SV *expected = expectedString(aTHX_ original);
        FUZZ_CHECK(SvPOK(back) && !SvROK(back) && !SvIOK(back) && !SvNOK(back));
        FUZZ_CHECK(!SvUTF8(expected) == !SvUTF8(back) && sv_eq(back, expected));
        return;
    }
    checkNumber(aTHX_ back, original);
}

bool mentions(std::string_view message, std::string_view what) { return message.find(what) != std::string_view::npos; }

// Builds the input's value, converts it both ways and checks the result against it.
void convertOnce(pTHX_ const uint8_t *data, size_t size) {
    ENTER;
    SAVETMPS;
    {
        Input in(data, size);
        Builder builder(aTHX_ in);
        SV *original = sv_2mortal(builder.value(0));
        std::map<SV *, Shape> known;
        const Shape shape = shapeOf(aTHX_ original, known);
        // Sharing can make a value whose conversion is far larger than the input: left out.
        if (shape.values <= 100000) {
            ns::Pool pool;
            ostrel::DString error;
            char failed = 0;
            const id converted = Quillet_ObjectForSV(original, error, &failed);
            const bool nearLimit = std::abs(shape.depth - kDepthLimit) <= kDepthSlack;
            if (failed) {
                FUZZ_CHECK(converted == nil && !error.empty());
                FUZZ_CHECK((shape.cycle && mentions(error.view(), "recursive perl data structure")) ||
                           (shape.scalarRef && mentions(error.view(), "don't know how to convert perl reference type")) ||
                           ((shape.cycle || shape.depth >= kDepthLimit - kDepthSlack) &&
                            mentions(error.view(), "nested deeper than")));
            } else {
                FUZZ_CHECK(!shape.cycle && !shape.scalarRef && shape.depth <= kDepthLimit + kDepthSlack && error.empty());
                SV *back = sv_newmortal();
                ostrel::DString backError;
                const bool convertedBack = Quillet_SVForObject(back, converted, backError) != 0;
                FUZZ_CHECK(convertedBack ? backError.empty() : nearLimit && !backError.empty());
                if (convertedBack) checkSame(aTHX_ back, original, 0);
            }
        }
        builder.release();
    }
    FREETMPS;
    LEAVE;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static quillet::test::Interpreter interpreter;
    perl = interpreter.perl();
    const std::string made = interpreter.eval(
        "use Quillet; $Fuzz::object = Quillet::class('NSObject')->new; defined $Fuzz::object ? 'made' : 'none'");
    if (made != "made") {
        std::fprintf(stderr, "perl_convert_fuzz: cannot start: %s\n", made.c_str());
        std::abort();
    }
    dTHXa(perl);
    handle = get_sv("Fuzz::object", 0);
    char failed = 0;
    object = Quillet_SVGetObject2(handle, nullptr, &failed);
    FUZZ_CHECK(object != nil && !failed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    dTHXa(perl);
    // The first run may fill caches that live on (a stash, a handle's registration); the
    // second must leave exactly as many scalars alive as it found.
    convertOnce(aTHX_ data, size);
    const auto live = PL_sv_count;
    convertOnce(aTHX_ data, size);
    FUZZ_CHECK(PL_sv_count == live);
    return 0;
}
