// QFQuilletInterp: evaluation of text and files, compilation, calls of code values, package
// variables, objects published under Perl names and linked variables, in interpreters that
// the class creates (Vantle.pm loaded from the defaults entry's directories).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "interp_support.h"
#include "quillet/handles.h"

namespace {

using namespace quillet::test;

// The caller owns the reference. Sending release ends the object, and tests rely on that moment to
// see its handles turn bad.
id newObject() {
    return ort::send<id>(ort::send<id>(objc_lookUpClass("NSObject"), ORT_SEL("alloc")), ORT_SEL("init"));
}

// Each test gets an interpreter of its own, so package variables, warning handlers and even a
// deleted Quillet::EVAL end with the test that made them. If creation fails, the test body is
// skipped.
class InterpTest : public ::testing::Test {
protected:
    void SetUp() override {
        interp = newInterp();
        ASSERT_NE(interp, nil);
    }
    void TearDown() override { release(interp); }

    id interp = nil;
};

TEST_F(InterpTest, LibrariesOfTheDefaultsEntryStandInFrontOfINC) {
    EXPECT_EQ(perlText(interp, "$INC[0]"), webLibrary());
    EXPECT_EQ(perlText(interp, "$INC[1]"), bridgeLibrary());
    EXPECT_EQ(perlText(interp, "$INC{'Vantle.pm'} ? 'loaded' : 'missing'"), "loaded");
    // The interpreter object itself, as a handle in its interpreter.
    id self = nil;
    // getVar: answers a wrapper that the caller has to release. The object's id is read from it
    // first and is compared after the wrapper is gone.
    id wrapper = ort::send<id>(interp, ORT_SEL("getVar:"), "Quillet::interp");
    self = ort::send<id>(wrapper, ORT_SEL("idValue"));
    release(wrapper);
    EXPECT_EQ(self, interp);
    EXPECT_EQ(perlText(interp, "tied(%Quillet::CONTROL) ? 'tied' : 'plain'"), "tied");
}

TEST_F(InterpTest, EvalAnswersByTheNumberOfValues) {
    struct Case {
        const char *code;
        bool list;
        const char *kind;  // class of the answer, or "nil"
        const char *descr;
        int errorCode;
    };
    // In list context several values come as an array wrapper, one value as a scalar wrapper, and
    // none or a lone undef as nil. In scalar context (4, 5, 6) is Perl's comma operator, which
    // leaves 6. The wantarray rows show that the chosen context reaches the evaluated code.
    const Case cases[] = {
        {"(1, 2, 3)", true, "QFQuilletAV", "0: 1\n1: 2\n2: 3\n", 0},
        {"5", true, "QFQuilletSV", "5", 0},
        {"()", true, "nil", "nil", 0},
        {"(4, 5, 6)", false, "QFQuilletSV", "6", 0},
        {"wantarray ? 'list' : 'scalar'", false, "QFQuilletSV", "scalar", 0},
        {"wantarray ? 'list' : 'scalar'", true, "QFQuilletSV", "list", 0},
        {"undef", true, "nil", "nil", 0},
        {"die qq{boom\\n}", true, "QFQuilletSV", "boom\n", 1},
        {"die qq{boom\\n}", false, "QFQuilletSV", "boom\n", 1},
        {"$main::after = 1; die { code => 7 }", true, "QFQuilletSV", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.list ? " (list)" : " (scalar)"));
        // Starts at -1, so an expected 0 proves that the call wrote the error code.
        int errorCode = -1;
        id result = evalIn(interp, c.code, &errorCode, c.list);
        EXPECT_EQ(errorCode, c.errorCode);
        EXPECT_EQ(className(result), c.kind);
        // An empty description marks the row that dies with a hash reference. Its text contains an
        // address that changes from run to run, so only the start is compared.
        if (std::string(c.descr).empty())
            EXPECT_EQ(describe(result).rfind("HASH(0x", 0), 0u);
        else
            EXPECT_EQ(describe(result), c.descr);
        release(result);
    }
}

