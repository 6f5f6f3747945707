// QFPerlObject and QFPerlVar: method calls (contexts, results, errors), traces, instance and
// class variables, switches; Perl code reached while a value is read or a result converted
// (overloads, tie methods) that dies or grows Perl's stack; a hash tied by another package;
// keys of a Perl object as a key path reaches them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "foundation/NSDictionary.h"
#include "foundation/NSException.h"
#include "foundation/NSNumber.h"
#include "web_support.h"

namespace {

using vantle::test::newPerlObject;
using vantle::test::show;
using vantle::test::valueOf;
using vantle::test::WebInterpreter;

// A package whose subs differ in what they return: three values, one undef, an empty list. `echo`
// drops the invocant so that only the arguments come back, and `package_of` tells an object from a
// class, since ref of a plain class name is empty. The closing 1 is what SetUp compares, so a
// compile error stops the test there.
const char kProbe[] = R"(
package Probe;
sub three { (1, 2, 3) }
sub one_undef { undef }
sub nothing { () }
sub dies { die "boom\n" }
sub dies_at { die "no newline" }
sub echo { shift; @_ }
sub add { my ($self, $a, $b) = @_; $a + $b }
sub package_of { ref($_[0]) || "class $_[0]" }
sub hash_of { $_[0] }
package main;
1
)";

// What some Perl code does when the runtime reads its values: overloads that die, tied hashes
// whose methods grow Perl's stack, a method that answers many of them.
const char kTroubles[] = R"(
package Troubles::TextBomb;
use overload '""' => sub { die "no text\n" }, fallback => 1;
sub new { my $x = 1; bless \$x, shift }
package Troubles::BoolBomb;
use overload 'bool' => sub { die "no truth\n" }, '""' => sub { 'a bool bomb' }, fallback => 1;
sub new { my $x = 1; bless \$x, shift }
package Troubles::Deep;
sub TIEHASH { bless {}, shift }
sub FETCH { my @grow = (1 .. 300); scalar @grow }
sub FIRSTKEY { my @grow = (1 .. 300); 'k' }
sub NEXTKEY { undef }
package Troubles;
sub die_text { die Troubles::TextBomb->new }
sub die_bool { die Troubles::BoolBomb->new }
sub many { map { tie my %h, 'Troubles::Deep'; \%h } 1 .. $_[1] }
package main;
1
)";

// "raised <name>: <reason>" for what f raises, else "no exception".
std::string raisedBy(const std::function<void()> &f) {
    // Only ort::Raised is caught, and the exception object is taken from its frame. Any other C++
    // exception passes on to the caller. The result of f is dropped, so callers that need a value
    // must capture it themselves.
    try {
        f();
        return "no exception";
    } catch (const ort::Raised &raised) {
        id exception = ns::exceptionOf(raised.frame);
        return "raised " + ns::string(ns::exceptionName(exception)) + ": " + ns::string(ns::exceptionReason(exception));
    }
}

// Invokes and answers the shown result, or "raised <name>: <reason>".
std::string invoke(id object, const char *method, id args, bool classMethod, bool listContext) {
    // Errors and results both become text, so one expected string in a table can stand for either
    // outcome. A nil result shows as "nil", while an undef inside a returned list shows as QFNil.
    try {
        id result = ort::send<id>(object, ORT_SEL("invokeMethod:withArgs:classMethod:listContext:"), method, args,
                                  static_cast<char>(classMethod), static_cast<char>(listContext));
        return show(result);
    } catch (const ort::Raised &raised) {
        id exception = ns::exceptionOf(raised.frame);
        return "raised " + ns::string(ns::exceptionName(exception)) + ": " + ns::string(ns::exceptionReason(exception));
    }
}

// Each test gets a fresh interpreter with Probe compiled into it. pool_ is declared after perl_
// and so is destroyed before it; keep that order, as pooled proxies hold Perl values of this
// interpreter.
class PerlObjectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(perl_.eval(kProbe), "1"); }
    // $@ as it is now (an eval from here would clear it first).
    std::string errorVariable() const {
        // The text is copied out by length, because the buffer belongs to $@ and the next Perl
        // code to run may change it.
        PerlInterpreter *my_perl = perl_.perl();
        STRLEN length;
        const char *text = SvPV(ERRSV, length);
        return std::string(text, length);
    }
    WebInterpreter perl_;
    ns::Pool pool_;
};

TEST_F(PerlObjectTest, InvokeResultsByContext) {
    ns::Ref probe = newPerlObject("Probe", true);
    struct Case {
        const char *method;
        bool classMethod, list;
        const char *expected;
        const char *errorVariable;  // $@ afterwards
    };
    // An empty return and a returned undef are the same nil in scalar context, but in list context
    // the undef becomes a list of one. $@ is checked after each row: a failed call leaves the bare
    // message there, without "Perl Error", and the successful rows after the failing ones expect
    // it empty again.
    const Case cases[] = {
        {"three", false, true, "(1,2,3)", ""},
        {"three", false, false, "3", ""},  // Perl's scalar-context return: the last value
        {"one_undef", false, true, "(QFNil)", ""},
        {"one_undef", false, false, "nil", ""},
        {"nothing", false, true, "nil", ""},
        {"nothing", false, false, "nil", ""},
        {"dies", false, false, "raised Perl Error: boom\n", "boom\n"},
        {"dies", false, true, "raised Perl Error: boom\n", "boom\n"},
        {"nope", false, false, "raised Perl Error: No instance method \"nope\" in package Probe",
         "No instance method \"nope\" in package Probe"},
        {"nope", true, false, "raised Perl Error: No class method \"nope\" in package Probe",
         "No class method \"nope\" in package Probe"},
        {"package_of", false, false, "Probe", ""},
        {"package_of", true, false, "class Probe", ""},
        {"hash_of", false, false, "<QFPerlObject: Probe>", ""},  // the object itself comes back as a proxy
    };
    for (const Case &c : cases) {
        EXPECT_EQ(invoke(probe, c.method, nil, c.classMethod, c.list), c.expected) << c.method;
        EXPECT_EQ(errorVariable(), c.errorVariable) << c.method;
    }
    // A die text without a newline gets the script position from Perl. The number in it varies, so
    // only the start is compared.
    std::string atText = invoke(probe, "dies_at", nil, false, false);
    EXPECT_EQ(atText.rfind("raised Perl Error: no newline at (eval ", 0), 0u) << atText;
    EXPECT_EQ(invoke(probe, "add", ns::array({ns::num(2), ns::num(40)}), false, false), "42");
    // The first literal has a zero byte in it, and what is shown afterwards ends there: "a", not
    // "b" as well. The row also checks that several arguments arrive in their order and that 2.5
    // keeps its fraction.
    EXPECT_EQ(invoke(probe, "echo", ns::array({ns::str("a\0b"), ns::num(2.5)}), false, true), "(a,2.5)");
}

