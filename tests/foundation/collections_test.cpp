// Numbers, arrays, dictionaries, sets and enumerators.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/BridgeSupport.h"
#include "foundation/Foundation.h"

namespace {

using std::string;

// The fixture keeps one autorelease pool open around each test body, so the objects that helpers
// such as ns::str and ns::num return stay usable until the test ends. Objects from new, copy and
// mutableCopy belong to the caller, and the tests release or autorelease those themselves.
class Collections : public ::testing::Test {
protected:
    ns::Pool pool;
};

// Sends a message without arguments whose selector is given as text, so that one loop can ask a
// number for several readings. The caller names the return type, because the selector text cannot
// supply it.
template <class T>
T get(id obj, const char *sel) {
    return ort::send<T>(obj, sel_registerName(sel));
}

TEST_F(Collections, NumbersKeepTheirValueInEveryType) {
    struct Case {
        id number;
        const char *type;
        long long ll;
        unsigned long long ull;
        double d;
        BOOL b;
        const char *text;
    };
    // Each row holds one number and what every accessor must answer for it. Integers convert as a
    // C cast does: -5 read as unsigned long long is 18446744073709551611, and ULLONG_MAX read as
    // long long is -1. Fractions are cut toward zero, yet -0.1 is still YES as a BOOL, so the
    // truth value comes from the number itself and not from its integer part. A number made from a
    // bool reports the type "c" and prints as 1.
    const std::vector<Case> cases = {
        {ns::num(static_cast<char>(-5)), "c", -5, static_cast<unsigned long long>(-5LL), -5.0, YES, "-5"},
        {ns::num(static_cast<unsigned char>(255)), "C", 255, 255, 255.0, YES, "255"},
        {ns::num(static_cast<short>(-300)), "s", -300, static_cast<unsigned long long>(-300LL), -300.0, YES, "-300"},
        {ns::num(static_cast<unsigned short>(65535)), "S", 65535, 65535, 65535.0, YES, "65535"},
        {ns::num(INT_MIN), "i", INT_MIN, static_cast<unsigned long long>(static_cast<long long>(INT_MIN)), INT_MIN, YES, "-2147483648"},
        {ns::num(4000000000u), "I", 4000000000LL, 4000000000ULL, 4e9, YES, "4000000000"},
        {ns::num(LLONG_MAX), "q", LLONG_MAX, static_cast<unsigned long long>(LLONG_MAX), 9.2233720368547758e18, YES, "9223372036854775807"},
        {ns::num(ULLONG_MAX), "Q", -1, ULLONG_MAX, 1.8446744073709552e19, YES, "18446744073709551615"},
        {ns::num(2.5f), "f", 2, 2, 2.5, YES, "2.5"},
        {ns::num(-0.1), "d", 0, 0, -0.1, YES, "-0.1"},
        {ns::num(0.0), "d", 0, 0, 0.0, NO, "0"},
        {ns::numBool(true), "c", 1, 1, 1.0, YES, "1"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(get<const char *>(c.number, "objCType"), c.type) << c.text;
        EXPECT_EQ(get<long long>(c.number, "longLongValue"), c.ll) << c.text;
        // The unsigned reading is compared for integer types only; in the rows of type f and d the
        // ull column just fills the struct.
        if (c.type[0] != 'f' && c.type[0] != 'd') {
            EXPECT_EQ(get<unsigned long long>(c.number, "unsignedLongLongValue"), c.ull) << c.text;
        }
        // The comparison tolerates a few units in the last place. LLONG_MAX has no exact double:
        // it reads as 2 to the power 63, one more than the integer.
        EXPECT_DOUBLE_EQ(get<double>(c.number, "doubleValue"), c.d) << c.text;
        EXPECT_EQ(get<BOOL>(c.number, "boolValue"), c.b) << c.text;
        EXPECT_EQ(ns::string(c.number), c.text);
    }
}

// C++ leaves the conversion of an out-of-range double to an integer undefined, so the accessors
// must limit the value first. The limit is that of the type asked for: 300.5 is 300 as an int but
// 255 as an unsigned char, not the 44 that wrapping would give. -3.9 becomes -3 as an int and 0 as
// an unsigned char, and NaN becomes 0 everywhere.
TEST_F(Collections, FloatingNumbersOutOfAnIntegerRangeAreHeldToIt) {
    struct Case {
        double value;
        int i;
        long long ll;
        unsigned char uc;
    };
    const std::vector<Case> cases = {
        {1e20, INT_MAX, LLONG_MAX, 255},
        {-1e20, INT_MIN, LLONG_MIN, 0},
        {-3.9, -3, -3, 0},
        {300.5, 300, 300, 255},
        {std::nan(""), 0, 0, 0},
    };
    for (const Case &c : cases) {
        id n = ns::num(c.value);
        EXPECT_EQ(get<int>(n, "intValue"), c.i) << c.value;
        EXPECT_EQ(get<long long>(n, "longLongValue"), c.ll) << c.value;
        EXPECT_EQ(get<unsigned char>(n, "unsignedCharValue"), c.uc) << c.value;
    }
}

// The rows are pairs that a plain C conversion would get wrong. Taken as unsigned, -1 and
// ULLONG_MAX are the same number; taken as signed, ULLONG_MAX would fall below LLONG_MAX; and the
// unsigned char 200 and the char -56 share one bit pattern. The order must follow the mathematical
// values.
TEST_F(Collections, NumbersCompareByValueAcrossTypes) {
    struct Case {
        id a, b;
        int order;
    };
    const std::vector<Case> cases = {
        {ns::num(1), ns::num(1.0), 0},
        {ns::num(1), ns::num(2LL), -1},
        {ns::num(-1), ns::num(ULLONG_MAX), -1},
        {ns::num(ULLONG_MAX), ns::num(LLONG_MAX), 1},
        {ns::num(2.5), ns::num(2), 1},
        {ns::num(static_cast<unsigned char>(200)), ns::num(static_cast<char>(-56)), 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ort::send<NSComparisonResult>(c.a, ORT_SEL("compare:"), c.b), c.order) << ns::string(c.a) << " " << ns::string(c.b);
        EXPECT_EQ(ort::send<BOOL>(c.a, ORT_SEL("isEqual:"), c.b), c.order == 0);
        // Objects that are equal must have equal hashes, or a dictionary keyed by the integer 1
        // could not be searched with 1.0. Unequal numbers may share a hash, so nothing is asked of
        // them.
        if (c.order == 0) {
            EXPECT_EQ(get<NSUInteger>(c.a, "hash"), get<NSUInteger>(c.b, "hash"));
        }
    }
}

// The edits build on each other. From (0, 1, 2, 3, 4) the insertion gives (x, 0, 1, 2, 3, 4),
// removing index 3 takes out the 2, the replacement turns the 0 into y, and the last removal drops
// the 4, which leaves (x, y, 1, 3).
TEST_F(Collections, ArrayEditsAndRangeErrors) {
    id m = ns::mutableArray();
    for (int i = 0; i < 5; i++) ort::send<void>(m, ORT_SEL("addObject:"), ns::num(i));
    ort::send<void>(m, ORT_SEL("insertObject:atIndex:"), ns::str("x"), NSUInteger(0));
    ort::send<void>(m, ORT_SEL("removeObjectAtIndex:"), NSUInteger(3));
    ort::send<void>(m, ORT_SEL("replaceObjectAtIndex:withObject:"), NSUInteger(1), ns::str("y"));
    // The array holds the integer 4 and is asked to remove the double 4.0: members are matched by
    // isEqual:, not by identity or by number type.
    ort::send<void>(m, ORT_SEL("removeObject:"), ns::num(4.0));
    EXPECT_EQ(ns::string(m), "(x, y, 1, 3)");
    EXPECT_EQ(ort::send<NSUInteger>(m, ORT_SEL("indexOfObject:"), ns::num(3)), 3u);
    // An object that is not in the array is reported by this index, which callers have to test for
    // before they use the result.
    EXPECT_EQ(ort::send<NSUInteger>(m, ORT_SEL("indexOfObject:"), ns::num(9)), NSUInteger(2147483647));
    EXPECT_TRUE(ort::send<BOOL>(m, ORT_SEL("isEqual:"), ns::array({ns::str("x"), ns::str("y"), ns::num(1), ns::num(3)})));

    struct Bad {
        const char *what;
        std::function<void()> call;
        const char *name;
    };
    // The calls run against the array of four members left by the edits above, so index 4 is the
    // first one out of range for reading and 5 the first for inserting. The lambdas hold m by
    // reference and run only in the loop below.
    const std::vector<Bad> bad = {
        {"objectAtIndex: past the end", [&] { ort::send<id>(m, ORT_SEL("objectAtIndex:"), NSUInteger(4)); }, "NSRangeException"},
        {"insert past the end", [&] { ort::send<void>(m, ORT_SEL("insertObject:atIndex:"), ns::str("z"), NSUInteger(5)); }, "NSRangeException"},
        {"remove past the end", [&] { ort::send<void>(m, ORT_SEL("removeObjectAtIndex:"), NSUInteger(9)); }, "NSRangeException"},
        {"add nil", [&] { ort::send<void>(m, ORT_SEL("addObject:"), nil); }, "NSInvalidArgumentException"},
        {"immutable add", [&] { ort::send<void>(ns::array({}), ORT_SEL("addObject:"), ns::str("z")); }, "NSInvalidArgumentException"},
    };
    for (const Bad &b : bad) {
        // A Foundation exception reaches C++ as ort::Raised, and the exception object is recovered
        // from its frame. A call that returns normally is recorded as a failure without ending the
        // loop, so the remaining cases still run.
        try {
            b.call();
            ADD_FAILURE() << b.what << ": no exception";
        } catch (const ort::Raised &r) {
            EXPECT_EQ(ns::string(ns::exceptionName(ns::exceptionOf(r.frame))), b.name) << b.what;
        }
    }
    // A refused edit must leave the array as it was; a check made only after storing would show up
    // here as a changed count.
    EXPECT_EQ(ns::count(m), 4u);
}

TEST_F(Collections, SortingAndJoining) {
    id a = ns::array({ns::str("pear"), ns::str("Apple"), ns::str("fig")});
    // sortedArrayUsingSelector: answers a new array, while sortUsingSelector: further down
    // reorders its receiver. That is why the second half needs a mutable copy, which this test
    // owns and releases at the end.
    id sorted = ort::send<id>(a, ORT_SEL("sortedArrayUsingSelector:"), ORT_SEL("caseInsensitiveCompare:"));
    EXPECT_EQ(ns::string(ort::send<id>(sorted, ORT_SEL("componentsJoinedByString:"), ns::str(","))), "Apple,fig,pear");
    id nums = ort::send<id>(ns::array({ns::num(3), ns::num(1.5), ns::num(-2)}), ORT_SEL("mutableCopy"));
    ort::send<void>(nums, ORT_SEL("sortUsingSelector:"), ORT_SEL("compare:"));
    EXPECT_EQ(ns::string(nums), "(-2, 1.5, 3)");
    ns::release(nums);
}

TEST_F(Collections, DictionaryKeysAreCopiedAndEnumeratedInInsertionOrder) {
    id d = ns::mutableDict();
    // The key is mutable on purpose. If the dictionary kept this object instead of a copy, the
    // setString: below would change a key already filed under its old hash, and neither "k1" nor
    // "changed" could be looked up reliably.
    id key = ort::send<id>(ns::str("k1"), ORT_SEL("mutableCopy"));
    ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::num(1), key);
    ort::send<void>(key, ORT_SEL("setString:"), ns::str("changed"));  // the stored key is a copy
    ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::num(2), ns::str("k2"));
    ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::num(3), ns::str("k3"));
    ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::num(20), ns::str("k2"));  // replaces in place
    ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str("n"), ns::num(7));    // any key object
    ns::release(key);
    EXPECT_EQ(ns::string(ns::get(d, "k1")), "1");
    EXPECT_EQ(ns::get(d, "changed"), nil);
    // The entry was stored under the integer 7 and is found with the double 7.0, which relies on
    // equal numbers having equal hashes.
    EXPECT_EQ(ns::string(ort::send<id>(d, ORT_SEL("objectForKey:"), ns::num(7.0))), "n");

    std::vector<string> keys, values;
    // Keys and values are collected by two separate enumerators, so the two lists also show that
    // both walk in the same order. k2 keeps its second place although its value was replaced after
    // k3 had been added.
    id ke = ort::send<id>(d, ORT_SEL("keyEnumerator"));
    while (id k = ort::send<id>(ke, ORT_SEL("nextObject"))) keys.push_back(ns::string(k));
    id oe = ort::send<id>(d, ORT_SEL("objectEnumerator"));
    while (id v = ort::send<id>(oe, ORT_SEL("nextObject"))) values.push_back(ns::string(v));
    EXPECT_EQ(keys, (std::vector<string>{"k1", "k2", "k3", "7"}));
    EXPECT_EQ(values, (std::vector<string>{"1", "20", "3", "n"}));
    EXPECT_EQ(ns::string(d), "{ k1 = 1; k2 = 20; k3 = 3; 7 = n; }");

    // an enumerator walks a snapshot: removing keys meanwhile is safe
    id e = ort::send<id>(d, ORT_SEL("keyEnumerator"));
    while (id k = ort::send<id>(e, ORT_SEL("nextObject"))) ort::send<void>(d, ORT_SEL("removeObjectForKey:"), k);
    EXPECT_EQ(ns::count(d), 0u);
}

