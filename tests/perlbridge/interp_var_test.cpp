// The value wrappers: the class chosen by a value's kind, Perl's truth, array and hash
// operations, descriptions, ownership, and the interpreter each wrapper switches to.
#include <string>

#include "interp_support.h"

namespace {

using namespace quillet::test;

// Sends alloc and init to the class object itself, so the wrapper gets its value in whichever
// interpreter is current; the fixture's SetUp has to have run first. The caller owns the result
// and gives it back with release().
id newOf(Class cls) {
    return ort::send<id>(ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("alloc")), ORT_SEL("init"));
}

// Goes through the class method that picks the wrapper class from the value's kind, so the result
// may be of another class than cls, or nil. The caller's own count on sv is left alone: the tests
// still drop it after releasing the wrapper.
id wrapSV(Class cls, SV *sv) { return ort::send<id>(reinterpret_cast<id>(cls), ORT_SEL("varWithSV:"), sv); }

// A scalar wrapper holding text, owned by the caller, who must release it.
id stringWrapper(const char *text) {
    id w = newOf(QFQuilletSV_class());
    ort::send<id>(w, ORT_SEL("setStringValue:"), text);
    return w;
}

// Gives each test an interpreter of its own and makes it current for the test body. The member
// my_perl carries the name that Perl's API macros expect for the interpreter, which is why the
// tests can call newSV, SvREFCNT_dec or ENTER without passing one.
class WrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed creation stops SetUp at the assertion; the test body is then skipped, but
        // TearDown still runs, where release() ignores a nil interp.
        interp = newInterp();
        ASSERT_NE(interp, nil);
        outside = current();
        PERL_SET_CONTEXT(perlOf(interp));
        my_perl = perlOf(interp);
    }
    void TearDown() override {
        // The context is put back before the interpreter is freed, so that the thread is not left
        // pointing at a dead one.
        PERL_SET_CONTEXT(outside);
        release(interp);
    }
    // The value of Perl text (scalar context), counted by the caller.
    SV *value(const char *code) {
        // TRUE makes a death in the text croak instead of returning quietly. The result of eval_pv
        // still belongs to Perl and may be a temporary, so a count is added to keep it until the
        // test calls SvREFCNT_dec.
        SV *sv = eval_pv(code, TRUE);
        return SvREFCNT_inc_simple_NN(sv);
    }

    id interp = nil;
    PerlInterpreter *outside = nullptr;
    PerlInterpreter *my_perl = nullptr;
};