TEST_F(InterpTest, EvalErrorsCarryTheirTextAndAStaleErrorNeverFailsASuccess) {
    int errorCode = 0;
    id result = evalIn(interp, "1 +", &errorCode);
    EXPECT_EQ(errorCode, 1);
    EXPECT_NE(describe(result).find("syntax error"), std::string::npos) << describe(result);
    release(result);

    // The scalar named "@" is $@, where Perl keeps the last error. The evaluation of 5 that
    // follows must still report code 0, so success cannot be judged by what $@ held beforehand.
    ort::send<id>(interp, ORT_SEL("setSVar:toValue:"), "@", "stale error");
    result = evalIn(interp, "5", &errorCode);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(describe(result), "5");
    release(result);

    // Without an error code the failure answers nil; mortalEval: likewise.
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("eval:errorCode:listContext:"), "die 'x'", static_cast<int *>(nullptr), YES), nil);
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("mortalEval:"), "die 'x'"), nil);
    // Both failures above were answered with nil only; a plain evaluation shows that they left
    // nothing behind that disturbs the next one.
    EXPECT_EQ(perlText(interp, "1"), "1");  // still usable
}

TEST_F(InterpTest, EvalWithoutTheEvaluationFunctionReportsPerlsMessage) {
    // Evaluation runs through the Perl function Quillet::EVAL. Deleting its symbol table entry
    // makes the next evaluation fail before its own code starts, and Perl's message has to arrive
    // as an ordinary error result.
    id gone = evalIn(interp, "delete $Quillet::{EVAL}; 1");
    release(gone);
    int errorCode = 0;
    id result = evalIn(interp, "1", &errorCode);
    EXPECT_EQ(errorCode, 1);
    EXPECT_NE(describe(result).find("Undefined subroutine &Quillet::EVAL"), std::string::npos) << describe(result);
    release(result);
}