// Whether the object has a method follows its package as it changes after the first question:
// subs defined, replaced by a glob assignment and removed, @ISA changed, an AUTOLOAD added, a
// name qualified by another package, the object blessed into another package.
TEST_F(PerlObjectTest, MethodAnswersFollowTheirPackage) {
    ASSERT_EQ(perl_.eval("package Grows; our @ISA; package Parent; package Other; 1"), "1");
    ns::Ref object = newPerlObject("Grows", true);
    // Asks the object itself, as its answer may be remembered between questions. The steps below
    // change the package from Perl without telling the object.
    auto has = [&](const char *name) { return ort::send<char>(object.get(), ORT_SEL("isInstanceMethod:"), name) != 0; };
    struct Step {
        const char *perl;  // run before the questions (nullptr: nothing)
        const char *name;
        bool expected;
    };
    // The order of the rows is the test: a name is mostly asked about first and its package
    // changed afterwards. For "inherited" the answers run false, still false while only Parent has
    // the sub, true once @ISA names Parent, false when @ISA is emptied. In the last row the
    // AUTOLOAD of Parent makes any name answer true.
    const Step steps[] = {
        {nullptr, "late", false},
        {"sub Grows::late { 1 }", "late", true},
        {"no warnings; *Grows::late = sub { 2 }", "late", true},
        {"delete $Grows::{late}", "late", false},
        {nullptr, "inherited", false},
        {"sub Parent::inherited { 1 }", "inherited", false},
        {"@Grows::ISA = ('Parent')", "inherited", true},
        {"@Grows::ISA = ()", "inherited", false},
        {nullptr, "Other::named", false},
        {"sub Other::named { 1 }", "Other::named", true},
        {nullptr, "anything", false},
        {"sub Parent::AUTOLOAD { 1 } @Grows::ISA = ('Parent')", "anything", true},
    };
    for (const Step &step : steps) {
        if (step.perl) {
            ASSERT_EQ(perl_.eval(std::string(step.perl) + "; 1"), "1") << step.perl;
        }
        EXPECT_EQ(has(step.name), step.expected) << step.name << " after " << (step.perl ? step.perl : "nothing");
        // The second question may be answered from what the first one left behind, and it must
        // agree.
        EXPECT_EQ(has(step.name), step.expected) << step.name << " asked again";
    }
    PerlInterpreter *my_perl = perl_.perl();
    // Blesses the hash into another package directly, past the object. Other has a sub `named` but
    // neither an AUTOLOAD nor a parent, so "anything", true in the last step, becomes false and
    // "named" becomes true without its package prefix.
    sv_bless(valueOf(object.get()), gv_stashpvs("Other", 0));
    EXPECT_FALSE(has("anything")) << "blessed into a package without AUTOLOAD";
    EXPECT_TRUE(has("named")) << "blessed into the package of the sub";
}

// A string read back after it was stored is the string the value converts to now: Perl code
// that replaced or edited the value in between, a number, text as bytes, a mutable string
// stored, another key, raw reads.
TEST_F(PerlObjectTest, AStoredStringReadBackFollowsItsValue) {
    // Each sub changes the stored entry in its own way: a new value, an edit inside the same
    // string, another type, other bytes, or a copy to a second key. The object is not told of any
    // of them.
    ASSERT_EQ(perl_.eval(R"(package Edits;
sub replace { $_[0]{k} = 'other' }
sub edit { substr($_[0]{k}, 0, 1) = 'A' }
sub number { $_[0]{k} = 5 }
sub latin { $_[0]{k} = "caf\xE9" }
sub encoded { utf8::encode($_[0]{k}) }
sub copy_to_j { $_[0]{j} = $_[0]{k} }
package main; 1)"),
              "1");
    struct Case {
        const char *what;
        id stored;
        const char *edit;  // the Perl method run between the store and the read (nullptr: none)
        const char *key;   // the key read
        bool raw;
        const char *expected;
        bool isString;
    };
    // Each row stores under k, runs the edit if there is one, and reads the named key. The Latin-1
    // row leaves the single byte E9 in Perl and expects its UTF-8 form, C3 A9, on the object side.
    // The number row expects the text 5 from an object that is not a string.
    const Case cases[] = {
        {"as stored", ns::str("alpha"), nullptr, "k", false, "alpha", true},
        {"replaced", ns::str("alpha"), "replace", "k", false, "other", true},
        {"edited in place", ns::str("alpha"), "edit", "k", false, "Alpha", true},
        {"a number", ns::str("alpha"), "number", "k", false, "5", false},
        {"Latin-1 bytes", ns::str("caf\xC3\xA9"), "latin", "k", false, "caf\xC3\xA9", true},
        {"encoded", ns::str("caf\xC3\xA9"), "encoded", "k", false, "caf\xC3\xA9", true},
        {"another key", ns::str("alpha"), "copy_to_j", "j", false, "alpha", true},
        {"a mutable string", ort::send<id>(ns::asId(NSMutableString_class()), ORT_SEL("stringWithString:"), ns::str("beta")), nullptr, "k", false, "beta", true},
    };
    // A tied and an untied hash take stores by different ways, so every row runs on both and must
    // give the same answers.
    for (bool magic : {true, false}) {
        for (const Case &c : cases) {
            ns::Ref object = newPerlObject("Edits", magic);
            ort::send<void>(object.get(), ORT_SEL("setIVar:toValue:"), "k", c.stored);
            if (c.edit) invoke(object, c.edit, nil, false, false);
            id read = ort::send<id>(object.get(), ORT_SEL("getIVarValue:raw:"), c.key, char(c.raw));
            EXPECT_EQ(show(read), c.expected) << c.what << (magic ? " (magic)" : "");
            // The class pointer is compared, so a subclass does not pass. The mutable string
            // stored in the last row must therefore come back as a plain NSString, not as the
            // object that was put in.
            EXPECT_EQ(read && read->isa == NSString_class(), c.isString) << c.what << (magic ? " (magic)" : "");
        }
    }
    ns::Ref object = newPerlObject("Edits", true);
    ort::send<void>(object.get(), ORT_SEL("setIVar:toValue:"), "k", ns::str("alpha"));
    // Sets the object's default for reads that do not say whether they are raw. The plain
    // getIVarValue: below follows it, while the calls in the loop above name the mode themselves.
    ort::send<void>(object.get(), ORT_SEL("setRawGet:"), char(1));
    id raw = ort::send<id>(object.get(), ORT_SEL("getIVarValue:"), "k");
    EXPECT_FALSE(raw && raw->isa == NSString_class()) << "a raw read wraps the Perl value";
}