// Takes the table through growth, many removals and growth again. Of 5000 keys the 2500 even ones
// go and 1000 new ones come, which makes 3500. The lookups then cover every key ever used, so an
// entry lost or revived when the table is rebuilt is noticed.
TEST_F(Collections, DictionaryGrowsAndShrinksThroughManyKeys) {
    id d = ns::mutableDict();
    for (int i = 0; i < 5000; i++) ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::num(i), ns::format("key%d", i));
    for (int i = 0; i < 5000; i += 2) ort::send<void>(d, ORT_SEL("removeObjectForKey:"), ns::format("key%d", i));
    for (int i = 5000; i < 6000; i++) ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::num(i), ns::format("key%d", i));
    EXPECT_EQ(ns::count(d), 3500u);
    for (int i = 0; i < 6000; i++) {
        id v = ns::get(d, ns::format("key%d", i));
        // Even keys below 5000 were removed and must be gone. For the others, -1 stands for a
        // missing entry; it can never equal i, so a lost key fails the assertion instead of
        // passing as a zero.
        if (i < 5000 && i % 2 == 0)
            EXPECT_EQ(v, nil) << i;
        else
            ASSERT_EQ(v ? ns::longLongValue(v) : -1, i);
    }
    // A copy of a mutable dictionary has equal contents but is immutable. The caller owns it,
    // hence the release.
    id copy = ort::send<id>(d, ORT_SEL("copy"));
    EXPECT_TRUE(ort::send<BOOL>(copy, ORT_SEL("isEqual:"), d));
    EXPECT_FALSE(ns::isKindOf(copy, NSMutableDictionary_class()));
    ns::release(copy);
}