// Runs one value of each kind through varWithSV: and checks the class chosen. The kind wins over
// the receiver: a hash sent to QFQuilletSV still gives a QFQuilletHV. Code has no wrapper class of
// its own, so there the receiver's class stays, as the last two rows show.
TEST_F(WrapperTest, KindChoosesTheClass) {
    // The sub has to exist before get_cv below, which with flags 0 creates nothing and would
    // return NULL.
    release(evalIn(interp, "sub main::some_code { 1 } 1"));
    struct Case {
        const char *what;
        SV *sv;
        Class receiver;
        const char *kind;
        BOOL isSV, isGV, isCV;
    };
    // newSV(0) makes a scalar with no body and no value, which gets nil just as a NULL pointer
    // does.
    SV *fresh = newSV(0);
    SV *integer = newSViv(5);
    // The noinc form hands the inner scalar's count to the reference, so dropping the reference
    // frees both.
    SV *ref = newRV_noinc(newSViv(1));
    SV *glob = reinterpret_cast<SV *>(gv_fetchpv("main::some_glob", GV_ADD, SVt_PV));
    SV *array = reinterpret_cast<SV *>(newAV());
    SV *hash = reinterpret_cast<SV *>(newHV());
    SV *code = reinterpret_cast<SV *>(get_cv("main::some_code", 0));
    const Case cases[] = {
        {"NULL", nullptr, QFQuilletVar_class(), "nil", NO, NO, NO},
        {"never-assigned scalar", fresh, QFQuilletVar_class(), "nil", NO, NO, NO},
        {"integer", integer, QFQuilletVar_class(), "QFQuilletSV", YES, NO, NO},
        {"reference", ref, QFQuilletVar_class(), "QFQuilletSV", YES, NO, NO},
        {"glob", glob, QFQuilletVar_class(), "QFQuilletSV", YES, YES, NO},
        {"array", array, QFQuilletVar_class(), "QFQuilletAV", NO, NO, NO},
        {"hash", hash, QFQuilletSV_class(), "QFQuilletHV", NO, NO, NO},
        {"code to QFQuilletVar", code, QFQuilletVar_class(), "QFQuilletVar", NO, NO, YES},
        {"code to QFQuilletHV", code, QFQuilletHV_class(), "QFQuilletHV", NO, NO, YES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        id w = wrapSV(c.receiver, c.sv);
        EXPECT_EQ(className(w), c.kind);
        // The two nil rows are skipped here; for the NULL row this also keeps SvTYPE from reading
        // through a null pointer.
        if (w) {
            EXPECT_EQ(ort::send<BOOL>(w, ORT_SEL("isSV")), c.isSV);
            EXPECT_EQ(ort::send<BOOL>(w, ORT_SEL("isGV")), c.isGV);
            EXPECT_EQ(ort::send<BOOL>(w, ORT_SEL("isCV")), c.isCV);
            EXPECT_EQ(ort::send<int>(w, ORT_SEL("type")), static_cast<int>(SvTYPE(c.sv)));
        }
        release(w);
    }
    // The glob and the code are missing from this list because the symbol table owns them;
    // gv_fetchpv and get_cv gave the test no count to drop.
    for (SV *sv : {fresh, integer, ref, array, hash}) SvREFCNT_dec(sv);
    EXPECT_EQ(current(), my_perl);
}

// Perl has two false strings, '' and '0', so '0.0' and '00' are true while the number 0.0 is
// false. A reference is true even when its array is empty.
TEST_F(WrapperTest, TruthFollowsPerl) {
    struct Case {
        const char *code;
        BOOL truth;
    };
    const Case cases[] = {
        {"''", NO}, {"'0'", NO}, {"0", NO}, {"0.0", NO}, {"undef", NO}, {"'00'", YES},
        {"'0.0'", YES}, {"'a'", YES}, {"-1", YES}, {"[]", YES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        SV *sv = value(c.code);
        // _initWithSV: wraps what it is given without choosing by kind. varWithSV: answers nil for
        // a scalar that has no value, which would leave the undef row without a wrapper to ask.
        id w = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFQuilletSV_class()), ORT_SEL("alloc")), ORT_SEL("_initWithSV:"), sv);
        EXPECT_EQ(ort::send<BOOL>(w, ORT_SEL("true")), c.truth);
        release(w);
        // Drops the count that value() added; the wrapper's own was dealt with by release().
        SvREFCNT_dec(sv);
    }
    // A wrapper can exist around no value at all: it reads as false and its sValue is NULL.
    id empty = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFQuilletVar_class()), ORT_SEL("alloc")), ORT_SEL("_initWithSV:"),
                             static_cast<SV *>(nullptr));
    EXPECT_EQ(ort::send<BOOL>(empty, ORT_SEL("true")), NO);
    EXPECT_EQ(ort::send<SV *>(empty, ORT_SEL("sValue")), nullptr);
    release(empty);
    // An overloaded truth that dies reads as false, without a death through the caller.
    SV *dies = value("package Dies; use overload 'bool' => sub { die 'no' }; bless {}, 'Dies'");
    id w = wrapSV(QFQuilletVar_class(), dies);
    EXPECT_EQ(ort::send<BOOL>(w, ORT_SEL("true")), NO);
    release(w);
    SvREFCNT_dec(dies);
}