TEST_F(InterpTest, ArrayFormsPutAnEmptySlotBeforeResultsOrTheErrorAlone) {
    struct Case {
        const char *code;
        const char *descr;
    };
    // Slot 0 tells the outcome: it is empty on success, with the values from index 1 on, and holds
    // the error text on failure. The error row ends in two newlines, one from the die text and one
    // that ends the description's line.
    const Case cases[] = {
        {"7", "0: -- NULL --\n1: 7\n"},
        {"(7, 8)", "0: -- NULL --\n1: 7\n2: 8\n"},
        {"()", "0: -- NULL --\n"},
        {"die qq{bad\\n}", "0: bad\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        id result = ort::send<id>(interp, ORT_SEL("eval2:"), c.code);
        EXPECT_EQ(className(result), "QFQuilletAV");
        EXPECT_EQ(describe(result), c.descr);
        release(result);
    }
}

TEST_F(InterpTest, EvalFileEvaluatesTheFilesTextWithItsNameInMessages) {
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/interp_eval_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; each case below writes the file through a stream of its own.
    close(fd);
    struct Case {
        const char *text;
        const char *descr;
        int errorCode;
    };
    const std::string name = path;
    // The second text ends in a comment with no newline, so anything the evaluation adds after the
    // text must not fall into that comment. The third dies on its second line and must say so, so
    // anything added in front must not shift the line numbers.
    const Case cases[] = {
        {"package InterpEvalFile;\nsub answer { 42 }\n'InterpEvalFile';\n", "InterpEvalFile", 0},
        {"1;\n# a comment on the last line", "1", 0},
        {"1;\ndie 'failed';\n", "failed at FILE line 2.\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream truncates the text of the previous case and closes at the end of
        // the statement, before evalFile: opens the path.
        std::ofstream(path) << c.text;
        int errorCode = -1;
        id result = ort::send<id>(interp, ORT_SEL("evalFile:errorCode:"), path, &errorCode);
        std::string expected = c.descr;
        // FILE stands for the temporary name, which is known only at run time. Rows without it are
        // left as they are.
        if (size_t at = expected.find("FILE"); at != std::string::npos) expected.replace(at, 4, name);
        EXPECT_EQ(errorCode, c.errorCode);
        EXPECT_EQ(describe(result), expected);
        release(result);
    }
    // The sub came from the first file. It remains defined although the same path has since been
    // rewritten and evaluated twice more.
    EXPECT_EQ(perlText(interp, "InterpEvalFile::answer()"), "42");
    std::remove(path);
    // Reset to 0, since the last case left it at 1 and the check after the missing file would
    // otherwise prove nothing.
    int errorCode = 0;
    id missing = ort::send<id>(interp, ORT_SEL("evalFile:errorCode:"), path, &errorCode);
    EXPECT_EQ(errorCode, 1);
    EXPECT_NE(describe(missing).find("cannot open"), std::string::npos) << describe(missing);
    release(missing);
}

TEST_F(InterpTest, CompileAnswersACodeValueThatCallRuns) {
    // 5 is neither the success nor the failure code, so the check after compiling can tell whether
    // the variable was written.
    int errorCode = 5;
    // Code ending in a comment: the closing brace must not end up inside it.
    id code = ort::send<id>(interp, ORT_SEL("compile:errorCode:"), "my ($x, $y) = @_; $x * ($y // 2) # doubled", &errorCode);
    ASSERT_NE(code, nil);
    EXPECT_EQ(errorCode, 5);  // left alone on success
    // The compiled value is a reference to the code. referenceValue answers a second wrapper, for
    // the code itself, which has to be released separately.
    id codeRef = ort::send<id>(code, ORT_SEL("referenceValue"));
    EXPECT_EQ(ort::send<BOOL>(codeRef, ORT_SEL("isCV")), YES);
    release(codeRef);

    id args = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFQuilletAV_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    id value = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFQuilletSV_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    // Only one argument is passed, so $y is undefined and $y // 2 gives 2: 21 * 2 is the 42
    // expected below.
    ort::send<id>(value, ORT_SEL("setIntValue:"), 21);
    ort::send<id>(args, ORT_SEL("push:"), value);
    id result = ort::send<id>(interp, ORT_SEL("call:args:errorCode:listContext:"), code, args, &errorCode, NO);
    // The variable still held 5 after compiling, so this 0 was written by the call: unlike
    // compile:errorCode:, it reports success too.
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(describe(result), "42");
    release(result);
    // The array did not take over the caller's reference when the value was pushed, so both are
    // released here.
    release(value);
    release(args);
    release(code);
}

TEST_F(InterpTest, CompileFailuresGoToTheErrorCodeOrToWarn) {
    int errorCode = 0;
    // With an error code to fill in, a failure answers nil and sets 1. Without one, as further
    // down, the message goes to Perl's warn.
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("compile:errorCode:"), "1 +", &errorCode), nil);
    EXPECT_EQ(errorCode, 1);

    // Collects the warnings in a package variable, so that the text can be read back with a later
    // evaluation.
    release(evalIn(interp, "$SIG{__WARN__} = sub { $main::warned .= $_[0] }; 1"));
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("compile:errorCode:"), "1 +", static_cast<int *>(nullptr)), nil);
    std::string warned = perlText(interp, "$main::warned");
    // The expected text shows how the code is wrapped: the closing brace stands on a line of its
    // own, which is what keeps it out of a trailing comment. Only the start is compared, because
    // Perl's message goes on with its own details.
    EXPECT_EQ(warned.rfind("ERROR COMPILING: return sub { 1 +\n };\nsyntax error", 0), 0u) << warned;
    EXPECT_EQ(warned.back(), '\n');

    // A warning handler that dies does not unwind through the object side.
    release(evalIn(interp, "$SIG{__WARN__} = sub { die 'in handler' }; 1"));
    // The handler dies while the compile error is being reported. The call must still return nil
    // in the normal way, and the evaluation after it shows that the interpreter remains usable.
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("compile:errorCode:"), "1 +", static_cast<int *>(nullptr)), nil);
    EXPECT_EQ(perlText(interp, "2"), "2");
}