TEST_F(Collections, DictionaryRefusesNilKeysAndValues) {
    id d = ns::mutableDict();
    // The pairs are in the order of the selector's arguments, value before key: the first has a
    // nil value, the second a nil key. Both must raise the same exception.
    for (auto [value, key] : {std::pair<id, id>{nil, ns::str("k")}, std::pair<id, id>{ns::str("v"), nil}}) {
        try {
            ort::send<void>(d, ORT_SEL("setObject:forKey:"), value, key);
            ADD_FAILURE() << "no exception";
        } catch (const ort::Raised &r) {
            EXPECT_EQ(ns::string(ns::exceptionName(ns::exceptionOf(r.frame))), "NSInvalidArgumentException");
        }
    }
}

// The count of keys that are not strings, and whether each step changed the set of such keys.
TEST_F(Collections, DictionaryCountsItsKeysThatAreNotStrings) {
    id d = ns::mutableDict();
    auto set = [&](id key) { ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str("v"), key); };
    auto remove = [&](id key) { ort::send<void>(d, ORT_SEL("removeObjectForKey:"), key); };
    // A mutable string is of a different class from a plain one but must still count as a string
    // key.
    id mutableKey = ns::autorelease(ort::send<id>(ns::str("m"), ORT_SEL("mutableCopy")));
    struct Step {
        const char *what;
        std::function<void()> run;
        NSUInteger nonStrings;
        bool changed;
    };
    // The steps run in order on one dictionary, so each expected count depends on those before it.
    // Storing 1.0 after 1 hits the existing key and changes nothing; the array key makes the count
    // 2. Removing the number leaves the array key, so the first removeAllObjects still changes the
    // set and the second, on an empty dictionary, does not.
    const Step steps[] = {
        {"a string key", [&] { set(ns::str("a")); }, 0, false},
        {"a mutable string key", [&] { set(mutableKey); }, 0, false},
        {"a number key", [&] { set(ns::num(1)); }, 1, true},
        {"the same number again", [&] { set(ns::num(1)); }, 1, false},
        {"an equal number of another type", [&] { set(ns::num(1.0)); }, 1, false},
        {"an array key", [&] { set(ns::array({ns::num(2)})); }, 2, true},
        {"removing a string key", [&] { remove(ns::str("a")); }, 2, false},
        {"removing a missing number", [&] { remove(ns::num(9)); }, 2, false},
        {"removing the number", [&] { remove(ns::num(1)); }, 1, true},
        {"removing all", [&] { ort::send<void>(d, ORT_SEL("removeAllObjects")); }, 0, true},
        {"removing all again", [&] { ort::send<void>(d, ORT_SEL("removeAllObjects")); }, 0, false},
    };
    NSUInteger count = 99;
    unsigned long long before = 0, after = 0;
    // The last output is used only as a stamp: two equal stamps mean that the set of non-string
    // keys did not change between the calls. A first reading is taken before any step so that step
    // one has something to be compared with.
    ASSERT_TRUE(NSDictionary_nonStringKeys(d, &count, &before));
    for (const Step &step : steps) {
        step.run();
        ASSERT_TRUE(NSDictionary_nonStringKeys(d, &count, &after)) << step.what;
        EXPECT_EQ(count, step.nonStrings) << step.what;
        EXPECT_EQ(after != before, step.changed) << step.what;
        // Each step is compared with the one just before it, not with the start, so a step that
        // changes nothing must keep the stamp that an earlier change left.
        before = after;
    }

    // Immutable dictionaries answer too; anything else (a subclass, another object) does not.
    id frozen = ns::dict({{ns::num(1), ns::str("one")}, {ns::str("two"), ns::num(2)}});
    EXPECT_TRUE(NSDictionary_nonStringKeys(frozen, &count, &after));
    EXPECT_EQ(count, 1u);
    // The class is registered under its name with the runtime, so a static keeps it to one
    // registration even when the test is run repeatedly in one process.
    static Class sub = ort::ClassBuilder("DictionaryCountsSubclass", NSMutableDictionary_class(), 0).build();
    id other = ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(sub), ORT_SEL("alloc")), ORT_SEL("init")));
    // A value that no call here would produce: on refusal the function must leave the output
    // alone, and the check at the end sees whether any of the three calls wrote to it.
    count = 7;
    EXPECT_FALSE(NSDictionary_nonStringKeys(other, &count, &after));
    EXPECT_FALSE(NSDictionary_nonStringKeys(ns::str("x"), &count, &after));
    EXPECT_FALSE(NSDictionary_nonStringKeys(nil, &count, &after));
    EXPECT_EQ(count, 7u);
}