// Reuses one wrapper for every kind of value, so each setter also has to replace what the one
// before it left. The numbers 2.5 and 0.25 are exact in binary, which lets the comparisons be
// exact too.
TEST_F(WrapperTest, ScalarValues) {
    id w = newOf(QFQuilletSV_class());
    ort::send<id>(w, ORT_SEL("setIntValue:"), 42);
    EXPECT_EQ(ort::send<int>(w, ORT_SEL("intValue")), 42);
    ort::send<id>(w, ORT_SEL("setDoubleValue:"), 2.5);
    EXPECT_EQ(ort::send<double>(w, ORT_SEL("doubleValue")), 2.5);
    EXPECT_EQ(std::string(ort::send<const char *>(w, ORT_SEL("stringValue"))), "2.5");
    ort::send<id>(w, ORT_SEL("setFloatValue:"), 0.25f);
    EXPECT_EQ(ort::send<float>(w, ORT_SEL("floatValue")), 0.25f);
    ort::send<id>(w, ORT_SEL("setStringValue:"), "12abc");
    EXPECT_EQ(describe(w), "12abc");
    // A NULL string makes the scalar undefined rather than empty; truth alone could not tell the
    // two apart, hence the SvOK check on the value itself.
    ort::send<id>(w, ORT_SEL("setStringValue:"), static_cast<const char *>(nullptr));
    EXPECT_EQ(ort::send<BOOL>(w, ORT_SEL("true")), NO);
    EXPECT_EQ(SvOK(ort::send<SV *>(w, ORT_SEL("sValue"))), 0u);

    id object = ort::send<id>(ort::send<id>(objc_lookUpClass("NSObject"), ORT_SEL("alloc")), ORT_SEL("init"));
    ort::send<id>(w, ORT_SEL("setIdValue:"), object);
    EXPECT_EQ(ort::send<id>(w, ORT_SEL("idValue")), object);
    ort::send<id>(w, ORT_SEL("setIdValue:"), object);  // the same object again keeps the handle
    EXPECT_EQ(ort::send<id>(w, ORT_SEL("idValue")), object);
    // Balances the alloc above.
    ort::send<void>(object, ORT_SEL("release"));
    release(w);
}

// Follows the counts on two referents while one scalar is pointed at them in turn. Every wrapper
// that referenceValue returns holds a count of its own and is released before counts are compared,
// except where the expected number includes it.
TEST_F(WrapperTest, ReferencesAreReplacedAndFollowed) {
    id w = newOf(QFQuilletSV_class());
    id first = stringWrapper("first");
    id second = stringWrapper("second");
    EXPECT_EQ(ort::send<id>(w, ORT_SEL("referenceValue")), nil);
    ort::send<id>(w, ORT_SEL("setReferenceValue:"), first);
    id referent = ort::send<id>(w, ORT_SEL("referenceValue"));
    EXPECT_EQ(describe(referent), "first");
    release(referent);
    ort::send<id>(w, ORT_SEL("setReferenceValue:"), second);
    referent = ort::send<id>(w, ORT_SEL("referenceValue"));
    EXPECT_EQ(describe(referent), "second");
    release(referent);
    // Replacing the reference gave back its count on the first value, leaving the wrapper's; the
    // second is counted by its wrapper and by the reference in w.
    EXPECT_EQ(ort::send<int>(first, ORT_SEL("refCount")), 1);
    EXPECT_EQ(ort::send<int>(second, ORT_SEL("refCount")), 2);
    // The same referent again: counted before the old reference goes, so it stays alive.
    release(second);
    // After the release above, the reference in w is the value's sole holder. The argument fetches
    // a wrapper for it, making two, and storing the same referent must end at two again; three
    // would mean that the old reference was not dropped.
    ort::send<id>(w, ORT_SEL("setReferenceValue:"), referent = ort::send<id>(w, ORT_SEL("referenceValue")));
    EXPECT_EQ(ort::send<int>(referent, ORT_SEL("refCount")), 2);
    EXPECT_EQ(describe(referent), "second");
    release(referent);
    release(first);
    release(w);
}