// Wrapping something that is not a blessed hash is allowed; the error comes only when a method is
// invoked on it. The plus sign before {} makes Perl read an empty hash rather than a block.
TEST_F(PerlObjectTest, InvokeOnValuesThatAreNotPerlObjects) {
    PerlInterpreter *my_perl = perl_.perl();
    struct Case {
        const char *value, *expected;
    };
    const Case cases[] = {
        {"[1, 2]", "raised Perl Error: Bad perl object (not a hash ref)"},
        {"42", "raised Perl Error: Bad perl object (not a hash ref)"},
        {"+{}", "raised Perl Error: Perl object is not blessed"},
    };
    for (const Case &c : cases) {
        SV *value = newSVsv(perl_.value(c.value));
        id wrapper = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc")),
                                   ORT_SEL("initForRVHV:magic:"), static_cast<void *>(value), char(0));
        SvREFCNT_dec(value);
        EXPECT_EQ(invoke(wrapper, "three", nil, false, false), c.expected) << c.value;
        // The wrapper is a bare pointer from alloc and init, not a Ref, so this release balances
        // the alloc.
        ns::release(wrapper);
    }
}

TEST_F(PerlObjectTest, AnExceptionFromTheArgumentsLeavesPerlsStacksAsTheyWere) {
    ns::Ref probe = newPerlObject("Probe", false);
    PerlInterpreter *my_perl = perl_.perl();
    // Four of Perl's stacks are noted before the failing call: values, marks, scopes and saves. A
    // leftover entry on one of them would upset later calls, so each must be back in place, and
    // the ordinary call at the end must give its usual result.
    SV **stack = PL_stack_sp;
    I32 *marks = PL_markstack_ptr;
    const I32 scopes = PL_scopestack_ix;
    const I32 saves = PL_savestack_ix;
    // A string for the argument array: counting it raises.
    std::string got = invoke(probe, "three", ns::str("not an array"), false, false);
    EXPECT_EQ(got.rfind("raised ", 0), 0u) << got;
    EXPECT_EQ(PL_stack_sp, stack);
    EXPECT_EQ(PL_markstack_ptr, marks);
    EXPECT_EQ(PL_scopestack_ix, scopes);
    EXPECT_EQ(PL_savestack_ix, saves);
    EXPECT_EQ(invoke(probe, "three", nil, false, true), "(1,2,3)");
}