// A key that claims the hash of the string "h" but equals nothing else.
NSUInteger twinHash(id, SEL) { return ort::send<NSUInteger>(ns::str("h"), ORT_SEL("hash")); }
// Identity is the only equality here, so a twin has the hash of "h" but is never equal to that
// string.
BOOL twinEquals(id self, SEL, id other) { return self == other ? YES : NO; }
// A dictionary copies its keys, so a key class must answer copyWithZone:. A twin cannot be
// changed, so handing out itself with one more reference is enough and meets the rule that the
// caller owns a copy.
id twinCopy(id self, SEL, NSZone *) { return ort::send<id>(self, ORT_SEL("retain")); }

// The entry of a string key found by its bytes, without a string object; NO where only the
// keys' isEqual: (or another class's storage) could tell.
TEST_F(Collections, DictionaryFindsStringEntriesByTheirBytes) {
    static Class twin = ort::ClassBuilder("DictionaryHashTwin", NSObject_class(), 0)
                            .method("hash", twinHash)
                            .method("isEqual:", twinEquals)
                            .method("copyWithZone:", twinCopy)
                            .build();
    id d = ns::mutableDict();
    auto set = [&](id key, const char *value) { ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str(value), key); };
    set(ns::str("a"), "A");
    set(ns::str(std::string("n\0ul", 4)), "NUL");
    set(ns::autorelease(ort::send<id>(ns::str("m"), ORT_SEL("mutableCopy"))), "M");
    set(ns::num(1), "one");
    // There are three outcomes: an entry found, a definite answer that there is none (answers is
    // true, value is nullptr), and no answer at all, where the caller has to fall back on
    // objectForKey:.
    struct Case {
        std::string bytes;
        bool answers;
        const char *value;  // nullptr: no entry
    };
    auto check = [&](id dictionary, const Case &c, const char *what) {
        // Both outputs start as a real string, so a definite "no entry" passes only if the
        // function itself has set them to nil.
        id key = ns::str("unset"), value = ns::str("unset");
        const BOOL answered = NSDictionary_entryForBytes(dictionary, c.bytes.data(), c.bytes.size(), &key, &value);
        // A fatal assertion returns only from this lambda, so the cases after a failing one are
        // still checked.
        ASSERT_EQ(answered != NO, c.answers) << what << " " << c.bytes;
        if (!c.answers) return;
        EXPECT_EQ(value ? ns::string(value) : "nil", c.value ? c.value : "nil") << what << " " << c.bytes;
        EXPECT_EQ(key ? ns::string(key) : "nil", c.value ? c.bytes : "nil") << what << " " << c.bytes;
        if (c.value) {
            // The value must be the very object that objectForKey: gives, not just an equal one.
            EXPECT_EQ(value, ort::send<id>(dictionary, ORT_SEL("objectForKey:"), key));
        }
    };
    // Lookups go by length and not by a terminating NUL: "n" must not match the stored four bytes
    // that begin with it. "h" has no entry yet and is answered as such; the same question is put
    // again below, once a twin has been added.
    const Case cases[] = {
        {"a", true, "A"},
        {std::string("n\0ul", 4), true, "NUL"},
        {"n", true, nullptr},
        {"m", true, "M"},
        {"1", true, nullptr},  // the number 1 is no string
        {"", true, nullptr},
        {"h", true, nullptr},
    };
    for (const Case &c : cases) check(d, c, "mutable");
    id frozen = ns::autorelease(ort::send<id>(d, ORT_SEL("copy")));
    for (const Case &c : cases) check(frozen, c, "immutable");

    // A key of another class with the same hash: its isEqual: would decide.
    set(ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(twin), ORT_SEL("alloc")), ORT_SEL("init"))), "twin");
    // Now a key that is not a string has the hash being looked for, and only its isEqual: could
    // settle the matter, so the answer is withheld. The next check shows that this concerns that
    // hash alone: "a" is still found.
    check(d, {"h", false, nullptr}, "hash twin");
    check(d, {"a", true, "A"}, "hash twin");
    // Dictionaries of other classes, and other objects, are not searched.
    static Class sub = ort::ClassBuilder("DictionaryBytesSubclass", NSMutableDictionary_class(), 0).build();
    // The subclass instance is empty too, yet it gets no answer, while the plain empty dictionary
    // at the end gets a definite "no entry". The class decides, not the contents.
    id other = ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(sub), ORT_SEL("alloc")), ORT_SEL("init")));
    check(other, {"a", false, nullptr}, "subclass");
    check(ns::str("a"), {"a", false, nullptr}, "a string");
    check(nil, {"a", false, nullptr}, "nil");
    check(ns::mutableDict(), {"a", true, nullptr}, "empty");
}