TEST_F(InterpTest, CallPassesArgumentsThemselvesAndReportsDeaths) {
    id code = ort::send<id>(interp, ORT_SEL("compile:errorCode:"),
                            "return 'none' unless @_; $_[0] = 'changed'; "
                            "defined $_[1] ? 'defined' : 'undef-slot'",
                            static_cast<int *>(nullptr));
    ASSERT_NE(code, nil);
    int errorCode = -1;
    // nil for the arguments means an empty @_, so the code takes its first branch and answers
    // 'none'.
    id result = ort::send<id>(interp, ORT_SEL("call:args:errorCode:listContext:"), code, nil, &errorCode, NO);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(describe(result), "none");
    release(result);

    // Arguments 1, an empty slot, 3.
    id array = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFQuilletAV_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    id one = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFQuilletSV_class()), ORT_SEL("alloc")), ORT_SEL("init"));
    ort::send<id>(one, ORT_SEL("setStringValue:"), "1");
    ort::send<id>(array, ORT_SEL("push:"), one);
    // If the empty slot were dropped instead of passed as undef, the third element would move up
    // to $_[1] and the code would answer 'defined'.
    ort::send<id>(array, ORT_SEL("push:"), nil);
    ort::send<id>(array, ORT_SEL("push:"), one);
    result = ort::send<id>(interp, ORT_SEL("call:args:errorCode:listContext:"), code, array, &errorCode, NO);
    EXPECT_EQ(describe(result), "undef-slot");
    release(result);
    id first = ort::send<id>(array, ORT_SEL("fetchVarAtIndex:"), 0);
    EXPECT_EQ(describe(first), "changed");  // the element itself was passed
    release(first);
    release(one);

    // The sub's last expression is evaluated in the context the caller asks for: the list gives
    // both values, while in scalar context the comma operator leaves 2.
    id many = ort::send<id>(interp, ORT_SEL("compile:errorCode:"), "(1, 2)", static_cast<int *>(nullptr));
    result = ort::send<id>(interp, ORT_SEL("call:args:errorCode:listContext:"), many, nil, &errorCode, YES);
    EXPECT_EQ(describe(result), "0: 1\n1: 2\n");
    release(result);
    result = ort::send<id>(interp, ORT_SEL("call:args:errorCode:listContext:"), many, nil, &errorCode, NO);
    EXPECT_EQ(describe(result), "2");
    release(result);

    id dies = ort::send<id>(interp, ORT_SEL("compile:errorCode:"), "die qq{no\\n}", static_cast<int *>(nullptr));
    result = ort::send<id>(interp, ORT_SEL("call:args:errorCode:listContext:"), dies, nil, &errorCode, YES);
    EXPECT_EQ(errorCode, 1);
    EXPECT_EQ(describe(result), "no\n");
    release(result);
    result = ort::send<id>(interp, ORT_SEL("call:args:errorCode:listContext:"), dies, nil, static_cast<int *>(nullptr), YES);
    EXPECT_EQ(describe(result), "no\n");  // the error wrapper comes without an error code too
    release(result);
    for (id w : {dies, many, array, code}) release(w);
}

TEST_F(InterpTest, VariablesByNameAndSigil) {
    // Declared without `my`, so these are package variables that getVar: can find by name. All
    // three are called x, and only the sigil tells them apart; a name without one means the
    // scalar.
    release(evalIn(interp, "$x = 'scalar'; @x = (1, 2); %x = (k => 'v'); 1"));
    struct Case {
        const char *name;
        const char *kind;
        const char *descr;
    };
    const Case cases[] = {
        {"x", "QFQuilletSV", "scalar"},
        {"$x", "QFQuilletSV", "scalar"},
        {"@x", "QFQuilletAV", "0: 1\n1: 2\n"},
        {"%x", "QFQuilletHV", "k: v\n"},
        {"never_set", "nil", "nil"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        id wrapper = ort::send<id>(interp, ORT_SEL("getVar:"), c.name);
        EXPECT_EQ(className(wrapper), c.kind);
        EXPECT_EQ(describe(wrapper), c.descr);
        release(wrapper);
    }
    // The wrapper shares the variable and counts it.
    id first = ort::send<id>(interp, ORT_SEL("getVar:"), "x");
    // Taken while only the first wrapper exists, so that the second one can be seen to add exactly
    // one reference to the shared scalar.
    int before = ort::send<int>(first, ORT_SEL("refCount"));
    id second = ort::send<id>(interp, ORT_SEL("getVar:"), "$x");
    EXPECT_EQ(ort::send<SV *>(first, ORT_SEL("sValue")), ort::send<SV *>(second, ORT_SEL("sValue")));
    EXPECT_EQ(ort::send<int>(second, ORT_SEL("refCount")), before + 1);
    release(second);

    ort::send<id>(interp, ORT_SEL("setSVar:toValue:"), "$y", "hello");
    EXPECT_EQ(perlText(interp, "$y"), "hello");
    // A null string stores undef; it is not ignored and does not become an empty string.
    ort::send<id>(interp, ORT_SEL("setSVar:toValue:"), "y", static_cast<const char *>(nullptr));
    EXPECT_EQ(perlText(interp, "$y"), "undef");
    // Assigns the value of the wrapped scalar: $z reads "scalar" because `first` wraps $x.
    ort::send<id>(interp, ORT_SEL("setVar:to:"), "z", first);
    EXPECT_EQ(perlText(interp, "$z"), "scalar");
    ort::send<id>(interp, ORT_SEL("setVar:to:"), static_cast<const char *>(nullptr), first);  // nothing
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("getVar:"), static_cast<const char *>(nullptr)), nil);
    // A read-only target refuses without a death through the object side.
    release(evalIn(interp, "Internals::SvREADONLY($ro, 1); 1"));
    // Perl reports such a write by dying, which would jump over the frames of the object side. The
    // call has to return normally, and $ro, which never had a value, must still be undef.
    ort::send<id>(interp, ORT_SEL("setVar:to:"), "ro", first);
    EXPECT_EQ(perlText(interp, "$ro"), "undef");
    release(first);
}

