// Object handles in several interpreters: each has its own registry; freeing an object turns
// its handles stale in every interpreter that has one; a destroyed interpreter leaves nothing
// that a later interpreter (perhaps at the same address) or a later deallocation could touch.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "embed_support.h"
#include "quillet/handles.h"
#include "ostrel/QFTcl.h"
#include "runtime/send.h"

namespace {

using quillet::test::Interpreter;

id newObject() {
    id cls = objc_lookUpClass("NSObject");
    return ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("init"));
}

// Boots the bridge in the interpreter and makes $main::h a handle of the object.
void holdHandle(const Interpreter &perl, id object) {
    ASSERT_EQ(perl.eval("require Quillet; 1"), "1");
    PerlInterpreter *my_perl = perl.perl();
    perl.makeCurrent();
    ASSERT_EQ(Quillet_SVSetObject(get_sv("main::h", GV_ADD), object, nullptr), 1);
}

TEST(HandlesAcrossInterpreters, FreeingTurnsHandlesStaleInEveryInterpreter) {
    Interpreter first;
    Interpreter second;
    id object = newObject();
    holdHandle(first, object);
    holdHandle(second, object);
    const std::string idText = std::to_string(reinterpret_cast<intptr_t>(object));
    EXPECT_EQ(first.eval("${$main::h}"), idText);
    EXPECT_EQ(second.eval("${$main::h}"), idText);

    second.makeCurrent();
    ort::send<void>(object, ORT_SEL("release"));  // the observer runs with `second` current

    EXPECT_EQ(first.eval("${$main::h}"), "-1") << "the other interpreter's handle is stale too";
    EXPECT_EQ(second.eval("${$main::h}"), "-1");
    EXPECT_EQ(first.eval("ref $main::h"), "Quillet::Object");
}

TEST(HandlesAcrossInterpreters, EachInterpreterHasItsOwnReferent) {
    Interpreter first;
    Interpreter second;
    id object = newObject();
    holdHandle(first, object);
    holdHandle(second, object);
    first.eval("undef $main::h; 1");  // the last handle in `first` goes: unregistered there only
    second.makeCurrent();
    {
        PerlInterpreter *my_perl = second.perl();
        EXPECT_EQ(Quillet_SVLookupObject(sv_newmortal(), object), 1) << "still registered in `second`";
    }
    first.makeCurrent();
    {
        PerlInterpreter *my_perl = first.perl();
        EXPECT_EQ(Quillet_SVLookupObject(sv_newmortal(), object), 0);
    }
    ort::send<void>(object, ORT_SEL("release"));
    EXPECT_EQ(second.eval("${$main::h}"), "-1");
}

TEST(HandlesAcrossInterpreters, ADestroyedInterpreterLeavesNothingBehind) {
    id kept = newObject();
    auto doomed = std::make_unique<Interpreter>();
    holdHandle(*doomed, kept);
    EXPECT_EQ(doomed->eval("my $v = \\@$main::h; ref $v"), "ARRAY") << "with a view, too";
    doomed.reset();

    // A deallocation after the interpreter is gone must not reach its registry.
    ort::send<void>(kept, ORT_SEL("release"));

    // Nor may a new interpreter, at whatever address, find the old one's records.
    id other = newObject();
    Interpreter next;
    ASSERT_EQ(next.eval("require Quillet; 1"), "1");
    next.makeCurrent();
    {
        PerlInterpreter *my_perl = next.perl();
        EXPECT_EQ(Quillet_SVLookupObject(sv_newmortal(), other), 0);
    }
    holdHandle(next, other);
    ort::send<void>(other, ORT_SEL("release"));
    EXPECT_EQ(next.eval("${$main::h}"), "-1");
}