// Covers index rules, empty slots, who owns a popped value, and a wrapper whose value is not an
// array. A nil from pop or shift means either an empty array or an empty slot; count tells which.
TEST_F(WrapperTest, ArrayOperations) {
    id av = newOf(QFQuilletAV_class());
    id a = stringWrapper("a");
    EXPECT_EQ(ort::send<int>(av, ORT_SEL("count")), 0);
    EXPECT_EQ(ort::send<id>(av, ORT_SEL("pop")), nil);
    EXPECT_EQ(ort::send<id>(av, ORT_SEL("shift")), nil);
    // Storing at 5 in an empty array extends it to six elements and leaves 0 to 4 as empty slots,
    // which fetch as nil.
    EXPECT_EQ(ort::send<BOOL>(av, ORT_SEL("storeVar:atIndex:"), a, 5), YES);
    EXPECT_EQ(ort::send<int>(av, ORT_SEL("count")), 6);
    for (int i = 0; i < 5; i++) EXPECT_EQ(ort::send<id>(av, ORT_SEL("fetchVarAtIndex:"), i), nil) << i;
    // Fetching does not count from the end: -1 gives nil although element 5 is filled. Storing
    // does, as the table below shows.
    EXPECT_EQ(ort::send<id>(av, ORT_SEL("fetchVarAtIndex:"), -1), nil);
    EXPECT_EQ(ort::send<id>(av, ORT_SEL("fetchVarAtIndex:"), 6), nil);

    struct Store {
        int index;
        BOOL stored;
        int count;
    };
    // With six elements, -1 means 5 and -6 means 0, while -7 would fall before the start and is
    // refused with the count unchanged. Index 6 is one past the end and appends. The rows share
    // one array, so the growing row comes last.
    const Store stores[] = {{-1, YES, 6}, {-6, YES, 6}, {-7, NO, 6}, {-100, NO, 6}, {6, YES, 7}};
    for (const Store &s : stores) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(ort::send<BOOL>(av, ORT_SEL("storeVar:atIndex:"), a, s.index), s.stored);
        EXPECT_EQ(ort::send<int>(av, ORT_SEL("count")), s.count);
    }
    EXPECT_EQ(ort::send<BOOL>(av, ORT_SEL("storeVar:atIndex:"), nil, 0), NO);

    ort::send<id>(av, ORT_SEL("clear"));
    id b = stringWrapper("b");
    ort::send<id>(av, ORT_SEL("push:"), a);
    ort::send<id>(av, ORT_SEL("push:"), nil);
    ort::send<id>(av, ORT_SEL("push:"), b);
    // unshift: takes a number of empty slots, not a value: two go in front, moving "a" from index
    // 0 to 2.
    ort::send<id>(av, ORT_SEL("unshift:"), 2);
    EXPECT_EQ(describe(av), "0: -- NULL --\n1: -- NULL --\n2: a\n3: -- NULL --\n4: b\n");
    id last = ort::send<id>(av, ORT_SEL("pop"));
    EXPECT_EQ(describe(last), "b");
    EXPECT_EQ(ort::send<int>(last, ORT_SEL("refCount")), 1);  // the array's reference, taken over
    release(last);
    EXPECT_EQ(ort::send<id>(av, ORT_SEL("shift")), nil);  // an empty slot
    // Removes the second leading empty slot, so that "a" is next. After it is taken, the empty
    // slot that nil pushed is what remains, hence a count of 1.
    ort::send<id>(av, ORT_SEL("shift"));
    id firstValue = ort::send<id>(av, ORT_SEL("shift"));
    EXPECT_EQ(describe(firstValue), "a");
    release(firstValue);
    EXPECT_EQ(ort::send<int>(av, ORT_SEL("count")), 1);

    // A copy is stored, never the wrapper's value itself.
    ort::send<id>(av, ORT_SEL("clear"));
    ort::send<id>(av, ORT_SEL("push:"), a);
    ort::send<id>(a, ORT_SEL("setStringValue:"), "changed");
    EXPECT_EQ(describe(av), "0: a\n");

    // Not an array: nothing happens, the answers say so.
    id notArray = ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFQuilletAV_class()), ORT_SEL("alloc")),
                                ORT_SEL("_initWithSV:"), ort::send<SV *>(a, ORT_SEL("sValue")));
    // The answer is -1 rather than 0, so a non-array can be told from an empty array.
    EXPECT_EQ(ort::send<int>(notArray, ORT_SEL("count")), -1);
    EXPECT_EQ(ort::send<id>(notArray, ORT_SEL("pop")), nil);
    EXPECT_EQ(ort::send<BOOL>(notArray, ORT_SEL("storeVar:atIndex:"), a, 0), NO);
    EXPECT_EQ(ort::send<const char *>(notArray, ORT_SEL("descr")), nullptr);
    for (id w : {notArray, b, a, av}) release(w);
}