TEST_F(InterpTest, RegisterObjectAsVariableName) {
    id object = newObject();
    id wrapper = ort::send<id>(interp, ORT_SEL("registerObject:asVariableName:"), object, "main::published");
    ASSERT_NE(wrapper, nil);
    EXPECT_EQ(ort::send<id>(wrapper, ORT_SEL("idValue")), object);
    EXPECT_EQ(perlText(interp, "ref $main::published"), "Quillet::Object");
    // A handle is a reference to a scalar that holds the object's address as a number, so
    // dereferencing both sides compares addresses. The self message has to come back as a handle
    // of the same object.
    EXPECT_EQ(perlText(interp, "${$main::published->self} == ${$main::published} ? 'same' : 'other'"), "same");
    // The same object again: the scalar's handle stays live throughout.
    id again = ort::send<id>(interp, ORT_SEL("registerObject:asVariableName:"), object, "main::published");
    EXPECT_EQ(ort::send<id>(again, ORT_SEL("idValue")), object);
    EXPECT_EQ(perlText(interp, "Quillet::object_is_bad($main::published) ? 'bad' : 'good'"), "good");
    release(again);
    release(wrapper);
    // Without a name there is nowhere to publish the object, and the answer is nil.
    EXPECT_EQ(ort::send<id>(interp, ORT_SEL("registerObject:asVariableName:"), object, static_cast<const char *>(nullptr)), nil);
    // This ends the object although it was registered twice, so registering does not retain it.
    // The handle left in the Perl variable must then be recognised as bad.
    ort::send<void>(object, ORT_SEL("release"));
    EXPECT_EQ(perlText(interp, "Quillet::object_is_bad($main::published) ? 'bad' : 'good'"), "bad");
}

TEST_F(InterpTest, LinkObjectAtTiesAScalarToAnIdVariable) {
    id first = newObject();
    id second = newObject();
    // Each link gets a variable of its own. Both start with the same object, so the comparison
    // below can show that reading either scalar fetches the current id.
    id variable = first;
    id readOnlyVariable = first;
    EXPECT_EQ(ort::send<BOOL>(interp, ORT_SEL("linkObjectAt:asVariableName:readOnly:"), &variable, "main::linked", NO), YES);
    EXPECT_EQ(ort::send<BOOL>(interp, ORT_SEL("linkObjectAt:asVariableName:readOnly:"), &readOnlyVariable, "main::fixed", YES), YES);
    // A null address gives nothing to link to, and the answer is NO.
    EXPECT_EQ(ort::send<BOOL>(interp, ORT_SEL("linkObjectAt:asVariableName:readOnly:"), static_cast<id *>(nullptr), "main::none", NO), NO);
    id secondWrapper = ort::send<id>(interp, ORT_SEL("registerObject:asVariableName:"), second, "main::second");
    EXPECT_EQ(perlText(interp, "$main::linked == $main::fixed ? 'same' : 'other'"), "same");
    // Assigning to the tied scalar writes the handle's object through the pointer into the C++
    // variable, which the next check reads directly.
    EXPECT_EQ(perlText(interp, "$main::linked = $main::second; 'stored'"), "stored");
    EXPECT_EQ(variable, second);
    // Storing into the read-only link dies in Perl, and perlText reports that with "died: ". The
    // C++ variable must keep its first object.
    EXPECT_EQ(perlText(interp, "$main::fixed = $main::second; 'stored'").rfind("died: ", 0), 0u);
    EXPECT_EQ(readOnlyVariable, first);
    release(secondWrapper);
    ort::send<void>(first, ORT_SEL("release"));
    ort::send<void>(second, ORT_SEL("release"));
}