// A walk over the entries where they lie gives what the enumerators give, in their order, past
// the holes that removals leave; it answers nothing for dictionaries of other classes.
TEST_F(Collections, DictionaryEntriesAreWalkedInEnumerationOrder) {
    // The position starts at zero and is moved on by each call, so it belongs to the walker and
    // must not be altered between calls. The flag is set only once an entry has been seen; an
    // empty dictionary and a refused one therefore look alike to the caller.
    auto walk = [](id dictionary, bool &answered) {
        std::vector<std::pair<string, string>> seen;
        NSUInteger position = 0;
        id key = nil, value = nil;
        answered = false;
        while (NSDictionary_nextEntry(dictionary, &position, &key, &value)) {
            answered = true;
            seen.emplace_back(ns::string(key), ns::string(value));
        }
        return seen;
    };
    // The reference to compare with: both enumerators are advanced in step, one value for each
    // key.
    auto enumerated = [](id dictionary) {
        std::vector<std::pair<string, string>> seen;
        id keys = ort::send<id>(dictionary, ORT_SEL("keyEnumerator"));
        id values = ort::send<id>(dictionary, ORT_SEL("objectEnumerator"));
        while (id k = ort::send<id>(keys, ORT_SEL("nextObject")))
            seen.emplace_back(ns::string(k), ns::string(ort::send<id>(values, ORT_SEL("nextObject"))));
        return seen;
    };
    id d = ns::mutableDict();
    auto set = [&](id key, id value) { ort::send<void>(d, ORT_SEL("setObject:forKey:"), value, key); };
    for (int i = 0; i < 40; i++) set(ns::format("key%d", i), ns::num(i));
    set(ns::str(std::string("n\0ul", 4)), ns::str("NUL"));
    set(ns::num(7), ns::array({ns::str("nested")}));
    // This removes 14 of the 40 keys, from key0 to key39, and leaves holes from the first slot to
    // near the last. With the two other keys and the return of key3, 29 entries remain.
    for (int i = 0; i < 40; i += 3) ort::send<void>(d, ORT_SEL("removeObjectForKey:"), ns::format("key%d", i));
    set(ns::str("key3"), ns::str("again"));  // a key removed before comes back at the end
    set(ns::str("key1"), ns::str("replaced"));  // a replaced value keeps its place
    bool answered = false;
    const auto expected = enumerated(d);
    // Makes sure that the reference list is itself complete; otherwise two walks that both stop
    // early would agree.
    ASSERT_EQ(expected.size(), ns::count(d));
    EXPECT_EQ(walk(d, answered), expected);
    id frozen = ns::autorelease(ort::send<id>(d, ORT_SEL("copy")));
    EXPECT_EQ(walk(frozen, answered), enumerated(frozen));

    // The values are the dictionary's own objects, not copies.
    NSUInteger position = 0;
    id key = nil, value = nil;
    ASSERT_TRUE(NSDictionary_nextEntry(d, &position, &key, &value));
    // Compared by pointer with what a lookup of the same key gives.
    EXPECT_EQ(value, ns::get(d, key));

    static Class sub = ort::ClassBuilder("DictionaryWalkSubclass", NSMutableDictionary_class(), 0).build();
    id other = ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(sub), ORT_SEL("alloc")), ORT_SEL("init")));
    // The subclass instance is given an entry, so that its empty walk below can only come from
    // being refused.
    ort::send<void>(other, ORT_SEL("setObject:forKey:"), ns::str("v"), ns::str("k"));
    // The cast makes nil an id like the others, since a braced list in a for loop needs a single
    // element type.
    for (id dictionary : {other, ns::str("k"), ns::mutableDict(), static_cast<id>(nil)}) {
        EXPECT_TRUE(walk(dictionary, answered).empty());
        EXPECT_FALSE(answered);
    }
}