// Replaces STORE in tied classes with one that logs, so the test sees whether a store went through
// the tie and with which index or key.
TEST_F(WrapperTest, TiedAggregatesStoreThroughTheirMethods) {
    // The assignment of (1, 2, 3) goes through STORE as well, so the log is emptied afterwards and
    // holds just the stores made by the wrapper.
    release(evalIn(interp,
                   "package Logged; require Tie::Array; our @ISA = ('Tie::StdArray'); our @log;"
                   "sub STORE { push @log, \"$_[1]=$_[2]\"; $_[0][$_[1]] = $_[2] }"
                   "package main; tie @main::tied, 'Logged'; @main::tied = (1, 2, 3); @Logged::log = (); 1"));
    id tied = ort::send<id>(interp, ORT_SEL("getVar:"), "@tied");
    id x = stringWrapper("x");
    // With three elements, -1 reaches STORE already turned into 2, giving the log entry "2=x".
    // Index -4 lies before the start and is refused without a STORE call, so the log keeps that
    // single entry.
    EXPECT_EQ(ort::send<BOOL>(tied, ORT_SEL("storeVar:atIndex:"), x, -1), YES);
    EXPECT_EQ(ort::send<BOOL>(tied, ORT_SEL("storeVar:atIndex:"), x, -4), NO);
    EXPECT_EQ(perlText(interp, "join ',', @Logged::log"), "2=x");
    EXPECT_EQ(perlText(interp, "join ',', @main::tied"), "1,2,x");
    id element = ort::send<id>(tied, ORT_SEL("fetchVarAtIndex:"), 2);
    EXPECT_EQ(describe(element), "x");
    release(element);
    // A tie method that dies answers NO and leaves the caller running.
    release(evalIn(interp, "no warnings 'redefine'; sub Logged::STORE { die 'refused' } 1"));
    EXPECT_EQ(ort::send<BOOL>(tied, ORT_SEL("storeVar:atIndex:"), x, 0), NO);
    release(tied);

    release(evalIn(interp,
                   "package LoggedHash; require Tie::Hash; our @ISA = ('Tie::StdHash'); our @log;"
                   "sub STORE { push @log, \"$_[1]=$_[2]\"; $_[0]{$_[1]} = $_[2] }"
                   "package main; tie %main::tiedHash, 'LoggedHash'; 1"));
    id hash = ort::send<id>(interp, ORT_SEL("getVar:"), "%tiedHash");
    EXPECT_EQ(ort::send<BOOL>(hash, ORT_SEL("storeVar:key:"), x, "k"), YES);
    EXPECT_EQ(perlText(interp, "join ',', @LoggedHash::log"), "k=x");
    id fetched = ort::send<id>(hash, ORT_SEL("fetchKey:"), "k");
    EXPECT_EQ(describe(fetched), "x");
    release(fetched);
    // On a tied hash the iteration and the description get keys and values through the tie's
    // methods, so both must show what STORE put there.
    ort::send<id>(hash, ORT_SEL("iterInit"));
    EXPECT_EQ(ort::send<BOOL>(hash, ORT_SEL("iterNext")), YES);
    EXPECT_EQ(std::string(ort::send<const char *>(hash, ORT_SEL("iterKey"))), "k");
    id value = ort::send<id>(hash, ORT_SEL("iterValue"));
    EXPECT_EQ(describe(value), "x");
    release(value);
    EXPECT_EQ(describe(hash), "k: x\n");
    release(hash);
    release(x);
}