// The class operations work in whichever interpreter is current.
TEST_F(InterpTest, ClassOperationsUseTheCurrentInterpreter) {
    id cls = interpClass();
    // The class methods take no interpreter, so the context set next decides where they work. The
    // former one is put back at the end for whatever runs later.
    PerlInterpreter *outside = current();
    PERL_SET_CONTEXT(perlOf(interp));
    id object = newObject();
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("lookupObject:"), object), nil);  // no handle yet
    id registered = ort::send<id>(cls, ORT_SEL("registerObject:"), object);
    ASSERT_NE(registered, nil);
    EXPECT_EQ(ort::send<int>(registered, ORT_SEL("refCount")), 1);  // the wrapper's alone
    // A lookup finds an existing registration but does not make one: the same call answered nil
    // before registerObject:.
    id looked = ort::send<id>(cls, ORT_SEL("lookupObject:"), object);
    EXPECT_EQ(ort::send<id>(looked, ORT_SEL("idValue")), object);
    // The object is still alive here, so the handle turns stale through the unregistering alone
    // and not through a deallocation.
    ort::send<id>(cls, ORT_SEL("unregisterObject:"), object);
    EXPECT_EQ(ort::send<id>(registered, ORT_SEL("idValue")), nil);  // the handle turned stale
    release(looked);
    release(registered);
    ort::send<void>(object, ORT_SEL("release"));

    // Without a default, the first getDefaultInterp answers the current interpreter's object.
    id saved = ort::send<id>(cls, ORT_SEL("setDefaultInterp:"), nil);
    // The answer is also stored as the default: the setDefaultInterp: that follows returns the
    // previous default, and that is this object.
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("getDefaultInterp")), interp);
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("setDefaultInterp:"), saved), interp);
    PERL_SET_CONTEXT(outside);
}

TEST(InterpLifeCycle, DefaultsInteractorAndAdoption) {
    id cls = interpClass();
    EXPECT_EQ(std::string(ort::send<const char *>(cls, ORT_SEL("languageNameCString"))), "Perl");
    EXPECT_EQ(ort::send<id>(objc_getClass("QFInterp"), ORT_SEL("getClassForLanguage:"), "Perl"), cls);
    EXPECT_EQ(ort::send<int>(cls, ORT_SEL("version")), 2);
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("getDefaultInteractor")), nil);

    id interp = newInterp();
    ASSERT_NE(interp, nil);
    // Kept because the address still serves as a lookup key after the interpreter has been
    // released; it is only compared then, not followed.
    PerlInterpreter *perl = perlOf(interp);
    PerlInterpreter *outside = current();
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("findObjectForPerlInterpreter:"), perl), interp);
    // Adopting an interpreter that has an object answers that object.
    id again = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initForPerlInterpreter:"), perl);
    EXPECT_EQ(again, interp);
    EXPECT_EQ(current(), outside);

    // Answers the previous default, which is put back at the end of the test.
    id previous = ort::send<id>(cls, ORT_SEL("setDefaultInterp:"), interp);
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("defaultInterp")), interp);
    release(interp);
    // The default does not keep its interpreter object alive. Once the object ends, both the
    // default and the lookup by address answer nil instead of a dead object.
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("defaultInterp")), nil);
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("findObjectForPerlInterpreter:"), perl), nil);
    // Releasing the current interpreter leaves none current.
    EXPECT_EQ(current(), outside == perl ? nullptr : outside);
    ort::send<id>(cls, ORT_SEL("setDefaultInterp:"), previous);
}