// Storing by a key's bytes is setObject:forKey: with a string of those bytes: the key is made
// once, held only by the dictionary and found again by any equal string; the value is retained,
// or made from its bytes and held only by the dictionary.
TEST_F(Collections, DictionaryStoresUnderTheBytesOfAKey) {
    static Class twin = ort::ClassBuilder("DictionaryStoreHashTwin", NSObject_class(), 0)
                            .method("hash", twinHash)
                            .method("isEqual:", twinEquals)
                            .method("copyWithZone:", twinCopy)
                            .build();
    struct Case {
        std::string bytes;
        std::string value;
        NSUInteger count;  // afterwards
    };
    // The dictionary already holds "m" when these begin, so the first new key makes two entries.
    // The cases run in order: five new keys bring the count to 6, and the last two hit existing
    // keys and leave it there.
    const Case cases[] = {
        {"a", "A", 2},
        {std::string("n\0ul", 4), std::string("N\0UL", 4), 3},
        {"n", "N", 4},  // a prefix of the last is another key
        {"", "empty", 5},
        {"caf\xc3\xa9", "", 6},
        {"a", "A again", 6},  // replaces the value, keeps the key
        {"m", "M again", 6},  // a key stored by setObject:forKey: is found too
    };
    // Each way of storing: the value stored, and whether it is the one given.
    struct Way {
        const char *name;
        std::function<id(id, const std::string &, const std::string &)> store;
    };
    // Both functions put the value before the key in their arguments, as setObject:forKey: does.
    const Way ways[] = {
        {"an object", [](id d, const std::string &key, const std::string &text) {
             id value = ns::str(text);
             // The count is read just before storing, so the check asks for exactly one more
             // reference, the dictionary's, whatever the string held already.
             const NSUInteger references = ns::retainCount(value);
             EXPECT_TRUE(NSMutableDictionary_setObjectForBytes(d, value, key.data(), key.size()));
             EXPECT_EQ(ns::retainCount(value), references + 1);
             return value;
         }},
        {"a string's bytes", [](id d, const std::string &key, const std::string &text) {
             EXPECT_TRUE(NSMutableDictionary_setStringForBytes(d, text.data(), text.size(), key.data(), key.size()));
             id value = ns::get(d, ns::str(key));
             EXPECT_EQ(value ? value->isa : Nil, NSString_class());
             // A count of one means that the dictionary is the only holder: the new string was not
             // also left in the autorelease pool.
             EXPECT_EQ(value ? ns::retainCount(value) : 0, 1u);
             return value;
         }},
    };
    for (const Way &way : ways) {
        id d = ns::mutableDict();
        ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str("M"),
                        ns::autorelease(ort::send<id>(ns::str("m"), ORT_SEL("mutableCopy"))));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.value);
            // Remembers the key object already stored, if there is one. The result of the call is
            // ignored because nil in before is enough to tell a new key from a replaced value.
            id before = nil, ignored = nil;
            NSDictionary_entryForBytes(d, c.bytes.data(), c.bytes.size(), &before, &ignored);
            id value = way.store(d, c.bytes, c.value);
            EXPECT_EQ(ns::count(d), c.count);
            EXPECT_EQ(ns::string(value), c.value);
            id key = nil, found = nil;
            ASSERT_TRUE(NSDictionary_entryForBytes(d, c.bytes.data(), c.bytes.size(), &key, &found));
            EXPECT_EQ(found, value);
            EXPECT_EQ(ort::send<id>(d, ORT_SEL("objectForKey:"), ns::str(c.bytes)), value);
            // Replacing a value must keep the old key object. A new key must be a plain string
            // held only by the dictionary, with the hash that a string object of the same bytes
            // has; with any other hash, objectForKey: would look for it in the wrong place.
            if (before) {
                EXPECT_EQ(key, before);
            } else {
                EXPECT_EQ(key->isa, NSString_class());
                EXPECT_EQ(ns::retainCount(key), 1u);
                EXPECT_EQ(ort::send<NSUInteger>(key, ORT_SEL("hash")), ort::send<NSUInteger>(ns::str(c.bytes), ORT_SEL("hash")));
            }
        }
    }

    // Where it cannot tell, or the dictionary is not of the class itself, it answers NO and
    // changes nothing.
    id d = ns::mutableDict();
    ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str("A"), ns::str("a"));
    ort::send<void>(d, ORT_SEL("setObject:forKey:"), ns::str("twin"),
                    ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(twin), ORT_SEL("alloc")), ORT_SEL("init"))));
    static Class sub = ort::ClassBuilder("DictionaryStoreSubclass", NSMutableDictionary_class(), 0).build();
    id other = ns::autorelease(ort::send<id>(ort::send<id>(ns::asId(sub), ORT_SEL("alloc")), ORT_SEL("init")));
    id frozen = ns::autorelease(ort::send<id>(d, ORT_SEL("copy")));
    struct Refusal {
        const char *what;
        id dictionary;
        const char *bytes;
    };
    // None of these byte keys is present beforehand in the dictionary it is tried on, so a lookup
    // that finds something afterwards proves that a refused call stored it.
    for (const Refusal &r : {Refusal{"hash twin", d, "h"}, Refusal{"subclass", other, "a"},
                             Refusal{"immutable", frozen, "new"}, Refusal{"a string", ns::str("x"), "a"},
                             Refusal{"nil", nil, "a"}}) {
        // The string and nil have no entries to count, so for them only the refusal is checked.
        // The subclass instance is a dictionary here and must stay unchanged.
        const bool dictionary = ns::isKindOf(r.dictionary, NSDictionary_class());
        const NSUInteger count = dictionary ? ns::count(r.dictionary) : 0;
        EXPECT_FALSE(NSMutableDictionary_setObjectForBytes(r.dictionary, ns::str("v"), r.bytes, std::strlen(r.bytes))) << r.what;
        EXPECT_FALSE(NSMutableDictionary_setStringForBytes(r.dictionary, "v", 1, r.bytes, std::strlen(r.bytes))) << r.what;
        if (dictionary) {
            EXPECT_EQ(ns::count(r.dictionary), count) << r.what;
            EXPECT_EQ(ns::get(r.dictionary, r.bytes), nil) << r.what;
        }
    }
    try {
        // A nil value is the caller's mistake and raises, as in setObject:forKey:, rather than
        // being reported as NO. The lookup after it checks that the key was not left behind
        // without a value.
        NSMutableDictionary_setObjectForBytes(d, nil, "k", 1);
        ADD_FAILURE() << "no exception for a nil value";
    } catch (const ort::Raised &r) {
        EXPECT_EQ(ns::string(ns::exceptionName(ns::exceptionOf(r.frame))), "NSInvalidArgumentException");
    }
    EXPECT_EQ(ns::get(d, "k"), nil);
}

TEST_F(Collections, SetsHoldDistinctObjects) {
    // The second "a" and the 1.0 equal members already there, so five objects make a set of three.
    id s = ort::send<id>(ns::asId(NSMutableSet_class()), ORT_SEL("setWithArray:"),
                         ns::array({ns::str("a"), ns::str("b"), ns::str("a"), ns::num(1), ns::num(1.0)}));
    EXPECT_EQ(ns::count(s), 3u);
    EXPECT_TRUE(ort::send<BOOL>(s, ORT_SEL("containsObject:"), ns::str("b")));
    ort::send<void>(s, ORT_SEL("removeObject:"), ns::str("b"));
    ort::send<void>(s, ORT_SEL("addObject:"), ns::str("c"));
    EXPECT_FALSE(ort::send<BOOL>(s, ORT_SEL("containsObject:"), ns::str("b")));
    // Equality ignores order: the same members are given here in another sequence. allObjects on
    // the next line does show the order of insertion, with c after the others.
    EXPECT_TRUE(ort::send<BOOL>(s, ORT_SEL("isEqual:"), ns::set({ns::num(1), ns::str("c"), ns::str("a")})));
    EXPECT_EQ(ns::string(ort::send<id>(s, ORT_SEL("allObjects"))), "(a, 1, c)");
}