// Checks stores and fetches, then the cursor: iterInit puts it before the first entry, iterNext
// moves it and answers NO at the end, and iterKey and iterValue give NULL and nil whenever it is
// on no entry.
TEST_F(WrapperTest, HashOperationsAndTheIterationCursor) {
    id hv = newOf(QFQuilletHV_class());
    id one = stringWrapper("1");
    EXPECT_EQ(ort::send<BOOL>(hv, ORT_SEL("storeVar:key:"), one, "a"), YES);
    // A nil value or a NULL key is refused with NO and adds nothing, which is why the iteration
    // below finds one entry.
    EXPECT_EQ(ort::send<BOOL>(hv, ORT_SEL("storeVar:key:"), nil, "b"), NO);
    EXPECT_EQ(ort::send<BOOL>(hv, ORT_SEL("storeVar:key:"), one, static_cast<const char *>(nullptr)), NO);
    id fetched = ort::send<id>(hv, ORT_SEL("fetchKey:"), "a");
    EXPECT_EQ(describe(fetched), "1");
    EXPECT_EQ(ort::send<int>(fetched, ORT_SEL("refCount")), 2);  // shared with the hash
    release(fetched);
    EXPECT_EQ(ort::send<id>(hv, ORT_SEL("fetchKey:"), "missing"), nil);

    ort::send<id>(hv, ORT_SEL("iterInit"));
    EXPECT_EQ(ort::send<const char *>(hv, ORT_SEL("iterKey")), nullptr);
    EXPECT_EQ(ort::send<BOOL>(hv, ORT_SEL("iterNext")), YES);
    EXPECT_EQ(std::string(ort::send<const char *>(hv, ORT_SEL("iterKey"))), "a");
    id value = ort::send<id>(hv, ORT_SEL("iterValue"));
    EXPECT_EQ(describe(value), "1");
    release(value);
    EXPECT_EQ(ort::send<BOOL>(hv, ORT_SEL("iterNext")), NO);
    EXPECT_EQ(ort::send<const char *>(hv, ORT_SEL("iterKey")), nullptr);
    EXPECT_EQ(ort::send<id>(hv, ORT_SEL("iterValue")), nil);

    // A clear forgets the entry the cursor was on.
    ort::send<id>(hv, ORT_SEL("iterInit"));
    ort::send<BOOL>(hv, ORT_SEL("iterNext"));
    ort::send<id>(hv, ORT_SEL("clear"));
    EXPECT_EQ(ort::send<const char *>(hv, ORT_SEL("iterKey")), nullptr);
    EXPECT_EQ(ort::send<id>(hv, ORT_SEL("iterValue")), nil);
    // So does Perl code that restarts the hash's iteration.
    ort::send<BOOL>(hv, ORT_SEL("storeVar:key:"), one, "a");
    ort::send<id>(hv, ORT_SEL("iterInit"));
    ort::send<BOOL>(hv, ORT_SEL("iterNext"));
    // Resets the iterator kept in the hash itself, behind the wrapper's back; the wrapper must
    // notice and not answer with the entry it had reached.
    hv_iterinit(reinterpret_cast<HV *>(ort::send<SV *>(hv, ORT_SEL("sValue"))));
    EXPECT_EQ(ort::send<const char *>(hv, ORT_SEL("iterKey")), nullptr);
    release(one);
    release(hv);
}