TEST(InterpLifeCycle, AnAdoptedInterpreterOutlivesItsObject) {
    quillet::test::Interpreter perl;
    id cls = interpClass();
    // Adopts an interpreter that the C++ object `perl` created and still owns, so releasing the
    // adopter must not destroy it.
    id adopted = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initForPerlInterpreter:"), perl.perl());
    ASSERT_NE(adopted, nil);
    EXPECT_EQ(current(), perl.perl());
    release(evalIn(adopted, "1"));  // no Vantle.pm here: evaluation fails, but nothing breaks
    // Adoption prepares the interpreter even though evaluation through the object fails: the
    // library directory is in front of @INC and $Quillet::interp holds a handle.
    EXPECT_EQ(perl.eval("$INC[0]"), webLibrary());
    EXPECT_EQ(perl.eval("ref $Quillet::interp"), "Quillet::Object");
    release(adopted);
    EXPECT_EQ(perl.eval("6 * 7"), "42");
    // An interpreter that ends before its adopting object: the object leaves the list then,
    // so an interpreter made later at the same address is never taken for it.
    id survivor = nil;
    // Declared outside the block, like `survivor`, because both are examined after `doomed` has
    // ended.
    PerlInterpreter *address = nullptr;
    {
        quillet::test::Interpreter doomed;
        survivor = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("initForPerlInterpreter:"), doomed.perl());
        ASSERT_NE(survivor, nil);
        address = doomed.perl();
        EXPECT_EQ(ort::send<id>(cls, ORT_SEL("findObjectForPerlInterpreter:"), address), survivor);
    }
    EXPECT_EQ(ort::send<id>(cls, ORT_SEL("findObjectForPerlInterpreter:"), address), nil);
    // The object itself stays valid until it is released, but it has let go of its interpreter and
    // reports itself dead.
    EXPECT_EQ(perlOf(survivor), nullptr);
    EXPECT_EQ(ort::send<char>(survivor, ORT_SEL("isDead")), 1);
    release(survivor);
}

TEST(InterpLifeCycle, InitWhileNoneIsCurrentLeavesTheNewInterpreterCurrent) {
    PerlInterpreter *outside = current();
    // Starts with no current interpreter, so that creation has nothing to restore and the new one
    // stays current. Releasing it must then leave null and not the address of a destroyed
    // interpreter.
    PERL_SET_CONTEXT(nullptr);
    id interp = newInterp();
    ASSERT_NE(interp, nil);
    EXPECT_EQ(current(), perlOf(interp));
    release(interp);
    EXPECT_EQ(current(), nullptr);
    PERL_SET_CONTEXT(outside);
}

