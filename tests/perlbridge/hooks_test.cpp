// The interpreter's hook points: every form of method call reaches the hooks, in code compiled
// at any time and in every interpreter, and with no hook set Perl behaves as usual.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "embed_support.h"

namespace {

using quillet::test::Interpreter;

// Both hook functions append here and the tests read it. It stands at file level because the hooks
// are plain function pointers and carry no test object with them.
std::vector<std::string> calls;

// An empty log answers "", so a row in which no hook was asked fails its comparison instead of
// calling back() on an empty vector.
std::string lastCall() { return calls.empty() ? "" : calls.back(); }

// Answers main::caught for method names ending in "hooked"; records every question.
GV *testFetchmethod(pTHX_ HV *stash, const char *name) noexcept {
    std::string n(name);
    calls.push_back("fetch " + std::string(HvNAME(stash)) + " " + n);
    // The length check comes first because n.size() - 6 would wrap around for a shorter name. Only
    // the ending is compared, so qualified names such as "SUPER::hooked" and "Other::hooked" are
    // caught as well.
    if (n.size() >= 6 && n.compare(n.size() - 6, 6, "hooked") == 0)
        return gv_fetchpvs("main::caught", 0, SVt_PVCV);
    // A null answer declines, and Perl goes on with its own lookup: Probe->new->plain still gives
    // "plain".
    return nullptr;
}

// Answers main::class_caught for the invocant "Virtual".
SV *testMethod(pTHX_ SV *invocant, SV *name) noexcept {
    std::string inv(SvPV_nolen(invocant)), n(SvPV_nolen(name));
    calls.push_back("method " + inv + " " + n);
    if (inv == "Virtual") return reinterpret_cast<SV *>(gv_fetchpvs("main::class_caught", 0, SVt_PVCV));
    return nullptr;
}

// Ends in 1 because the tests check the result of evaluating it. caught() prints an object as its
// class, so results hold no addresses. Each FETCH of Counter adds one to the tied scalar's own
// count and answers a new Probe.
const char kPrelude[] = R"(
package Probe;  sub new { bless {}, shift }  sub plain { 'plain' }  sub hooked { 'Probe::hooked' }
package Other;  sub hooked { 'Other::hooked' }
package Child;  our @ISA = ('Probe');  sub up { $_[0]->SUPER::hooked(@_[1 .. $#_]) }
package Counter;  sub TIESCALAR { my $n = 0; bless \$n }  sub FETCH { ${$_[0]}++; bless {}, 'Probe' }
package main;
sub caught { 'caught(' . join(',', map { ref($_) || $_ } @_) . ')' }
sub class_caught { 'class_caught(' . join(',', @_) . ')' }
1;
)";

struct HookCase {
    const char *name;
    const char *code;
    const char *result;
    const char *call;  // the last question the hooks were asked
};

// Only the last question is compared. In the first row the class name Probe goes to the method
// hook, which declines; then the object's "hooked" goes to the fetch hook, which answers
// main::caught, and the call with the object and 1 gives "caught(Probe,1)".
const HookCase kCases[] = {
    {"method_named", "Probe->new->hooked(1)", "caught(Probe,1)", "fetch Probe hooked"},
    {"method_named, hook declines", "Probe->new->plain", "plain", "fetch Probe plain"},
    {"method (dynamic name)", "my $m = 'hooked'; Probe->new->$m(2)", "caught(Probe,2)", "fetch Probe hooked"},
    {"method_super", "Child->new->up(3)", "caught(Child,3)", "fetch Child SUPER::hooked"},
    {"method_redir", "Probe->new->Other::hooked(4)", "caught(Probe,4)", "fetch Probe Other::hooked"},
    {"method_redir_super", "Probe->new->Other::SUPER::hooked", "caught(Probe)", "fetch Probe Other::SUPER::hooked"},
    {"class name, named", "Virtual->anything(5)", "class_caught(Virtual,5)", "method Virtual anything"},
    {"class name, dynamic", "my ($c, $m) = ('Virtual', 'x'); $c->$m(6)", "class_caught(Virtual,6)", "method Virtual x"},
    {"class name, hook declines", "ref Probe->new", "Probe", "method Probe new"},
    {"string eval", "eval q{ Probe->new->hooked(7) }", "caught(Probe,7)", "fetch Probe hooked"},
    {"code reference is not a name", "my $c = sub { 'by ref' }; Probe->new->$c", "by ref", "method Probe new"},
};

class HookPoints : public ::testing::Test {
protected:
    // The setters take no interpreter, so what is set here also holds for interpreters created
    // later in the test body. The former hooks are kept so that TearDown can put them back for the
    // tests that follow.
    void SetUp() override {
        calls.clear();
        savedFetch_ = _QFCPerl_getFetchmethodHook();
        savedMethod_ = _QFCPerl_getMethodHook();
        _QFCPerl_setFetchmethodHook(testFetchmethod);
        _QFCPerl_setMethodHook(testMethod);
    }
    void TearDown() override {
        _QFCPerl_setFetchmethodHook(savedFetch_);
        _QFCPerl_setMethodHook(savedMethod_);
    }

    // A failed ASSERT_EQ returns from this function only; the calling test goes on.
    static void runTable(const Interpreter &perl) {
        ASSERT_EQ(perl.eval(kPrelude), "1");
        for (const HookCase &c : kCases) {
            // Cleared for each row, so that a row whose call asks nothing cannot pass on the
            // question of the row before.
            calls.clear();
            EXPECT_EQ(perl.eval(c.code), c.result) << c.name;
            EXPECT_EQ(lastCall(), c.call) << c.name;
        }
    }

    QFCPerl_FetchmethodHook savedFetch_ = nullptr;
    QFCPerl_MethodHook savedMethod_ = nullptr;
};

TEST_F(HookPoints, EveryMethodOpAsksTheHooks) {
    Interpreter perl;
    runTable(perl);
}

TEST_F(HookPoints, TiedInvocantIsFetchedOnce) {
    Interpreter perl;
    ASSERT_EQ(perl.eval(kPrelude), "1");
    // ${tied $t} reads the counter without another FETCH, so the final 1 is the number of fetches
    // made by the call itself. The next line checks the same where the hook declines and Perl's
    // own lookup takes over.
    EXPECT_EQ(perl.eval("tie my $t, 'Counter'; my $r = $t->hooked(8); \"$r \" . ${tied $t}"), "caught(Probe,8) 1");
    EXPECT_EQ(perl.eval("tie my $t, 'Counter'; my $r = $t->plain; \"$r \" . ${tied $t}"), "plain 1");
}

TEST_F(HookPoints, CodeLoadedLaterIsHooked) {
    Interpreter perl;
    ASSERT_EQ(perl.eval(kPrelude), "1");
    std::string dir = ::testing::TempDir();
    std::string file = dir + "/HooksLate" + std::to_string(getpid()) + ".pm";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before require reads it. The file ends in 1 because require needs a true value.
    std::ofstream(file) << "package HooksLate; sub go { (Probe->new->hooked(9), Virtual->late) } 1;\n";
    EXPECT_EQ(perl.eval("require '" + file + "'; join ' ', HooksLate::go()"), "caught(Probe,9) class_caught(Virtual)");
    std::remove(file.c_str());
}

TEST_F(HookPoints, CallMethodFromCIsHooked) {
    Interpreter perl;
    ASSERT_EQ(perl.eval(kPrelude), "1");
    PerlInterpreter *my_perl = perl.perl();
    SV *object = eval_pv("Probe->new", TRUE);
    dSP;
    ENTER;
    SAVETMPS;
    // The mark tells call_method where the arguments begin. PUTBACK publishes the local stack
    // pointer before the call, and SPAGAIN fetches it again afterwards because the call may have
    // moved the stack.
    PUSHMARK(SP);
    XPUSHs(object);
    PUTBACK;
    // G_EVAL keeps a Perl death inside the call, so it cannot jump over the C++ frames here.
    int count = call_method("hooked", G_SCALAR | G_EVAL);
    SPAGAIN;
    SV *result = count == 1 ? POPs : &PL_sv_undef;
    // The text is copied before FREETMPS, which may free the scalar that was returned.
    std::string text = SvPOK(result) ? SvPVX(result) : "";
    PUTBACK;
    FREETMPS;
    LEAVE;
    EXPECT_EQ(text, "caught(Probe)");
}

TEST_F(HookPoints, WithoutHooksPerlIsPerl) {
    _QFCPerl_setFetchmethodHook(nullptr);
    _QFCPerl_setMethodHook(nullptr);
    Interpreter perl;
    ASSERT_EQ(perl.eval(kPrelude), "1");
    EXPECT_EQ(perl.eval("Probe->new->hooked"), "Probe::hooked");
    EXPECT_EQ(perl.eval("Probe->new->Other::hooked"), "Other::hooked");
    // rfind with position 0 tests for a prefix, which leaves the rest of Perl's message, with its
    // place in the code, out of the comparison.
    EXPECT_EQ(perl.eval("Virtual->x").rfind("died: Can't locate object method \"x\" via package \"Virtual\"", 0), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(HookPoints, SecondInterpreterIsHookedAndOutlivedByTheFirst) {
    Interpreter first;
    ASSERT_EQ(first.eval(kPrelude), "1");
    {
        Interpreter second;
        runTable(second);
        EXPECT_EQ(first.eval("Probe->new->hooked(10)"), "caught(Probe,10)");
        EXPECT_EQ(second.eval("Probe->new->hooked(11)"), "caught(Probe,11)");
    }
    // `second` is destroyed by now; the whole table must still pass in `first`, so ending one
    // interpreter must not unhook another.
    runTable(first);
}

}  // namespace

namespace {

// The bridge's own callbacks in several interpreters: each one that loads the bridge sends
// through them, and an interpreter made after another was destroyed (perhaps at its address)
// finds its own package, not the destroyed one's.
TEST(BridgeHooks, EveryInterpreterSendsThroughItsOwnPackage) {
    // Covers a class method, a chained call on a returned object and a message to nil, whose undef
    // the // operator turns into 'undef'. The lengths of 'abc' and 'abcd' make the expected answer
    // "3,4,undef".
    const std::string send = "use Quillet; my $pool = NSAutoreleasePool->new; "
                             "join ',', NSString->stringWithCString_('abc')->length, "
                             "NSString->stringWithCString_('abcd')->description->length, "
                             "Quillet::nil()->length // 'undef'";
    Interpreter first;
    EXPECT_EQ(first.eval(send), "3,4,undef");
    // `later` is destroyed at the end of each round, which gives the next one the chance to get
    // its address, while `first` has to keep working throughout.
    for (int round = 0; round < 3; ++round) {
        Interpreter later;
        EXPECT_EQ(later.eval(send), "3,4,undef") << "round " << round;
        EXPECT_EQ(first.eval("NSString->stringWithCString_('xy')->length"), "2") << "round " << round;
    }
    Interpreter plain;  // never loads the bridge: Perl's own behaviour, even for runtime class names
    EXPECT_EQ(plain.eval("package Probe; sub new { bless {}, shift } sub length { 'perl' } "
                         "package main; Probe->new->length"),
              "perl");
    EXPECT_EQ(plain.eval("NSString->length").rfind("died: Can't locate object method \"length\" via package \"NSString\"", 0),
              0u);
    EXPECT_EQ(first.eval("NSString->stringWithCString_('xyz')->length"), "3");
}

}  // namespace