// Collections that hold themselves (or each other) compare in finite time: a pair met again
// inside its own comparison counts as equal, and the rest of the comparison decides.
TEST_F(Collections, CollectionsThatHoldThemselvesCompare) {
    // The array becomes its own first member, followed by the extra string if there is one.
    // Comparing two of them meets the same pair again at index 0, which counts as equal, so the
    // strings at index 1 decide: "x" against "y" is NO.
    auto selfHolding = [](const char *extra) {
        id a = ns::mutableArray();
        ort::send<void>(a, ORT_SEL("addObject:"), a);
        if (extra) ort::send<void>(a, ORT_SEL("addObject:"), ns::str(extra));
        return a;
    };
    auto selfKeyed = [](const char *key) {
        id d = ns::mutableDict();
        ort::send<void>(d, ORT_SEL("setObject:forKey:"), d, ns::str(key));
        return d;
    };
    id a = selfHolding(nullptr), b = selfHolding(nullptr), c = selfHolding("x"), e = selfHolding("y");
    id d1 = selfKeyed("me"), d2 = selfKeyed("me"), d3 = selfKeyed("other");
    id s1 = ort::send<id>(ns::asId(NSMutableSet_class()), ORT_SEL("setWithObject:"), a);
    id s2 = ort::send<id>(ns::asId(NSMutableSet_class()), ORT_SEL("setWithObject:"), b);
    id lookup = ns::mutableDict();
    ort::send<void>(lookup, ORT_SEL("setObject:forKey:"), ns::str("found"), a);
    // The answers are worked out while the table is built, so every comparison has finished before
    // the cycles are taken apart below. Lookups that give an index or an object are reduced to
    // true or false to fit the same column.
    struct Case {
        const char *label;
        int answer;  // a BOOL or a comparison
        int expected;
    };
    const Case cases[] = {
        {"two arrays that hold themselves", ort::send<BOOL>(a, ORT_SEL("isEqual:"), b), true},
        {"the same with another member", ort::send<BOOL>(c, ORT_SEL("isEqual:"), e), false},
        {"containsObject:", ort::send<BOOL>(a, ORT_SEL("containsObject:"), b), true},
        {"indexOfObject:", ort::send<NSUInteger>(a, ORT_SEL("indexOfObject:"), b) == 0, true},
        {"a key that holds itself", ns::get(lookup, b) != nil, true},
        {"dictionaries that hold themselves", ort::send<BOOL>(d1, ORT_SEL("isEqual:"), d2), true},
        {"under another key", ort::send<BOOL>(d1, ORT_SEL("isEqual:"), d3), false},
        {"sets of such arrays", ort::send<BOOL>(s1, ORT_SEL("isEqual:"), s2), true},
    };
    for (const Case &k : cases) EXPECT_EQ(k.answer, k.expected) << k.label;
    // An object that holds itself never loses its last reference, so the cycles are broken by
    // hand; draining the pool alone would leave these collections allocated.
    for (id o : {a, b, c, e}) ort::send<void>(o, ORT_SEL("removeAllObjects"));
    for (id o : {d1, d2, d3}) ort::send<void>(o, ORT_SEL("removeAllObjects"));
}

// Nested deeper than the limit, a comparison raises rather than exhaust the stack; within it,
// it answers.
TEST_F(Collections, DeepComparisonsAnswerOrRaise) {
    // Wraps an empty array depth times. Each call builds a separate chain, so a comparison of two
    // results has to go all the way down and cannot end early because both sides are the same
    // object.
    auto nested = [](int depth) {
        id x = ns::array({});
        for (int i = 0; i < depth; i++) x = ns::array({x});
        return x;
    };
    EXPECT_TRUE(ort::send<BOOL>(nested(900), ORT_SEL("isEqual:"), nested(900)));
    try {
        // 5000 levels lie beyond the limit and 900 within it. The exception is thrown from deep
        // inside nested comparisons, so whatever they note about the pairs under way has to be
        // undone as it passes.
        ort::send<BOOL>(nested(5000), ORT_SEL("isEqual:"), nested(5000));
        ADD_FAILURE() << "no exception";
    } catch (const ort::Raised &r) {
        EXPECT_EQ(ns::string(ns::exceptionName(ns::exceptionOf(r.frame))), "NSInvalidArgumentException");
    }
    // the comparisons that raised left nothing behind: the next one starts from the top
    EXPECT_TRUE(ort::send<BOOL>(nested(900), ORT_SEL("isEqual:"), nested(900)));
}

// The innermost object of a chain: counts its deallocations.
struct Innermost : NSObjectBase {};
int innermostDeaths = 0;
// Declared early because the two need each other: the dealloc method names its class to reach the
// superclass, and the class is built with that method.
Class innermostClass();
void innermostDealloc(Innermost *self, SEL) {
    innermostDeaths++;
    // The class is passed explicitly so that the search for the next dealloc starts above it. This
    // comes last, since the object must not be used afterwards.
    ns::superDealloc(ns::asId(self), innermostClass());
}
Class innermostClass() {
    static Class cls = ort::ClassBuilder("CollectionsInnermost", "NSObject", sizeof(Innermost))
                           .method("dealloc", innermostDealloc)
                           .build();
    return cls;
}

// A chain of collections nested 200,000 deep (arrays, dictionaries, sets and enumerators in
// turn) is freed in a loop, not one dealloc inside another: the innermost object goes too.
TEST_F(Collections, DeepChainsAreFreedWithoutDeepStacks) {
    id innermost = nil, top = nil;
    innermostDeaths = 0;
    {
        // The links made in the loop are autoreleased into this inner pool. When it drains at the
        // end of the block, each is left with the single reference of the link above it.
        ns::Pool inner;
        innermost = ort::send<id>(ns::asId(innermostClass()), ORT_SEL("new"));
        id x = innermost;
        for (int i = 0; i < 200000; i++) {
            switch (i % 4) {
            case 0: x = ns::array({x}); break;
            case 1: x = ns::dict({{ns::str("k"), x}}); break;
            case 2: x = ns::set({x}); break;
            // An enumerator keeps its array, so this turn adds two objects to the chain. The last
            // i is 199999, which also falls here, so the top of the chain is an enumerator.
            default: x = ort::send<id>(ns::array({x}), ORT_SEL("objectEnumerator")); break;
            }
        }
        // The top is retained and the test's own reference to the innermost object given up before
        // the pool drains. From then on one release of the top must bring down the whole chain.
        top = ns::retain(x);
        ns::release(innermost);
    }
    // each link is held by the one above it only, the top by this test
    EXPECT_EQ(ort_object_state(innermost), ORT_INSTANCE);
    // Shows that draining the pool freed nothing still in the chain, so the single death counted
    // below is due to the release of the top.
    EXPECT_EQ(innermostDeaths, 0);
    ns::release(top);
    EXPECT_EQ(innermostDeaths, 1);
}