// Native code that rewrites a referent (Perl code cannot: it is locked): when its last handle
// goes, the object leaves the registry by the record that held the referent, and a later
// handle of the object is a new, working one. Rewritten to a string and to another object's id.
TEST(HandleFunctions, ARewrittenReferentUnregistersByItsRecord) {
    Interpreter perl;
    ASSERT_EQ(perl.eval("require Quillet; 1"), "1");
    PerlInterpreter *my_perl = perl.perl();
    perl.makeCurrent();
    id other = newObject();
    SV *otherHandle = newSV(0);
    ASSERT_EQ(Quillet_SVSetObject(otherHandle, other, nullptr), 1);
    for (const bool toOtherId : {false, true}) {
        id object = newObject();
        SV *handle = newSV(0);
        ASSERT_EQ(Quillet_SVSetObject(handle, object, nullptr), 1);
        SV *referent = SvRV(handle);
        SvFLAGS(referent) &= ~(SVf_READONLY | SVf_PROTECT);
        if (toOtherId)
            sv_setiv(referent, PTR2IV(other));
        else
            sv_setpvs(referent, "x");
        SvFLAGS(referent) |= SVf_READONLY | SVf_PROTECT;
        SvREFCNT_dec(handle);
        EXPECT_EQ(Quillet_SVLookupObject(sv_newmortal(), object), 0) << "unregistered, toOtherId " << toOtherId;
        EXPECT_EQ(Quillet_SVLookupObject(sv_newmortal(), other), 1) << "the other object stays";

        SV *again = sv_newmortal();
        ASSERT_EQ(Quillet_SVSetObject(again, object, nullptr), 1);
        char failed = 1;
        EXPECT_EQ(Quillet_SVGetObject2NM(again, nullptr, &failed), object) << "a new handle reads the object";
        EXPECT_EQ(failed, 0);
        ort::send<void>(object, ORT_SEL("release"));
    }
    SvREFCNT_dec(otherHandle);
    ort::send<void>(other, ORT_SEL("release"));
}

// The C entry points' edges: NULL values and strings, read-only targets, error flags.
TEST(HandleFunctions, EdgesOfTheCInterface) {
    Interpreter perl;
    ASSERT_EQ(perl.eval("require Quillet; 1"), "1");
    PerlInterpreter *my_perl = perl.perl();
    perl.makeCurrent();
    id object = newObject();

    char failed = 1;
    EXPECT_EQ(Quillet_SVGetObject2(nullptr, nullptr, &failed), nil) << "no scalar reads as nil";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Quillet_SVGetObject2(sv_2mortal(newSVpvs("NoSuchClassAnywhere")), nullptr, nullptr), nil)
        << "a failure without error string or flag";

    Tcl_DString error;
    Tcl_DStringInit(&error);
    SV *constant = sv_2mortal(newSViv(1));
    SvREADONLY_on(constant);
    EXPECT_EQ(Quillet_SVSetObject(constant, object, &error), 0) << "a read-only scalar is refused";
    EXPECT_STREQ(Tcl_DStringValue(&error), PL_no_modify);
    EXPECT_EQ(SvIV(constant), 1) << "and left as it was";
    Tcl_DStringFree(&error);

    SV *handle = sv_newmortal();
    ASSERT_EQ(Quillet_SVSetObject(handle, object, nullptr), 1);
    EXPECT_EQ(Quillet_SVGetObject2NM(handle, nullptr, &failed), object);
    EXPECT_EQ(Quillet_SVGetClass2(handle, nullptr, &failed, 1), Nil) << "an instance is no class";
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Quillet_SVLookupObject(sv_newmortal(), object), 1) << "registered by its handle";
    EXPECT_NE(QuilletPriv_GetObjectEnumeratorPtr(object), nullptr);

    Quillet_UnregisterObject(object);
    EXPECT_EQ(Quillet_SVLookupObject(sv_newmortal(), object), 0) << "unregistered explicitly";
    EXPECT_EQ(QuilletPriv_GetObjectEnumeratorPtr(object), nullptr);
    EXPECT_EQ(Quillet_SVGetObject2(handle, nullptr, &failed), nil) << "its handles are stale";
    EXPECT_EQ(failed, 1);
    ort::send<void>(object, ORT_SEL("release"));
}

}  // namespace
