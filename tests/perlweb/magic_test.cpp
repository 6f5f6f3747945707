// Tied object storage: retain counts through stores, replacements, deletes and destruction;
// the owner under "selfObject"; the methods' argument checks; iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "web_support.h"

namespace {

using vantle::test::WebInterpreter;

// One step of a count script: Perl code to run, then the counts expected of both objects. The
// steps of a list share one interpreter and its variables, so the numbers of a row include what
// earlier rows left stored, and moving or removing a row changes those after it.
struct CountStep {
    const char *code;
    NSUInteger a, b;  // retain counts of $A and $B after the step, once the pool drained
};

// Keeps one retain of its own on each object, so an expected 1 means that the storage holds
// nothing and 3 means that it holds two retains. Every expected number in the tables below is that
// 1 plus the retains taken by the storage under test.
class MagicCounts : public ::testing::Test {
protected:
    void SetUp() override {
        // The Perl handles must not add a retain either: the first step of TiedHash expects 1 and
        // 1 with both handles already set.
        a_ = ns::make(NSObject_class());
        b_ = ns::make(NSObject_class());
        perl_.setHandle("A", a_);
        perl_.setHandle("B", b_);
    }
    // Replaced and deleted objects are autoreleased, so their counts drop only when the pool
    // drains; that is why the drain stands between the step and the checks. A failed ASSERT
    // returns from this helper, so the steps after it, whose counts build on it, do not run.
    void run(const std::vector<CountStep> &steps) {
        for (const CountStep &step : steps) {
            // The appended 1 is the answer of a step that ran to its end. A step that dies answers
            // a text starting with "died: " instead, which is how the checks written as die inside
            // the steps are noticed.
            ASSERT_EQ(perl_.eval(std::string(step.code) + "; 1"), "1") << step.code;
            pool_.drain();
            EXPECT_EQ(ns::retainCount(a_), step.a) << step.code;
            EXPECT_EQ(ns::retainCount(b_), step.b) << step.code;
        }
    }
    WebInterpreter perl_;
    ns::Pool pool_;
    ns::Ref a_, b_;
};

// Counts go by key, not by object: $A under both y and z gives 1 + 2 = 3. Storing $B over the
// class name under s takes one retain and gives none back, as the string had none. The final untie
// returns two retains of $A and one of $B.
TEST_F(MagicCounts, TiedHash) {
    run({
        {"tie %main::h, 'Vantle::Magic'", 1, 1},
        {"$main::h{x} = $main::A", 2, 1},
        {"$main::h{x} = $main::A", 2, 1},           // the same object again: still one retain
        {"$main::h{x} = $main::B", 1, 2},           // replaced: the first autoreleased
        {"delete $main::h{x}", 1, 1},
        {"$main::h{y} = $main::A; $main::h{z} = $main::A", 3, 1},  // two keys, two retains
        {"$main::h{s} = 'NSObject'; $main::h{t} = 'Object'", 3, 1},  // class names are strings
        {"$main::h{s} = $main::B", 3, 2},
        {"my $copy = $main::h{y}; $copy = undef", 3, 2},             // a read takes nothing
        {"untie %main::h", 1, 1},                                    // destroyed: all autoreleased
    });
}

// Assigning a list to a tied hash clears it first and then stores the new pairs. $A is in the old
// and the new contents, so it loses one retain and gains one, staying at 2, while $B falls to 1. A
// CLEAR that forgot to release would show 3 for $A.
TEST_F(MagicCounts, ClearKeepsCountsBalanced) {
    run({
        {"tie %main::h, 'Vantle::Magic'; $main::h{x} = $main::A; $main::h{y} = $main::B", 2, 2},
        {"%main::h = (k => $main::A)", 2, 1},  // CLEAR, then one store
        {"%main::h = ()", 1, 1},
        {"untie %main::h", 1, 1},
    });
}

// The store at index 5 leaves a gap at 2 to 4 that holds nothing, so $B counts 1 + 2 = 3 for
// indexes 1 and 5. Shortening the array to a last index of 1 drops only index 5. The list
// assignment then releases $A and $B and stores $B again, giving 1 and 2.
TEST_F(MagicCounts, TiedArray) {
    run({
        {"tie @main::a, 'Vantle::Magic'; $main::a[0] = $main::A; $main::a[1] = $main::A", 3, 1},
        {"$main::a[1] = $main::B", 2, 2},
        {"$main::a[5] = $main::B", 2, 3},
        {"$#main::a = 1", 2, 2},  // STORESIZE: the elements cut off are autoreleased
        {"@main::a = ($main::B)", 1, 2},  // CLEAR, then one store
        {"untie @main::a", 1, 1},
    });
}

// A tied scalar has a single slot, so every store is a replacement. The class name in the third
// step must give back the retain of $B without taking one, and the store after it must not release
// anything for the string.
TEST_F(MagicCounts, TiedScalar) {
    run({
        {"tie $main::s, 'Vantle::Magic'; $main::s = $main::A", 2, 1},
        {"$main::s = $main::B", 1, 2},
        {"$main::s = 'Object'", 1, 1},
        {"$main::s = $main::A", 2, 1},
        {"untie $main::s", 1, 1},
    });
}

// The containers are lexicals, gone when their scope ends, so nothing unties them explicitly. In
// both steps the storage holds $A twice and $B once, that is counts of 3 and 2, and only the
// freeing of the container can bring them back to 1 and 1.
TEST_F(MagicCounts, FreeingTheContainerReleasesWhatItHolds) {
    run({
        {"my %h; tie %h, 'Vantle::Magic'; $h{x} = $main::A; $h{y} = $main::A; $h{z} = $main::B", 1, 1},
        {"{ my @a; tie @a, 'Vantle::Magic'; @a = ($main::A, $main::B, $main::A) }", 1, 1},
    });
}

// An explicit DESTROY (once or twice, the tie living on) releases what the storage held once,
// and empties it; the storage cannot be written around the counts through `tied`.
TEST_F(MagicCounts, DestroyReleasesOnceAndTheStorageIsPrivate) {
    // The steps of the form eval { ...; 1 } and die turn a successful write into a failure; a
    // refused write makes the eval false and the counts must stay at 2 and 1. The assignment of 5
    // has no eval, so it may run, but the next step must still find $A under x. In the last rows
    // untie frees a tie that was already emptied by DESTROY, which must release nothing more.
    run({
        {"tie %main::h, 'Vantle::Magic'; $main::h{x} = $main::A; $main::h{y} = $main::B", 2, 2},
        {"(tied %main::h)->DESTROY", 1, 1},
        {"(tied %main::h)->DESTROY", 1, 1},
        {"die 'emptied' if %main::h; $main::h{x} = $main::A", 2, 1},
        {"eval { (tied %main::h)->{y} = $main::B; 1 } and die 'the storage was written'", 2, 1},
        {"eval { delete ${ tied %main::h }{x}; 1 } and die 'the storage was written'", 2, 1},
        {"${ tied %main::h } = 5", 2, 1},
        {"die 'lost' unless $main::h{x} == $main::A; untie %main::h", 1, 1},
        {"tie @main::a, 'Vantle::Magic'; @main::a = ($main::A, $main::B); (tied @main::a)->DESTROY", 1, 1},
        {"(tied @main::a)->DESTROY; untie @main::a", 1, 1},
        {"tie $main::s, 'Vantle::Magic'; $main::s = $main::A; (tied $main::s)->DESTROY", 1, 1},
        {"(tied $main::s)->DESTROY; untie $main::s", 1, 1},
    });
}

// Builds a tied Perl object, stores its owner through the C function, then tries to read, replace,
// delete and clear that entry from Perl. The inner block bounds the life of the object, so the
// counts after it are taken once the object and its storage are gone.
TEST(MagicOwner, SelfObjectIsNeverReleasedNorReplaced) {
    WebInterpreter perl;
    ns::Pool pool;
    ns::Ref owner = ns::make(NSObject_class());
    ns::Ref held = ns::make(NSObject_class());
    perl.setHandle("A", held);
    {
        ns::Ref object = vantle::test::newPerlObject("Component", true);
        // In a Perl built for several interpreters, the macros used below, such as newSV and
        // get_sv, refer to a variable of exactly this name. It must stay in scope even where no
        // line mentions it.
        PerlInterpreter *my_perl = perl.perl();
        SV *hash = SvRV(vantle::test::valueOf(object));
        SV *tie = Vantle_GetMagic(hash, VANTLE_MAGIC_HASH);
        ASSERT_NE(tie, nullptr);
        SV *ownerHandle = newSV(0);
        Quillet_SVSetObject(ownerHandle, owner, nullptr);
        // The length 10 counts the letters of selfObject without the closing zero. The last
        // argument decides whether the store takes a retain: 0 here, 1 in the refused call below.
        // The function answers the tie on success and null on refusal.
        ASSERT_EQ(Vantle_Magic_store(tie, "selfObject", 10, ownerHandle, 0), tie);  // the owner: no retain
        // A retaining store over the owner is refused.
        SV *other = newSV(0);
        Quillet_SVSetObject(other, held, nullptr);
        EXPECT_EQ(Vantle_Magic_store(tie, "selfObject", 10, other, 1), nullptr);
        sv_setsv(get_sv("main::c", GV_ADD), vantle::test::valueOf(object));

        struct Case {
            const char *code, *expected;
        };
        // The cases run in order on the same $main::c. The owner's entry is hidden from exists but
        // shows in a fetch and in keys, and it survives the clearing that removes k. The second
        // case also shows that the refused store left nothing behind, since the value is not $A.
        const Case cases[] = {
            {"exists $main::c->{selfObject} ? 'yes' : 'no'", "no"},
            {"$main::c->{selfObject} == $main::A ? 'held' : ref $main::c->{selfObject}", "Quillet::Object"},
            {"$main::c->{k} = $main::A; join ',', sort keys %$main::c", "k,selfObject"},
            {"eval { $main::c->{selfObject} = $main::A; 1 } ? 'stored' : $@",
             "Modification of a read-only value attempted at (eval 13) line 1.\n"},
            {"eval { delete $main::c->{selfObject}; 1 } ? 'deleted' : $@ =~ /^Modification of a read-only value attempted at/ ? 'refused' : $@",
             "refused"},
            {"%$main::c = (); join ',', keys %$main::c", "selfObject"},
        };
        for (const Case &c : cases) {
            std::string got = perl.eval(c.code);
            // For the read-only case only the start of the message is compared, because the number
            // in "(eval 13)" depends on how many evals ran before. Searching with rfind at
            // position 0 is a test for a prefix: it gives 0 on a match and npos otherwise.
            if (std::string(c.expected).rfind("Modification", 0) == 0)
                EXPECT_EQ(got.rfind("Modification of a read-only value attempted at", 0), 0u) << c.code << ": " << got;
            else
                EXPECT_EQ(got, c.expected) << c.code;
        }
        // The object side's key list leaves the owner out.
        EXPECT_EQ(vantle::test::show(ort::send<id>(object.get(), ORT_SEL("allIVars"))), "()");
        // Perl's own reference has to go before the block ends, or $main::c would keep the hash
        // and its tie alive past the final counts.
        EXPECT_EQ(perl.eval("$main::c = undef; 1"), "1");
        pool.drain();
        EXPECT_EQ(ns::retainCount(owner), 1u);
    }
    pool.drain();  // the Perl object, its tie and its storage are gone: the owner is untouched
    EXPECT_EQ(ns::retainCount(owner), 1u);
    EXPECT_EQ(ns::retainCount(held), 1u);
}

TEST(MagicMethods, ArgumentChecksAndUsageTexts) {
    WebInterpreter perl;
    struct Case {
        const char *code, *usage;
    };
    // The methods are called as plain functions so that any argument list reaches them. The rows
    // cover a wrong number of arguments, a first argument that is no tie, and a tie of another
    // kind, such as POP on a hash tie. A hash or array merely blessed into Vantle::Magic is
    // refused too: the package name does not make a tie.
    const Case cases[] = {
        {"Vantle::Magic::TIEHASH()", "Usage: Vantle::Magic::TIEHASH(x)"},
        {"Vantle::Magic::TIEARRAY(1, 2)", "Usage: Vantle::Magic::TIEARRAY(x)"},
        {"Vantle::Magic::TIESCALAR()", "Usage: Vantle::Magic::TIESCALAR(x)"},
        {"Vantle::Magic::FETCH(1, 'k')", "Usage: Vantle::Magic::FETCH(x[,elem])"},
        {"Vantle::Magic::FETCH()", "Usage: Vantle::Magic::FETCH(x[,elem])"},
        {"Vantle::Magic::FETCH(bless({}, 'Vantle::Magic'), 'k')", "Usage: Vantle::Magic::FETCH(x[,elem])"},
        {"Vantle::Magic::FETCH(Vantle::Magic->TIEHASH)", "Usage: Vantle::Magic::FETCH(x[,elem])"},
        {"Vantle::Magic::STORE(Vantle::Magic->TIEHASH)", "Usege: Vantle::Magic::STORE(x[,elem],value)"},
        {"Vantle::Magic::STORE(\\my %h, 'k', 1)", "Usege: Vantle::Magic::STORE(x[,elem],value)"},
        {"Vantle::Magic::EXISTS(Vantle::Magic->TIEHASH)", "Usege: Vantle::Magic::EXISTS(x,elem)"},
        {"Vantle::Magic::DELETE(1, 2)", "Usege: Vantle::Magic::DELETE(x,elem)"},
        {"Vantle::Magic::FIRSTKEY()", "Usege: Vantle::Magic::FIRSTKEY(x)"},
        {"Vantle::Magic::NEXTKEY(Vantle::Magic->TIEHASH)", "Usege: Vantle::Magic::NEXTKEY(x,elem)"},
        {"Vantle::Magic::DESTROY()", "Usage: Vantle::Magic::DESTROY(x)"},
        {"Vantle::Magic::CLEAR(7)", "Usage: Vantle::Magic::CLEAR(x)"},
        {"Vantle::Magic::FETCHSIZE(Vantle::Magic->TIEHASH)", "Usage: Vantle::Magic::FETCHSIZE(x)"},
        {"Vantle::Magic::PUSH()", "Usage: Vantle::Magic::PUSH(x,...)"},
        {"Vantle::Magic::PUSH(bless([], 'Vantle::Magic'), 1)", "Usage: Vantle::Magic::PUSH(x,...)"},
        {"Vantle::Magic::POP(Vantle::Magic->TIEHASH)", "Usage: Vantle::Magic::POP(x)"},
        {"Vantle::Magic::SHIFT(Vantle::Magic->TIEARRAY, 1)", "Usage: Vantle::Magic::SHIFT(x)"},
        {"Vantle::Magic::UNSHIFT(Vantle::Magic->TIESCALAR, 1)", "Usage: Vantle::Magic::UNSHIFT(x,...)"},
        {"Vantle::Magic::SPLICE(Vantle::Magic->TIEHASH, 0, 1)", "Usage: Vantle::Magic::SPLICE(x[,offset[,length[,list]]])"},
        {"Vantle::Magic::SCALAR(Vantle::Magic->TIEARRAY)", "Usage: Vantle::Magic::SCALAR(x)"},
    };
    for (const Case &c : cases) {
        // The texts end without a newline: Perl adds the script position.
        std::string got = perl.eval(c.code);
        // The compared part stops before the eval number, which differs from case to case. The
        // text in front of it is compared letter for letter, spelling included.
        std::string expected = std::string("died: ") + c.usage + " at (eval ";
        EXPECT_EQ(got.substr(0, expected.size()), expected) << c.code;
    }
    // DESTROY of anything but a tie object of the runtime does nothing.
    ns::Pool pool;
    // The hash in the next eval is blessed by hand and no retain was taken for its x. A DESTROY
    // that released x would give back the retain belonging to this variable, so the count must
    // still be 1. Perl calls DESTROY once more itself when it frees that hash.
    ns::Ref object = ns::make(NSObject_class());
    perl.setHandle("A", object);
    EXPECT_EQ(perl.eval("Vantle::Magic::DESTROY(bless { x => $main::A }, 'Vantle::Magic'); Vantle::Magic::DESTROY(1); 'ok'"),
              "ok");
    pool.drain();
    EXPECT_EQ(ns::retainCount(object), 1u);
}

TEST(MagicIteration, ArraysAndInterleavedHashes) {
    WebInterpreter perl;
    struct Case {
        const char *code, *expected;
    };
    // In the first case the loop feeds the last key back to NEXTKEY until it gets undef, shown as
    // u. The two interleaved each loops have ten keys apiece, and a position shared between the
    // ties would lose or repeat some; the keys are sorted because the order of a hash is not
    // fixed.
    const Case cases[] = {
        // FIRSTKEY / NEXTKEY of arrays: 0, 1, 2, then undef; an empty one undef at once.
        {"tie my @a, 'Vantle::Magic'; @a = (5, 6, 7); my $t = tied @a; my @k = ($t->FIRSTKEY);"
         "push @k, $t->NEXTKEY($k[-1]) while defined $k[-1]; join ',', map { $_ // 'u' } @k",
         "0,1,2,u"},
        {"tie my @a, 'Vantle::Magic'; defined((tied @a)->FIRSTKEY) ? 'defined' : 'u'", "u"},
        {"tie my @a, 'Vantle::Magic'; @a = (1, 2, 3); join ',', scalar(@a), $#a, $a[-1], (map { $_ * 2 } @a)", "3,2,3,2,4,6"},
        // Two each loops over two tied hashes, step by step, still see every key of each.
        {"tie my %x, 'Vantle::Magic'; tie my %y, 'Vantle::Magic'; @x{'a'..'j'} = 1..10; @y{'k'..'t'} = 1..10;"
         "my (@x, @y); while (1) { my ($p) = each %x; my ($q) = each %y; last unless defined $p || defined $q;"
         "push @x, $p if defined $p; push @y, $q if defined $q } join('', sort @x) . ' ' . join('', sort @y)",
         "abcdefghij klmnopqrst"},
        {"tie my %h, 'Vantle::Magic'; %h = (a => 1, b => 2); join ',', map { \"$_=$h{$_}\" } sort keys %h", "a=1,b=2"},
        {"tie my %h, 'Vantle::Magic'; $h{a} = 1; join ',', (exists $h{a} ? 1 : 0), (exists $h{b} ? 1 : 0), scalar(%h) ? 't' : 'f'",
         "1,0,t"},
    };
    for (const Case &c : cases) EXPECT_EQ(perl.eval(c.code), c.expected) << c.code;
}

// Takes one key with each, lists all eight from the object side, then finishes the loop. A listing
// that moved the hash's own iterator would make the loop start over or stop early, so some letter
// would be doubled or absent in the joined string.
TEST(MagicIteration, ObjectSideKeyListLeavesPerlsIteratorAlone) {
    WebInterpreter perl;
    ns::Pool pool;
    ns::Ref object = vantle::test::newPerlObject("Keys", true);
    PerlInterpreter *my_perl = perl.perl();
    sv_setsv(get_sv("main::o", GV_ADD), vantle::test::valueOf(object));
    ASSERT_EQ(perl.eval("@{$main::o}{'a'..'h'} = 1..8; our @seen; my ($k) = each %$main::o; push @seen, $k; 1"), "1");
    // Between two steps of Perl's each loop, the object side lists the keys.
    id keys = ort::send<id>(object.get(), ORT_SEL("allIVars"));
    EXPECT_EQ(ns::count(keys), 8u);
    EXPECT_EQ(perl.eval("while (my ($k) = each %$main::o) { push @seen, $k } join '', sort @seen"), "abcdefgh");
}

TEST(MagicMake, TyingABlessedHashKeepsItsPackageAndContents) {
    WebInterpreter perl;
    ns::Pool pool;
    PerlInterpreter *my_perl = perl.perl();
    SV *ref = perl.value("package Kept; sub name { $_[0]{name} } package main; bless { name => 'kept' }, 'Kept'");
    // A copy of the reference is handed to the initializer and dropped right after it. The checks
    // below work on the hash through the object, so the object must hold a reference of its own.
    SV *reference = newSVsv(ref);
    ns::Ref object = ns::adopt(ort::send<id>(ort::send<id>(reinterpret_cast<id>(QFPerlObject_class()), ORT_SEL("alloc")),
                                             ORT_SEL("initForRVHV:magic:"), static_cast<void *>(reference), char(1)));
    SvREFCNT_dec(reference);
    SV *hash = SvRV(vantle::test::valueOf(object));
    EXPECT_TRUE(Vantle_IsMagic(hash, VANTLE_MAGIC_HASH));
    EXPECT_EQ(Vantle_MakeMagic(hash, VANTLE_MAGIC_HASH), hash);  // tied once only
    sv_setsv(get_sv("main::k", GV_ADD), vantle::test::valueOf(object));
    // The empty list assignment puts keys in list context and scalar counts the result. The count
    // of 1 shows that tying kept the one entry and added no visible key.
    EXPECT_EQ(perl.eval("join ',', ref $main::k, $main::k->name, $main::k->{name}, scalar(() = keys %$main::k)"),
              "Kept,kept,kept,1");
}

}  // namespace