TEST_F(Collections, EnumeratorsOfArraysForwardAndBackward) {
    id a = ns::array({ns::num(1), ns::num(2), ns::num(3)});
    std::string forward, backward;
    id f = ort::send<id>(a, ORT_SEL("objectEnumerator"));
    while (id o = ort::send<id>(f, ORT_SEL("nextObject"))) forward += ns::string(o);
    id b = ort::send<id>(a, ORT_SEL("reverseObjectEnumerator"));
    while (id o = ort::send<id>(b, ORT_SEL("nextObject"))) backward += ns::string(o);
    EXPECT_EQ(forward, "123");
    EXPECT_EQ(backward, "321");
    // An enumerator that has reached its end keeps answering nil and does not start over.
    EXPECT_EQ(ort::send<id>(f, ORT_SEL("nextObject")), nil);
}

// Strings appended together to an array: each as one made and added by itself (its bytes,
// class, length), held by the array and by the pool until it drains, more of them than are
// made at once, after what the array held before.
TEST_F(Collections, NewStringsAppendedTogetherAsOneByOne) {
    // The samples cover what could be treated differently when strings are made in bulk: an empty
    // one, plain ASCII, an embedded NUL, multi-byte UTF-8, bytes that are not valid UTF-8, and a
    // long one.
    const std::vector<std::string> texts = {
        "", "plain", string("a\0b", 3), "caf\xc3\xa9 \xe2\x98\xba", "\xff\xfe not UTF-8", string(300, 'x'),
    };
    // The views only point into texts, which therefore has to outlive them. The 700 entries repeat
    // the six samples in turn.
    std::vector<std::string_view> views;
    for (int i = 0; i < 700; i++) views.push_back(texts[static_cast<size_t>(i) % texts.size()]);
    id array = ort::send<id>(ns::asId(NSMutableArray_class()), ORT_SEL("new"));
    // With one member already present, view i ends up at index i + 1 in all the checks below.
    ort::send<void>(array, ORT_SEL("addObject:"), ns::str("first"));
    {
        ns::Pool inner;
        // The pool may already hold objects, so only the difference is checked: one pending
        // release for each string added.
        const NSUInteger pending = ns::pendingAutoreleased();
        ns::addNewStrings(array, views.data(), views.size());
        EXPECT_EQ(ns::pendingAutoreleased() - pending, views.size());
        ASSERT_EQ(ns::count(array), views.size() + 1);
        EXPECT_EQ(ns::string(ns::at(array, 0)), "first");
        for (size_t i = 0; i < views.size(); i++) {
            id s = ns::at(array, i + 1);
            // The same bytes made into a string by the ordinary method serve as the reference for
            // length and equality.
            id alone = ort::send<id>(ns::asId(NSString_class()), ORT_SEL("stringWithCString:length:"),
                                     views[i].data(), static_cast<NSUInteger>(views[i].size()));
            ASSERT_EQ(s->isa, NSString_class()) << i;
            EXPECT_EQ(ns::view(s), views[i]) << i;
            EXPECT_EQ(get<NSUInteger>(s, "length"), get<NSUInteger>(alone, "length")) << i;
            EXPECT_TRUE(ort::send<BOOL>(s, ORT_SEL("isEqual:"), alone)) << i;
            // One reference is the array's and one the pool's. Once the inner pool has drained,
            // the loop below expects just the array's.
            EXPECT_EQ(ns::retainCount(s), 2u) << i;
            EXPECT_EQ(ort_object_state(s), ORT_INSTANCE) << i;
        }
    }
    for (size_t i = 0; i < views.size(); i++) EXPECT_EQ(ns::retainCount(ns::at(array, i + 1)), 1u) << i;
    // The pointers are noted before the array goes, since they can no longer be read from it.
    // Afterwards ort_object_state is asked about the bare address, and no message is sent to an
    // object that may be gone.
    std::vector<id> strings;
    for (size_t i = 0; i < views.size(); i++) strings.push_back(ns::at(array, i + 1));
    ns::release(array);
    int alive = 0;
    for (id s : strings) alive += ort_object_state(s) == ORT_INSTANCE;
    EXPECT_EQ(alive, 0);
}

// An array whose addObject: is its own gets every string through it, in order.
std::vector<string> &added() {
    // Shared between the overriding method and the test, and living as long as the process, so the
    // test has to clear it before use.
    static std::vector<string> texts;
    return texts;
}
Class countingArrayClass();
void countingAddObject(id self, SEL sel, id obj) {
    added().push_back(ns::string(obj));
    // The search starts at the superclass of the counting class itself, not at that of the
    // object's own class, which in an instance of a further subclass would lead back to this
    // method and never end.
    ort::sendSuper<void>(ort_super{self, countingArrayClass()->super_class}, sel, obj);
}
Class countingArrayClass() {
    static Class cls =
        ort::ClassBuilder("CollectionsCountingArray", NSMutableArray_class(), 0).method("addObject:", countingAddObject).build();
    return cls;
}

// Appending in bulk must not write directly into the storage of an array whose class has its own
// addObject:, or the override would miss the strings. The record shows that it was called once for
// each, in order, and the array's contents show that it passed them on.
TEST_F(Collections, NewStringsGoThroughAnAddObjectOfTheArraysOwn) {
    added().clear();
    id array = ort::send<id>(ns::asId(countingArrayClass()), ORT_SEL("new"));
    // The middle view is given its length explicitly, since one made from the literal alone would
    // stop at the NUL.
    const std::string_view views[] = {"one", std::string_view("t\0o", 3), ""};
    ns::addNewStrings(array, views, 3);
    EXPECT_EQ(added(), (std::vector<string>{"one", string("t\0o", 3), ""}));
    ASSERT_EQ(ns::count(array), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(ns::view(ns::at(array, i)), views[i]);
    ns::release(array);
}

}  // namespace