// Flushes the C buffers on both sides: before, so that older output is not captured, and after, so
// that the output of f is complete when it is read. Perl has its own output buffer, which this
// does not flush; code that prints from Perl must do that inside f.
std::string captured(const std::function<void()> &f) {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(PerlObjectTest, TracesByteForByte) {
    ns::Ref probe = newPerlObject("Probe", true);
    ort::send<void>(probe.get(), ORT_SEL("setTraceAll:"), char(1));
    struct Case {
        std::function<void()> action;
        const char *expected;
    };
    // The rows share one object, so the read of count depends on the store before it. A minus
    // marks an instance call and a plus a class call; == in an arrow marks a converted value and
    // ** a raw one. Arguments are listed in order, but returned values from the last back: echo of
    // 5 and hi lists hi as 0. The text "boom" brings its own newline and the trace adds another,
    // hence the empty line.
    const Case cases[] = {
        {[&] { invoke(probe, "echo", ns::array({ns::num(5), ns::str("hi")}), false, true); },
         "Probe Entering -echo\n\targ 0: 5\n\targ 1: hi\nProbe -echo returning 2 values:\n\t0: hi\n\t1: 5\n"},
        {[&] { invoke(probe, "three", nil, true, false); }, "Probe Entering +three\nProbe +three returning: 3\n"},
        {[&] { invoke(probe, "one_undef", nil, false, true); },
         "Probe Entering -one_undef\nProbe -one_undef returning 1 value: *NULL*\n"},
        {[&] { invoke(probe, "nothing", nil, false, true); }, "Probe Entering -nothing\nProbe -nothing returning nil\n"},
        {[&] { invoke(probe, "dies", nil, false, false); }, "Probe Entering -dies\nProbe -dies ERROR: boom\n\n"},
        {[&] { invoke(probe, "nope", ns::array({ns::str("x")}), false, false); },
         "Probe Entering -nope\n\targ 0: x\nProbe -nope ERROR: No instance method \"nope\" in package Probe\n"},
        {[&] { ort::send<void>(probe.get(), ORT_SEL("setIVar:toValue:"), "count", ns::num(5)); },
         "Probe->{count} <<== 5\n"},
        {[&] { ort::send<void>(probe.get(), ORT_SEL("setIVar:toValue:raw:"), "gone", nil, char(1)); },
         "Probe->{gone} <<** *NULL*\n"},
        {[&] { ort::send<id>(probe.get(), ORT_SEL("getIVarValue:"), "count"); }, "Probe->{count} ==>> 5\n"},
        {[&] { ort::send<id>(probe.get(), ORT_SEL("getIVarValue:raw:"), "missing", char(1)); },
         "Probe->{missing} **>> nil\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(captured(c.action), c.expected);
}

// Perl's print fills a buffer of its own, so the lines come out in the order they were made only
// if that buffer is written before each trace line. The text printed inside the method has to land
// between the entering and the returning line.
TEST_F(PerlObjectTest, TracesComeAfterWhatPerlPrinted) {
    ASSERT_EQ(perl_.eval("package Talk; sub talk { print qq{inside\\n}; 'said' } package main; 1"), "1");
    ns::Ref talk = newPerlObject("Talk", false);
    ort::send<void>(talk.get(), ORT_SEL("setTraceInvoke:"), char(1));
    PerlInterpreter *my_perl = perl_.perl();
    std::string out = captured([&] {
        perl_.eval("print qq{before\\n}; 1");
        invoke(talk, "talk", nil, false, false);
        perl_.eval("print qq{after\\n}; 1");
        // Without this flush "after" could still sit in Perl's buffer when the capture ends.
        PerlIO_flush(PerlIO_stdout());
    });
    EXPECT_EQ(out, "before\nTalk Entering -talk\ninside\nTalk -talk returning: said\nafter\n");
}

TEST_F(PerlObjectTest, InstanceVariablesAndTheirRetains) {
    ns::Ref held = ns::make(NSObject_class());
    ns::Ref other = ns::make(NSObject_class());
    ns::Ref className(ns::str("Object"));  // a string that names a class: never retained for it
    for (bool magic : {true, false}) {
        SCOPED_TRACE(magic ? "tied" : "untied");
        {
            ns::Ref probe = newPerlObject("Probe", magic);
            struct Step {
                const char *key;
                id value;
                NSUInteger held, other;
            };
            // Counts start at 1. Two keys holding the same object add two retains, giving 3;
            // putting `other` under a moves one of them over, giving 2 and 2; the class name under
            // b gives back the last retain of `held` and takes none for itself.
            const Step steps[] = {
                {"a", held, 2, 1}, {"b", held, 3, 1}, {"a", other, 2, 2}, {"b", className, 1, 2},
            };
            for (const Step &s : steps) {
                ort::send<void>(probe.get(), ORT_SEL("setIVar:toValue:raw:"), s.key, s.value, char(1));
                pool_.drain();
                EXPECT_EQ(ns::retainCount(held), s.held) << s.key;
                EXPECT_EQ(ns::retainCount(other), s.other) << s.key;
            }
            EXPECT_EQ(show(ort::send<id>(probe.get(), ORT_SEL("getIVarValue:raw:"), "b", char(0))), "Object");
            EXPECT_TRUE(ort::send<char>(probe.get(), ORT_SEL("isIVar:"), "a"));
            EXPECT_FALSE(ort::send<char>(probe.get(), ORT_SEL("isIVar:"), "z"));
            id keys = ort::send<id>(probe.get(), ORT_SEL("allIVars"));
            // The keys come out of a Perl hash in no fixed order, so they are sorted before the
            // text is compared.
            ort::send<void>(keys, ORT_SEL("sortUsingSelector:"), ORT_SEL("compare:"));
            EXPECT_EQ(show(keys), "(a,b)");
            ort::send<void>(probe.get(), ORT_SEL("_makeIVar:readOnly:"), "a", char(1));
            PerlInterpreter *my_perl = perl_.perl();
            sv_setsv(get_sv("main::p", GV_ADD), valueOf(probe));
            // In the untied hash the assignment meets the read-only entry and dies. With a tie,
            // Perl runs the STORE method instead of assigning to that entry, and the store is
            // expected to succeed.
            EXPECT_EQ(perl_.eval("eval { $main::p->{a} = 1; 1 } ? 'stored' : 'refused'"), magic ? "stored" : "refused");
            // Drops Perl's reference so that the object really goes away at the end of the block;
            // the counts after it expect its retains to be given back.
            EXPECT_EQ(perl_.eval("$main::p = undef; 1"), "1");
        }
        pool_.drain();
        EXPECT_EQ(ns::retainCount(held), 1u);
        EXPECT_EQ(ns::retainCount(other), 1u);
    }
}

TEST_F(PerlObjectTest, ClassVariables) {
    ns::Ref probe = newPerlObject("Probe", false);
    id object = probe.get();
    // The type goes in and comes out through the pointer, here to the lambda's own copy, so the
    // table stays unchanged. A raised error becomes text, as in invoke.
    auto fullName = [&](const char *name, int type) -> std::string {
        try {
            const char *full = ort::send<const char *>(object, ORT_SEL("_fullCVarName:type:"), name, &type);
            return std::string(full ? full : "NULL") + " type " + std::to_string(type);
        } catch (const ort::Raised &raised) {
            id exception = ns::exceptionOf(raised.frame);
            return ns::string(ns::exceptionName(exception)) + ": " + ns::string(ns::exceptionReason(exception));
        }
    };
    struct NameCase {
        const char *name;
        int type;
        const char *expected;
    };
    // A sign in the name beats the type passed in: "%map" with 0 comes back as type 2. Without a
    // sign the type chooses one, so "x" with 1 becomes "@Probe::x". A name with a package in it, a
    // lone sign and an empty name are errors.
    const NameCase names[] = {
        {"count", 0, "$Probe::count type 0"},
        {"x", 1, "@Probe::x type 1"},
        {"%map", 0, "%Probe::map type 2"},
        {"&code", 1, "&Probe::code type 3"},
        {"Main::x", 0, "Quillet/VLF Error: must not use package name in cvar name"},
        {"$", 0, "Quillet/VLF Error: illegal cvar name"},
        {"", 0, "Quillet/VLF Error: illegal cvar name"},
    };
    for (const NameCase &n : names) EXPECT_EQ(fullName(n.name, n.type), n.expected) << n.name;

    // Asking for an absent variable must not create it. The lookup in Perl's symbol table two
    // lines below shows that neither the read nor the question left an entry.
    EXPECT_EQ(show(ort::send<id>(object, ORT_SEL("getCVarValue:"), "$absent")), "nil");
    EXPECT_FALSE(ort::send<char>(object, ORT_SEL("isCVar:"), "$absent"));
    EXPECT_EQ(perl_.eval("exists $Probe::{absent} ? 'created' : 'absent'"), "absent");

    // The sign decides what the object is stored as: a number into a scalar, an array into @list
    // and a dictionary into %map. Perl then reads them as ordinary variables of the package.
    ort::send<void>(object, ORT_SEL("setCVar:toValue:"), "$x", ns::num(5));
    ort::send<void>(object, ORT_SEL("setCVar:toValue:"), "@list", ns::array({ns::num(1), ns::str("two")}));
    ort::send<void>(object, ORT_SEL("setCVar:toValue:"), "%map", ns::dict({{ns::str("k"), ns::str("v")}}));
    EXPECT_EQ(perl_.eval("join ',', $Probe::x, @Probe::list, %Probe::map"), "5,1,two,k,v");
    EXPECT_TRUE(ort::send<char>(object, ORT_SEL("isCVar:"), "@list"));
    EXPECT_EQ(show(ort::send<id>(object, ORT_SEL("getCVarValue:"), "@list")), "(1,two)");
    EXPECT_EQ(show(ort::send<id>(object, ORT_SEL("getCVarValue:"), "$x")), "5");
    EXPECT_EQ(show(ort::send<id>(object, ORT_SEL("getCVarValue:"), "&echo")), "nil");

    // A tied array or hash decides itself what a store means: the store is refused, never
    // dropped unseen, and the tie is left as it was.
    ASSERT_EQ(perl_.eval("package Probe::Tie; require Tie::Array; require Tie::Hash;"
                         "our @ISA = ('Tie::StdArray'); package Probe::HashTie; our @ISA = ('Tie::StdHash');"
                         "package main; tie @Probe::tied, 'Probe::Tie'; @Probe::tied = (7);"
                         "tie %Probe::tiedMap, 'Probe::HashTie'; %Probe::tiedMap = (k => 7); 1"),
              "1");
    for (const char *name : {"@tied", "%tiedMap"}) {
        // This text stays if nothing is raised, so a store that was accepted or silently dropped
        // fails the comparison below.
        std::string outcome = "stored";
        try {
            ort::send<void>(object, ORT_SEL("setCVar:toValue:"), name,
                            name[0] == '@' ? ns::array({ns::num(1)}) : ns::dict({{ns::str("k"), ns::num(1)}}));
        } catch (const ort::Raised &raised) {
            id exception = ns::exceptionOf(raised.frame);
            outcome = ns::string(ns::exceptionName(exception)) + ": " + ns::string(ns::exceptionReason(exception));
        }
        // The sign is split from the name to put the package between them: "@tied" becomes
        // "@Probe::tied".
        std::string full = std::string(1, name[0]) + "Probe::" + (name + 1);
        EXPECT_EQ(outcome, "Quillet/VLF Error: setCVar:toValue: " + full + " is tied: store into it from Perl code");
    }
    // Both contents are still 7 and the array is still tied to its class, so the refusal came
    // before anything was changed.
    EXPECT_EQ(perl_.eval("join ',', @Probe::tied, %Probe::tiedMap, ref tied(@Probe::tied)"), "7,k,7,Probe::Tie");

    // Only defined variables are listed; constants and nested packages are passed over.
    ASSERT_EQ(perl_.eval("package Vars; our $a = 1; our $undefined; our @b = (1); our %c = (k => 1); our @empty;"
                         "use constant K => 3; sub m {} package Vars::Inner; our $z = 1; 1"),
              "1");
    ns::Ref vars = newPerlObject("Vars", false);
    id list = ort::send<id>(vars.get(), ORT_SEL("allCVars"));
    ort::send<void>(list, ORT_SEL("sortUsingSelector:"), ORT_SEL("compare:"));
    // Sorting goes by character, and the signs order as $, % and @. The expected list also leaves
    // out @empty, which is declared but has no elements, just like the scalar without a value.
    EXPECT_EQ(show(list), "($a,%c,@b)");
}

TEST_F(PerlObjectTest, SwitchesFromADictionary) {
    ns::Ref probe = newPerlObject("Probe", false);
    // Reads the six fields straight from the object and prints them as digits, in the order given
    // at the table below. A field holding anything but 0 or 1 would show as another character.
    auto switches = [&] {
        auto *o = reinterpret_cast<QFPerlObject *>(probe.get());
        return std::string{char('0' + o->traceGet), char('0' + o->traceSet), char('0' + o->traceInvoke),
                           char('0' + o->rawGet), char('0' + o->rawSet), char('0' + o->verbose)};
    };
    struct Case {
        id dictionary;
        const char *expected;  // traceGet traceSet traceInvoke rawGet rawSet verbose
    };
    // All rows apply to the same object, and a switch that a dictionary does not name goes back to
    // 0: traceGet, set by the first row, is 0 after the second. "Yes", "y" and "2" count as on,
    // "no" as off, and numbers by their value.
    const Case cases[] = {
        {ns::dict({{ns::str("traceGet"), ns::str("Yes")}}), "100000"},
        {ns::dict({{ns::str("traceSet"), ns::str("2")}, {ns::str("rawGet"), ns::str("no")}}), "010000"},
        {ns::dict({{ns::str("rawSet"), ns::str("y")}, {ns::str("verbose"), ns::num(1)}, {ns::str("traceInvoke"), ns::num(0)}}),
         "000011"},
        {ns::dict({{ns::str("rawGet"), ns::array({})}}), "000100"},  // any other object counts as yes
    };
    for (const Case &c : cases) {
        ort::send<void>(probe.get(), ORT_SEL("setPropertiesFromDictionary:"), c.dictionary);
        EXPECT_EQ(switches(), c.expected);
    }
}

TEST_F(PerlObjectTest, PerlVarAnswersAboutItsValue) {
    PerlInterpreter *my_perl = perl_.perl();
    struct Case {
        const char *value;  // NULL: init's new undefined scalar
        const char *expected;  // isSV isAV isHV isCV isGV true
    };
    // The strings follow Perl's rule of truth: only the empty string and exactly "0" are false, so
    // "0.0" and "00" are true. A glob answers yes to both isSV and isGV.
    const Case cases[] = {
        {nullptr, "000000"}, {"'0'", "100000"}, {"''", "100000"}, {"'0.0'", "100001"}, {"'00'", "100001"},
        {"*STDOUT", "100011"},
    };
    for (const Case &c : cases) {
        ns::Ref var;
        if (c.value) {
            SV *value = newSVsv(perl_.value(c.value));
            var = ns::Ref(ort::send<id>(reinterpret_cast<id>(QFPerlVar_class()), ORT_SEL("wrapSV:"), static_cast<void *>(value)));
            SvREFCNT_dec(value);
        } else {
            // Plain init makes the scalar itself. A reference count of 1 means that only the
            // wrapper holds it, and SVt_NULL is Perl's type for a scalar that has never had a
            // value.
            var = ns::make(QFPerlVar_class());
            EXPECT_EQ(ort::send<int>(var.get(), ORT_SEL("refCount")), 1);
            EXPECT_EQ(ort::send<int>(var.get(), ORT_SEL("type")), int(SVt_NULL));
        }
        std::string got;
        for (const char *sel : {"isSV", "isAV", "isHV", "isCV", "isGV", "true"})
            got += char('0' + ort::send<char>(var.get(), sel_registerName(sel)));
        EXPECT_EQ(got, c.expected) << (c.value ? c.value : "init");
    }
    // Aggregates themselves (not references): true when they have elements, as in Perl.
    const Case aggregates[] = {{"[]", "010000"}, {"[0]", "010001"}, {"{}", "001000"}, {"{k => 0}", "001001"}};
    for (const Case &c : aggregates) {
        // SvRV passes the array or hash itself instead of the reference to it. Truth then goes by
        // the number of elements, so [0] is true although its one element is false.
        ns::Ref var(ort::send<id>(reinterpret_cast<id>(QFPerlVar_class()), ORT_SEL("wrapSV:"),
                                  static_cast<void *>(SvRV(perl_.value(c.value)))));
        std::string got;
        for (const char *sel : {"isSV", "isAV", "isHV", "isCV", "isGV", "true"})
            got += char('0' + ort::send<char>(var.get(), sel_registerName(sel)));
        EXPECT_EQ(got, c.expected) << c.value;
    }
    SV *code = perl_.value("\\&Probe::three");
    ns::Ref wrapped(ort::send<id>(reinterpret_cast<id>(QFPerlVar_class()), ORT_SEL("wrapSV:"), static_cast<void *>(SvRV(code))));
    EXPECT_TRUE(ort::send<char>(wrapped.get(), ORT_SEL("isCV")));
    EXPECT_EQ(show(wrapped), "<QFPerlVar: CODE>");
}

// A die in an overload that the runtime runs while it reads a value, or while it makes an
// error's text, raises "Perl Error" instead of unwinding through C++ (which ended the process).
TEST_F(PerlObjectTest, OverloadsThatDieRaisePerlError) {
    // Loads classes whose overloads die, so that the error starts inside Perl code run by a
    // conversion and not in the method that was called.
    ASSERT_EQ(perl_.eval(kTroubles), "1");
    vantle::test::inChild([&] {
        PerlInterpreter *my_perl = perl_.perl();
        auto wrap = [&](const char *expression) {
            SV *value = newSVsv(perl_.value(expression));
            ns::Ref var(ort::send<id>(reinterpret_cast<id>(QFPerlVar_class()), ORT_SEL("wrapSV:"), static_cast<void *>(value)));
            SvREFCNT_dec(value);
            return var;
        };
        ns::Ref text = wrap("Troubles::TextBomb->new");
        ns::Ref truth = wrap("Troubles::BoolBomb->new");
        ns::Ref troubles = newPerlObject("Troubles", false);
        struct Case {
            std::function<std::string()> run;
            const char *expected;
        };
        // The object with the failing bool overload still has a usable text, so its description
        // works. When it is the die value, testing it for truth on the way would bring "no truth"
        // instead of its text. If making the text of a die value fails as well, the error names
        // the class and gives the second message. The overload messages appear here without their
        // final newline.
        const Case cases[] = {
            {[&] { return raisedBy([&] { ort::send<id>(text.get(), ORT_SEL("description")); }); },
             "raised Perl Error: no text"},
            {[&] { return raisedBy([&] { ort::send<char>(truth.get(), ORT_SEL("true")); }); },
             "raised Perl Error: no truth"},
            {[&] { return show(ort::send<id>(truth.get(), ORT_SEL("description"))); }, "<QFPerlVar: a bool bomb>"},
            {[&] { return invoke(troubles, "die_text", nil, false, false); },
             "raised Perl Error: a Troubles::TextBomb object whose text could not be made: no text"},
            {[&] { return invoke(troubles, "die_bool", nil, false, true); }, "raised Perl Error: a bool bomb"},
        };
        for (const Case &c : cases) EXPECT_EQ(c.run(), c.expected);
    });
}

// A conversion hook that moves Perl's stack to new memory at every value (freeing the old), as
// a growth of the stack by Perl code that a conversion runs does.
int stackMoves = 0;
// Stands in for the normal hook: it moves the whole stack, then converts as usual. Any SV pointer
// into the stack that a caller kept across the conversion points to freed memory afterwards, so
// callers must keep offsets and find their place again from PL_stack_base.
id movingConversion(SV *sv, Tcl_DString *error, char *failed) noexcept {
    dTHX;
    stackMoves++;
    AV *stack = PL_curstack;
    // An array may begin some slots into its allocated block, and shift is that distance. The
    // block to copy has AvMAX + 1 slots plus the shift: with AvMAX at 127 and a shift of 2 that
    // makes 130.
    const SSize_t shift = AvARRAY(stack) - AvALLOC(stack), size = AvMAX(stack) + 1 + shift;
    // The top is kept as an offset, because the old pointer is of no use once the block is freed.
    const SSize_t top = PL_stack_sp - PL_stack_base;
    SV **moved;
    Newx(moved, size, SV *);
    Copy(AvALLOC(stack), moved, size, SV *);
    Safefree(AvALLOC(stack));
    AvALLOC(stack) = moved;
    AvARRAY(stack) = moved + shift;
    // The interpreter keeps its own pointers to the base, top and end of the stack besides those
    // in the array. All three have to follow the move, or Perl would go on writing into the freed
    // block.
    PL_stack_base = AvARRAY(stack);
    PL_stack_sp = PL_stack_base + top;
    PL_stack_max = PL_stack_base + AvMAX(stack);
    return Vantle_ObjectForSV(sv, error, failed);
}

// Results converted while Perl's stack moves: each is read from the stack as it is then, and
// the stack is put back by offset.
TEST_F(PerlObjectTest, ManyResultsReadWhileTheStackMoves) {
    ASSERT_EQ(perl_.eval(kTroubles), "1");
    vantle::test::inChild([&] {
        ns::Ref troubles = newPerlObject("Troubles", false);
        PerlInterpreter *my_perl = perl_.perl();
        // Kept as an offset, not a pointer, because the base of the stack will be somewhere else
        // after the calls.
        const SSize_t depth = PL_stack_sp - PL_stack_base;
        // The hook is global, so conversions from here on go through it until the original is put
        // back at the end of the body.
        Quillet_ObjectForSVHook = movingConversion;
        // The sizes run from a single result to 3000. The method answers that many references to
        // tied hashes, and each FETCH also builds a list of 300 elements, so Perl code runs in the
        // midst of the conversions.
        for (int n : {1, 2, 700, 3000}) {
            stackMoves = 0;
            id list = ort::send<id>(troubles.get(), ORT_SEL("invokeMethod:withArgs:classMethod:listContext:"), "many",
                                    ns::array({ns::num(n)}), char(0), char(1));
            // At least one move for each result; the values inside the hashes may add more.
            EXPECT_GE(stackMoves, n) << "the stack moved at each conversion";
            ASSERT_EQ(ns::count(list), NSUInteger(n));
            // FETCH answers the size of its list, 300, and k is the only key the tie gives. The
            // first and last elements are looked at because a stale stack pointer would spoil
            // results at one end or the other.
            EXPECT_EQ(show(ns::get(ns::at(list, 0), "k")), "300");
            EXPECT_EQ(show(ns::get(ns::at(list, NSUInteger(n - 1)), "k")), "300");
            EXPECT_EQ(PL_stack_sp - PL_stack_base, depth);
            pool_.drain();
        }
        Quillet_ObjectForSVHook = Vantle_ObjectForSV;
    });
}

TEST_F(PerlObjectTest, APerlObjectNeedsAPackageName) {
    for (id name : {id(nil), ns::str("")}) {
        id object = ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc"));
        // A nil name and an empty one must both be refused with the same error, before there is an
        // object to use.
        EXPECT_EQ(raisedBy([&] { ort::send<id>(object, ORT_SEL("initInInterp:stashName:magic:"), nil, name, char(1)); }),
                  "raised Quillet/VLF Error: no package name for a Perl object");
    }
    // +initialize is a class method, so it is looked up in the metaclass, the isa of the class
    // object. The lookup finds inherited methods too, so a non-null answer alone proves little;
    // the implementation is therefore compared with the one found from QFPerlVar.
    const Class meta = reinterpret_cast<id>(QFPerlObject_class())->isa;
    const Class varMeta = reinterpret_cast<id>(QFPerlVar_class())->isa;
    ort_method *own = class_getInstanceMethod(meta, sel_registerName("initialize"));
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->method_imp, class_getInstanceMethod(varMeta, sel_registerName("initialize"))->method_imp)
        << "QFPerlObject has its own +initialize";
}

// A key path reaching a Perl object: its method of the key's name, else its hash entry; set
// through set<Key>, else into the hash.
TEST_F(PerlObjectTest, KeysOfAPerlObjectAreItsMethodsThenItsHash) {
    // The sub `title` has no hash entry of its name, `plain` has no sub, and setName changes its
    // argument to upper case, so each answer shows which way the key went.
    ASSERT_EQ(perl_.eval("package Row; sub title { qq{T:$_[0]{name}} } sub setName { $_[0]{name} = uc $_[1]; return }"
                         " package main; $main::row = bless { name => 'x', plain => 'p' }, 'Row'; 1"),
              "1");
    PerlInterpreter *my_perl = perl_.perl();
    id row = Quillet_ObjectForSV(get_sv("main::row", 0), nullptr, nullptr);
    ASSERT_TRUE(ns::isKindOf(row, QFPerlObject_class()));
    auto value = [&](const char *key) { return show(ort::send<id>(row, ORT_SEL("valueForKey:"), ns::str(key))); };
    auto take = [&](id v, const char *key) { ort::send<void>(row, ORT_SEL("takeValue:forKey:"), v, ns::str(key)); };
    EXPECT_EQ(value("title"), "T:x");
    EXPECT_EQ(value("plain"), "p");
    EXPECT_EQ(value("missing"), "nil");
    take(ns::str("y"), "name");
    // The capital Y shows that setName ran; a direct store into the hash would give "T:y". The key
    // "other" has no setter, so its 5 lands in the hash.
    EXPECT_EQ(value("title"), "T:Y");
    take(ns::num(5), "other");
    EXPECT_EQ(perl_.eval("$main::row->{other}"), "5");
    EXPECT_EQ(raisedBy([&] { take(ns::str("x"), "selfObject"); }),
              "raised Perl Error: takeValue:forKey:: \"selfObject\" of Row is read-only");
}

// A blessed hash tied by another package: the keyed methods go through its tie methods (run
// under eval); the retained list counts as for an untied hash.
TEST_F(PerlObjectTest, AHashTiedByAnotherPackage) {
    // Recorder keeps its data in a hash of its own and notes each call, so the test can see which
    // tie methods ran and in what order. Its keys are sorted, so allIVars needs no sorting below.
    ASSERT_EQ(perl_.eval(R"(
package Recorder;
our @CALLS;
sub TIEHASH { bless { data => {} }, shift }
sub FETCH { push @CALLS, "FETCH $_[1]"; die "fetch refused\n" if $_[1] eq 'refused'; $_[0]{data}{$_[1]} }
sub STORE { push @CALLS, "STORE $_[1]"; $_[0]{data}{$_[1]} = $_[2] }
sub EXISTS { push @CALLS, "EXISTS $_[1]"; exists $_[0]{data}{$_[1]} }
sub FIRSTKEY { my @k = sort keys %{ $_[0]{data} }; $k[0] }
sub NEXTKEY { my @k = sort keys %{ $_[0]{data} }; for my $i (0 .. $#k) { return $k[$i + 1] if $k[$i] eq $_[1] } undef }
package main;
tie my %h, 'Recorder';
$main::tied = bless \%h, 'Probe';
1)"),
              "1");
    ns::Ref held = ns::make(NSObject_class());
    ns::Ref other = ns::make(NSObject_class());
    {
        PerlInterpreter *my_perl = perl_.perl();
        SV *reference = newSVsv(perl_.value("$main::tied"));
        // The magic flag is 0 here, so the hash keeps the tie it came with.
        ns::Ref proxy = ns::adopt(ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc")),
                                                ORT_SEL("initForRVHV:magic:"), static_cast<void *>(reference), char(0)));
        SvREFCNT_dec(reference);
        id p = proxy.get();
        ort::send<void>(p, ORT_SEL("setIVar:toValue:raw:"), "a", held.get(), char(1));
        ort::send<void>(p, ORT_SEL("setIVar:toValue:"), "b", ns::str("text"));
        pool_.drain();
        EXPECT_EQ(ns::retainCount(held), 2u);
        EXPECT_EQ(show(ort::send<id>(p, ORT_SEL("getIVarValue:"), "b")), "text");
        // A raw read gives back the very object that was stored, compared by pointer, even though
        // the value went through STORE and FETCH.
        EXPECT_EQ(ort::send<id>(p, ORT_SEL("getIVarValue:raw:"), "a", char(1)), held.get());
        EXPECT_TRUE(ort::send<char>(p, ORT_SEL("isIVar:"), "a"));
        EXPECT_FALSE(ort::send<char>(p, ORT_SEL("isIVar:"), "z"));
        EXPECT_EQ(show(ort::send<id>(p, ORT_SEL("allIVars"))), "(a,b)");
        // Replacing the object under the same key must give back the retain of `held` and take one
        // on `other`, as in an untied hash.
        ort::send<void>(p, ORT_SEL("setIVar:toValue:raw:"), "a", other.get(), char(1));
        pool_.drain();
        EXPECT_EQ(ns::retainCount(held), 1u);
        EXPECT_EQ(ns::retainCount(other), 2u);
        EXPECT_EQ(raisedBy([&] { ort::send<id>(p, ORT_SEL("getIVarValue:"), "refused"); }),
                  "raised Perl Error: fetch refused\n");
        // A retaining store reads the value it replaces first.
        EXPECT_EQ(perl_.eval("join ',', @Recorder::CALLS[0 .. 6]"), "FETCH a,STORE a,FETCH b,STORE b,FETCH b,FETCH a,EXISTS a");
    }
    // The hash lives on in $main::tied, yet the count of `other` must return to 1: the retains end
    // with the proxy, not with the hash.
    pool_.drain();
    EXPECT_EQ(ns::retainCount(other), 1u);
}

// A method or tie method that leaves a loop, reached from Perl code inside a loop through the
// object side (key-value access of a Perl object): it runs on a stack of its own, so its
// "last" finds no loop and dies there; the caller's loop goes on and sees the failure.
TEST_F(PerlObjectTest, LoopControlInAMethodCannotLeaveTheCallersLoop) {
    // Two ways to reach a stray "last": the method `leave`, and the FETCH of a tied hash. The sub
    // must die with Perl's message about being outside a loop, and not end the loop of the caller.
    ASSERT_EQ(perl_.eval(R"(
package Leaver;
sub leave { last; 'after last' }
package LeavingTie;
sub TIEHASH { bless {}, shift }
sub FETCH { last; 'after last' }
package main;
$main::plain = bless {}, 'Leaver';
tie my %h, 'LeavingTie';
$main::tied = bless \%h, 'Leaver';
1)"),
              "1");
    struct Case {
        const char *object, *key;
    };
    // The key "leave" names a method of the package, so the method runs. "other" names none, so
    // the hash is read and the tie's FETCH runs.
    for (const Case &c : {Case{"$main::plain", "leave"}, Case{"$main::tied", "other"}}) {
        PerlInterpreter *my_perl = perl_.perl();
        id proxy = Quillet_ObjectForSV(perl_.value(c.object), nullptr, nullptr);
        ASSERT_TRUE(ns::isKindOf(proxy, QFPerlObject_class())) << c.object;
        ASSERT_TRUE(Quillet_SVSetObject(get_sv("main::handle", GV_ADD), proxy, nullptr)) << c.object;
        // Each pass notes its number, then makes the failing call under eval. "no error" would be
        // added only if the call returned. If "last" reached this loop, it would end in the first
        // pass and the list would stop at 1.
        EXPECT_EQ(perl_.eval(std::string("my @seen; for my $i (1 .. 3) { push @seen, $i; eval { $main::handle->valueForKey_('") +
                             c.key + "'); 1 } and push @seen, 'no error'; push @seen, $@ =~ /Can't \"last\" outside a loop block/ ? 'refused' : $@ } join ',', @seen"),
                  "1,refused,2,refused,3,refused")
            << c.object;
    }
}

}  // namespace

namespace {

// A Perl object made in one interpreter works in that one whichever is current, its release
// included, and leaves the current one current.
TEST(PerlObjectInterpreters, EachObjectWorksInItsOwnInterpreter) {
    // Both interpreters have a $main::name with a different value, so the answer of the method
    // tells which interpreter ran it.
    WebInterpreter first;
    ASSERT_EQ(first.eval("package Where; sub name { $main::name } package main; $main::name = 'first'; 1"), "1");
    ns::Pool pool;
    ns::Ref proxy = newPerlObject("Where", true);
    ns::Ref held = ns::make(NSObject_class());
    WebInterpreter second;
    ASSERT_EQ(second.eval("$main::name = 'second'; 1"), "1");
    // The proxy belongs to `first` while `second` is current, so the call has to change
    // interpreters and change back; the context checks below expect `second` after the calls and
    // again after the release.
    EXPECT_EQ(invoke(proxy, "name", nil, false, false), "first");
    ort::send<void>(proxy.get(), ORT_SEL("setIVar:toValue:raw:"), "held", held.get(), char(1));
    EXPECT_EQ(show(ort::send<id>(proxy.get(), ORT_SEL("getIVarValue:raw:"), "held", char(1))), show(held));
    EXPECT_EQ(PERL_GET_CONTEXT, static_cast<void *>(second.perl()));
    // Assigning an empty Ref drops the proxy here, with the other interpreter current. Its Perl
    // hash must still be freed in `first`, and the retain on `held` must come back once the pool
    // drains.
    proxy = ns::Ref();
    EXPECT_EQ(PERL_GET_CONTEXT, static_cast<void *>(second.perl()));
    pool.drain();
    EXPECT_EQ(ns::retainCount(held), 1u);
    EXPECT_EQ(first.eval("defined &Where::name ? 'kept' : 'gone'"), "kept");

    // Made for the first interpreter's object while the second is current.
    id firstObject = ort::send<id>(objc_lookUpClass("QFQuilletInterp"), ORT_SEL("findObjectForPerlInterpreter:"),
                                   static_cast<void *>(first.perl()));
    ASSERT_NE(firstObject, nil);
    // The eval on `first` above may have changed the current interpreter, so `second` is made
    // current again before the object is built.
    second.makeCurrent();
    id object = ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc"));
    // The interpreter is named by the argument, not taken from the current one. The object must
    // run its method in `first`, answer that interpreter's object from interp, and leave `second`
    // current.
    ns::Ref made = ns::adopt(ort::send<id>(object, ORT_SEL("initInInterp:stashName:magic:"), firstObject, ns::str("Where"),
                                           char(1)));
    EXPECT_EQ(invoke(made, "name", nil, false, false), "first");
    EXPECT_EQ(ort::send<id>(made.get(), ORT_SEL("interp")), firstObject);
    EXPECT_EQ(PERL_GET_CONTEXT, static_cast<void *>(second.perl()));
}

}  // namespace