// Compares descr and shortDescr: on the same wrappers. The limit is the number of entries printed
// before "..." replaces the rest: 2 of 3 prints two lines and the dots. An empty hash with limit 0
// has nothing to leave out and gives an empty text.
TEST_F(WrapperTest, Descriptions) {
    id av = newOf(QFQuilletAV_class());
    id one = stringWrapper("1");
    id a = stringWrapper("a");
    ort::send<id>(av, ORT_SEL("push:"), one);
    ort::send<id>(av, ORT_SEL("push:"), nil);
    ort::send<id>(av, ORT_SEL("push:"), a);
    struct Case {
        const char *what;
        id wrapper;
        int limit;  // -1: descr
        const char *text;
    };
    id hv = newOf(QFQuilletHV_class());
    id emptyHv = newOf(QFQuilletHV_class());
    ort::send<BOOL>(hv, ORT_SEL("storeVar:key:"), one, "a");
    id undefSV = newOf(QFQuilletSV_class());
    id withUndef = newOf(QFQuilletAV_class());
    ort::send<id>(withUndef, ORT_SEL("push:"), undefSV);  // an undefined value, not an empty slot
    const Case cases[] = {
        {"array", av, -1, "0: 1\n1: -- NULL --\n2: a\n"},
        {"array, 2", av, 2, "0: 1\n1: -- NULL --\n...\n"},
        {"array, 0", av, 0, "...\n"},
        {"array with undef", withUndef, -1, "0: \n"},
        {"hash", hv, -1, "a: 1\n"},
        {"hash, 0", hv, 0, "...\n"},
        {"empty hash, 0", emptyHv, 0, ""},
        {"scalar", one, -1, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const char *text = c.limit < 0 ? ort::send<const char *>(c.wrapper, ORT_SEL("descr"))
                                       : ort::send<const char *>(c.wrapper, ORT_SEL("shortDescr:"), c.limit);
        // Stops before the std::string below, which must not be built from a null pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.text);
    }
    // Aggregates and code read in the form a reference to them prints.
    EXPECT_EQ(describe(wrapSV(QFQuilletVar_class(), reinterpret_cast<SV *>(get_cv("Quillet::EVAL", 0)))).rfind("CODE(0x", 0), 0u);
    for (id w : {withUndef, undefSV, emptyHv, hv, a, one, av}) release(w);
}

// Releasing the last wrapper does not destroy the value at once: its remaining count passes to
// Perl's temporaries, so a raw pointer taken earlier can be used until they are freed.
TEST_F(WrapperTest, FreeOfTheLastReferenceLeavesTheValueToTheNextReleaseOfTemporaries) {
    // Opens a scope for temporaries, so that the FREETMPS below frees what was made mortal inside
    // this test and not earlier ones.
    ENTER;
    SAVETMPS;
    id w = newOf(QFQuilletSV_class());
    SV *sv = ort::send<SV *>(w, ORT_SEL("sValue"));
    EXPECT_EQ(ort::send<int>(w, ORT_SEL("refCount")), 1);
    EXPECT_EQ(ort::send<BOOL>(w, ORT_SEL("isMortal")), NO);
    release(w);
    // The count is still 1 but now belongs to the temporaries stack; the write that follows is
    // valid for that reason. After FREETMPS sv must not be touched.
    EXPECT_TRUE(SvTEMP(sv));
    EXPECT_EQ(SvREFCNT(sv), 1u);
    sv_setpvs(sv, "still usable");
    FREETMPS;
    LEAVE;
}

// A wrapper works in the interpreter of its value whichever is current, free included.
TEST_F(WrapperTest, WrappersSwitchToTheirInterpreter) {
    InterpHolder other(newInterp());
    ASSERT_NE(other.get(), nil);
    // Makes the fixture's interpreter current again after the other one was created, so that both
    // wrappers below get their values in it.
    PERL_SET_CONTEXT(my_perl);
    id av = newOf(QFQuilletAV_class());
    id x = stringWrapper("x");
    // Tries a different interpreter and none at all. The cast is needed because a braced list in a
    // range-for must have elements of one type, and a bare nullptr has its own.
    for (PerlInterpreter *elsewhere : {perlOf(other.get()), static_cast<PerlInterpreter *>(nullptr)}) {
        PERL_SET_CONTEXT(elsewhere);
        ort::send<id>(av, ORT_SEL("push:"), x);
        id popped = ort::send<id>(av, ORT_SEL("pop"));
        EXPECT_EQ(describe(popped), "x");
        release(popped);
        // Each send has to put back what was current before it, even when that was no interpreter.
        EXPECT_EQ(current(), elsewhere);
    }
    // Now the frees: they happen while the other interpreter is current, and must leave it
    // current.
    PERL_SET_CONTEXT(perlOf(other.get()));
    release(x);
    release(av);
    EXPECT_EQ(current(), perlOf(other.get()));
    // The holder frees the other interpreter when this body ends, so the current one is switched
    // back first.
    PERL_SET_CONTEXT(my_perl);
}

}  // namespace