// Each operation of an interpreter object leaves the interpreter current that it found, also
// when the Perl code fails; the two interpreters keep their own variables.
TEST(InterpLifeCycle, TwoInterpretersEachOperationRestoresTheCurrentOne) {
    // The holders release their interpreters when the test ends, also when an assertion leaves it
    // early.
    InterpHolder a(newInterp());
    InterpHolder b(newInterp());
    ASSERT_NE(a.get(), nil);
    ASSERT_NE(b.get(), nil);
    id object = newObject();
    id linked = object;
    // The same variable gets a different value in each interpreter, so reading it at the end shows
    // which interpreter an operation really worked in.
    release(evalIn(a.get(), "$who = 'a'; 1"));
    release(evalIn(b.get(), "$who = 'b'; 1"));
    struct Case {
        const char *name;
        id (*operation)(id interp, id object, id *linked);
    };
    // The lambdas capture nothing, since they have to convert to plain function pointers; the
    // object and the linked variable therefore come in as arguments. An operation without a
    // wrapper to answer returns nil.
    const Case cases[] = {
        {"eval", [](id i, id, id *) { return evalIn(i, "$who"); }},
        {"eval dies", [](id i, id, id *) { return evalIn(i, "die 'x'"); }},
        {"eval2", [](id i, id, id *) { return ort::send<id>(i, ORT_SEL("eval2:"), "die 'x'"); }},
        {"mortalEval", [](id i, id, id *) { return ort::send<id>(i, ORT_SEL("mortalEval:"), "die 'x'"); }},
        {"evalFile", [](id i, id, id *) { return ort::send<id>(i, ORT_SEL("evalFile:errorCode:"), "/nonexistent", static_cast<int *>(nullptr)); }},
        {"compile", [](id i, id, id *) { return ort::send<id>(i, ORT_SEL("compile:errorCode:"), "$who", static_cast<int *>(nullptr)); }},
        {"compile fails", [](id i, id, id *) {
             int e = 0;
             return ort::send<id>(i, ORT_SEL("compile:errorCode:"), "1 +", &e);
         }},
        {"call dies", [](id i, id, id *) {
             id code = ort::send<id>(i, ORT_SEL("compile:errorCode:"), "die 'x'", static_cast<int *>(nullptr));
             id result = ort::send<id>(i, ORT_SEL("call:args:errorCode:listContext:"), code, nil, static_cast<int *>(nullptr), YES);
             // The code value is released before the result goes back, so the loop has just one
             // wrapper to release for each case.
             release(code);
             return result;
         }},
        {"getVar", [](id i, id, id *) { return ort::send<id>(i, ORT_SEL("getVar:"), "who"); }},
        {"setVar", [](id i, id, id *) { return ort::send<id>(i, ORT_SEL("setSVar:toValue:"), "other", "x"), nil; }},
        {"registerObject", [](id i, id o, id *) { return ort::send<id>(i, ORT_SEL("registerObject:asVariableName:"), o, "main::o"); }},
        {"linkObjectAt", [](id i, id, id *l) {
             ort::send<BOOL>(i, ORT_SEL("linkObjectAt:asVariableName:readOnly:"), l, "main::l", NO);
             return nil;
         }},
    };
    // All operations work in `b`, first with the interpreter of `a` current and then with none.
    // The cast gives both list elements the same type, which the loop needs.
    for (PerlInterpreter *outside : {perlOf(a.get()), static_cast<PerlInterpreter *>(nullptr)}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (outside ? " with a current" : " with none current"));
            PERL_SET_CONTEXT(outside);
            id result = c.operation(b.get(), object, &linked);
            // Checked before the result is released, so that a wrong context is put down to the
            // operation and not to the wrapper's release.
            EXPECT_EQ(current(), outside);
            release(result);  // switches to the wrapper's interpreter and back
            EXPECT_EQ(current(), outside);
        }
    }
    // The last pass ended with no interpreter current, so one is made current again for the
    // remaining calls.
    PERL_SET_CONTEXT(perlOf(a.get()));
    EXPECT_EQ(perlText(a.get(), "$who"), "a");
    EXPECT_EQ(perlText(b.get(), "$who"), "b");
    ort::send<void>(object, ORT_SEL("release"));
}

// strtol starts after the 6 characters of "VmRSS:", skips the blanks and stops at the unit.
// Without such a line the answer is -1 for both readings, which makes the growth 0.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

TEST(InterpLifeCycle, CreatedAndDestroyedAThousandTimesWithoutGrowth) {
    // A failed assertion inside leaves only this lambda, so the loops below go on to the next
    // cycle.
    auto cycle = [] {
        id interp = newInterp();
        ASSERT_NE(interp, nil);
        int errorCode = 0;
        // Builds twenty small arrays in a hash, so each cycle also has Perl data to free and not
        // just an empty interpreter.
        release(evalIn(interp, "my %h = map { $_ => [$_] } 1 .. 20; scalar keys %h", &errorCode));
        EXPECT_EQ(errorCode, 0);
        release(interp);
    };
    // Fifty cycles first, so that caches and the allocator's reserves have been filled before the
    // starting size is read.
    for (int i = 0; i < 50; i++) cycle();
    long before = residentKilobytes();
    for (int i = 0; i < 1000; i++) cycle();
    // The limit of 8 * 1024 kB spread over 1000 cycles allows about 8 kB for each, far less than
    // one leaked interpreter but enough for noise in the allocator.
    long growth = residentKilobytes() - before;
#if !defined(__SANITIZE_ADDRESS__)
    // One interpreter is several hundred kilobytes: a leak of one per cycle would be
    // hundreds of megabytes.
    EXPECT_LT(growth, 8 * 1024) << "resident memory grew by " << growth << " kB";
#else
    (void)growth;  // the leak check at exit judges the sanitized build
#endif
}

}  // namespace
