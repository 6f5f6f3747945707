// The protocol registry with real protocol objects: lookups by class and by name, filing,
// collection, conformance and the category QF_protocol_list on Protocol.
#include <set>
#include <vector>

#include "core_support.h"
#include "ostrel/QFProtocol.h"
#include "ostrel/QFTcl.h"
#include "runtime/Object.h"

using namespace coretest;

namespace {

// Answers Nil for an unknown name, which lets tests reuse a class built by an earlier run in the
// same process instead of building it twice.
Class classNamed(const char *name) { return reinterpret_cast<Class>(objc_lookUpClass(name)); }

// Looks straight into the hash table. QFOstrel_LookupProtocol would not do here, because a miss
// makes it collect protocols and so changes the very thing being asked.
bool filed(const char *name) { return Tcl_FindHashEntry(QFOstrelPriv_ProtocolTable, name) != nullptr; }

// ProtoBase adopts ProtoOuter, which incorporates ProtoInner; ProtoDerived inherits from
// ProtoBase and adopts nothing; ProtoLone adopts nothing.
struct Hierarchy {
    Protocol *inner, *outer, *unrelated;
    Class base, derived, lone;
};

const Hierarchy &hierarchy() {
    // Built once, on first use, so that all tests share the same protocol pointers and can compare
    // results by address. The inner protocol has to exist before the outer one, which stores its
    // pointer.
    static Hierarchy h = [] {
        Hierarchy x;
        x.inner = ort::makeProtocol("ProtoInner", {}, {});
        x.outer = ort::makeProtocol("ProtoOuter", {x.inner}, {});
        x.unrelated = ort::makeProtocol("ProtoUnrelated", {}, {});
        x.base = ort::ClassBuilder("ProtoBase", "Object", sizeof(ort_object)).protocol(x.outer).build();
        x.derived = plainClass("ProtoDerived", "ProtoBase");
        x.lone = plainClass("ProtoLone");
        return x;
    }();
    return h;
}

TEST(ProtocolLookup, ThroughSuperclassesAndIncorporation) {
    const Hierarchy &h = hierarchy();
    // An array has its own address, different from the literal given to makeProtocol, so this name
    // can be matched only by its text.
    char innerName[] = "ProtoInner";
    const struct {
        Class cls;
        const char *name;
        Protocol *expected;
    } cases[] = {
        {h.base, "ProtoOuter", h.outer},
        {h.base, "ProtoInner", h.inner},    // incorporated
        {h.derived, innerName, h.inner},    // inherited and incorporated, by text
        {h.derived, "ProtoUnrelated", nullptr},
        {h.lone, "ProtoInner", nullptr},    // even once the table has it (below)
        {h.derived, nullptr, nullptr},
        {h.derived, "protoinner", nullptr},
    };
    // This lookup files ProtoInner before the loop runs. The ProtoLone case then proves that a
    // lookup for a class does not fall back on the table.
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoInner"), h.inner);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cls->name) + " " + (c.name ? c.name : "(null)"));
        EXPECT_EQ(QFOstrel_LookupProtocol(c.cls, c.name), c.expected);
    }
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, nullptr), nullptr);
}

TEST(ProtocolLookup, CollectsOnceOnAMiss) {
    hierarchy();
    Class late = classNamed("ProtoLateClass");
    if (!late) {
        Protocol *sub = ort::makeProtocol("ProtoLateSub", {}, {});
        late = ort::ClassBuilder("ProtoLateClass", "Object", sizeof(ort_object))
                   .protocol(ort::makeProtocol("ProtoLate", {sub}, {}))
                   .build();
    }
    // ProtoLate is the marker for the rest of the test: its appearance in the table shows that a
    // collection has run. It must therefore be absent at this point.
    ASSERT_FALSE(filed("ProtoLate"));
    ASSERT_FALSE(filed("ProtoLateSub"));

    // A name in the table is answered from the table alone.
    Protocol *hit = ort::makeProtocol("ProtoHit", {}, {});
    // No class adopts ProtoHit, so it is known only because it is filed by hand here.
    QFOstrel_AddProtocol(hit, 0);
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoHit"), hit);
    // Had the lookup collected before or after finding its answer, ProtoLate would be in the table
    // by now.
    EXPECT_FALSE(filed("ProtoLate"));

    // A miss collects every class's protocols, incorporated ones included, then asks again.
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoNobodyAdopts"), nullptr);
    // A failed lookup leaves no empty entry behind under the name it was asked for.
    EXPECT_FALSE(filed("ProtoNobodyAdopts"));
    ASSERT_TRUE(filed("ProtoLate"));
    // The pointer is read from the class because the class may come from an earlier run, when the
    // local variables that built it are gone.
    Protocol *lateProtocol = late->protocols->list[0];
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoLate"), lateProtocol);
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoLateSub"), lateProtocol->protocol_list->list[0]);
}

TEST(ProtocolFiling, FirstStaysUnlessReplaced) {
    Protocol *first = ort::makeProtocol("ProtoTwin", {}, {});
    Protocol *second = ort::makeProtocol("ProtoTwin", {}, {});
    if (!classNamed("ProtoTwinClass"))
        ort::ClassBuilder("ProtoTwinClass", "Object", sizeof(ort_object)).protocol(first).build();
    // An existing ProtoTwinClass still holds the protocol it was built with, not the one just made
    // as first, so the expected pointer is read back from the class.
    Protocol *adopted = classNamed("ProtoTwinClass")->protocols->list[0];

    QFOstrel_CollectProtocols(nullptr);
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoTwin"), adopted);
    // The argument comes back even when it was not filed. Only the following lookup tells whether
    // the older twin kept its place.
    EXPECT_EQ(QFOstrel_AddProtocol(second, 0), second);
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoTwin"), adopted);
    // A second argument of 1 replaces the entry of the same name, where 0 leaves it alone.
    EXPECT_EQ(QFOstrel_AddProtocol(second, 1), second);
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoTwin"), second);
    QFOstrel_CollectProtocols(nullptr);  // a collection never replaces
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "ProtoTwin"), second);
    EXPECT_EQ(QFOstrel_AddProtocol(nullptr, 1), nullptr);
}

TEST(ProtocolFiling, MapVisitsFiledProtocolsUntilAnswered) {
    const Hierarchy &h = hierarchy();
    QFOstrel_AddProtocol(h.outer, 0);
    QFOstrel_AddProtocol(h.inner, 0);

    struct Walk {
        std::set<Protocol *> seen;
        Protocol *stopAt = nullptr;
        int added = 0;
    };
    // A lambda without captures converts to the plain callback pointer, so all state has to travel
    // through data. A nonzero answer ends the walk and becomes the result of
    // QFOstrel_MapProtocols.
    auto visit = [](void *data, Protocol *protocol) -> int {
        auto *walk = static_cast<Walk *>(data);
        walk->seen.insert(protocol);
        // Filing while the walk runs: the walk goes over what was filed when it began.
        std::string name = "ProtoAddedDuringWalk" + std::to_string(walk->added++);
        QFOstrel_AddProtocol(ort::makeProtocol(name.c_str(), {}, {}), 0);
        return protocol == walk->stopAt;
    };

    // Read before the walk, since each visit files one more protocol.
    const int filedBefore = QFOstrelPriv_ProtocolTable->numEntries;
    Walk all;
    EXPECT_EQ(QFOstrel_MapProtocols(&all, visit), 0);
    EXPECT_EQ(static_cast<int>(all.seen.size()), filedBefore);
    EXPECT_TRUE(all.seen.count(h.outer) && all.seen.count(h.inner));
    // Each visit adds one new name. With 10 protocols filed, the walk makes 10 visits and files
    // ProtoAddedDuringWalk0 to 9, leaving 20. Visiting the new ones too would never end.
    EXPECT_EQ(QFOstrelPriv_ProtocolTable->numEntries, 2 * filedBefore);

    Walk stopping;
    stopping.stopAt = h.inner;
    EXPECT_EQ(QFOstrel_MapProtocols(&stopping, visit), 1);
    EXPECT_TRUE(stopping.seen.count(h.inner));
    // This holds even if h.inner comes last. The new Walk counts names from 0 again, so its first
    // filedBefore visits find them taken and add nothing, and each later visit adds one. With 10
    // before and 20 now, 20 visits would leave 30 entries.
    EXPECT_LT(stopping.seen.size(), static_cast<size_t>(QFOstrelPriv_ProtocolTable->numEntries));
}

TEST(ProtocolConformance, ConformsToThroughTheChain) {
    const Hierarchy &h = hierarchy();
    EXPECT_EQ(QFOstrel_ClassConformsTo(h.base, h.outer), 1);
    EXPECT_EQ(QFOstrel_ClassConformsTo(h.derived, h.inner), 1);
    EXPECT_EQ(QFOstrel_ClassConformsTo(h.derived, h.unrelated), 0);
    EXPECT_EQ(QFOstrel_ClassConformsTo(h.lone, h.inner), 0);
    // A missing class or a missing protocol answers 0 instead of failing.
    EXPECT_EQ(QFOstrel_ClassConformsTo(Nil, h.inner), 0);
    EXPECT_EQ(QFOstrel_ClassConformsTo(h.base, nullptr), 0);
}

// Method implementations for the strict conformance cases.
id make(id self, SEL) { return self; }
int count(id, SEL) { return 0; }
// This differs from count only in its result type, as setCountDouble differs from setCount only in
// its argument. A class built with one of them therefore fails on exactly that method.
double countAsDouble(id, SEL) { return 0; }
void setCount(id, SEL, int) {}
void setCountDouble(id, SEL, double) {}
void plain(id, SEL) {}

// RTop incorporates RLeft and RRight, which both incorporate RDeep (a diamond).
struct Strict {
    Protocol *deep, *left, *right, *top, *offsets;
};

const Strict &strict() {
    // Protocols are made from the bottom up because each stores pointers to those it incorporates.
    // RRight declares no method of its own, so it can be incomplete only through RDeep.
    static Strict s = [] {
        Strict x;
        x.deep = ort::makeProtocol("RDeep", {}, {ort::describe<decltype(&plain)>("deep")});
        x.left = ort::makeProtocol("RLeft", {x.deep}, {ort::describe<decltype(&plain)>("left")});
        x.right = ort::makeProtocol("RRight", {x.deep}, {});
        // The lists are the incorporated protocols, then the instance methods, then the class
        // methods. A missing count is thus reported with a minus and a missing make with a plus.
        x.top = ort::makeProtocol("RTop", {x.left, x.right},
                                  {ort::describe<decltype(&count)>("count"),
                                   ort::describe<decltype(&setCount)>("setCount:")},
                                  {ort::describe<decltype(&make)>("make")});
        // The same method with other offsets and frame size.
        x.offsets = ort::makeProtocol("ROffsets", {}, {{"setCount:", "v40@0:4i20"}});
        return x;
    }();
    return s;
}

// A class with make, left and deep (when all is set) and the two given methods.
template <class Count, class Set>
Class strictClass(const char *name, bool all, Count countImp, Set setImp) {
    // An existing class is returned whatever the other arguments say, so a name must go with the
    // same set of methods everywhere. RAll is requested by two tests with identical arguments.
    if (Class existing = classNamed(name)) return existing;
    ort::ClassBuilder builder(name, "Object", sizeof(ort_object));
    if (all) builder.classMethod("make", make).method("left", plain).method("deep", plain);
    // A null pointer leaves the method out. NoCount() and NoSet() are typed nulls, because the
    // template still has to deduce a function type for a method that is not added.
    if (countImp) builder.method("count", countImp);
    if (setImp) builder.method("setCount:", setImp);
    return builder.build();
}

using NoCount = int (*)(id, SEL);
using NoSet = void (*)(id, SEL, int);

TEST(ProtocolConformance, ReallyConformsListsWhatIsMissing) {
    const Strict &s = strict();
    Class none = strictClass("RNone", false, NoCount(), NoSet());
    Class all = strictClass("RAll", true, count, setCount);
    // RInherits has no methods of its own, so it conforms only if the search goes up to RAll.
    Class inherits = plainClass("RInherits", "RAll");
    Class wrongArgument = strictClass("RWrongArgument", true, count, setCountDouble);
    Class wrongResult = strictClass("RWrongResult", true, countAsDouble, setCount);
    Class onlyCount = strictClass("ROnlyCount", false, count, NoSet());

    const struct {
        Class cls;
        Protocol *protocol;
        char answer;
        // One group per protocol that lacks methods of its own, class methods first, with
        // incorporated protocols following depth first. RNone against RTop lists RTop, RLeft and
        // RDeep, then passes RRight silently and lists RDeep again, because the diamond reaches it
        // twice.
        const char *listed;
    } cases[] = {
        {none, s.top, 0, "{RTop +make -count -setCount:}{RLeft -left}{RDeep -deep}{RDeep -deep}"},
        {all, s.top, 1, ""},
        {inherits, s.top, 1, ""},  // methods found on the superclass
        {wrongArgument, s.top, 0, "{RTop -setCount:}"},
        {wrongResult, s.top, 0, "{RTop -count}"},
        {onlyCount, s.top, 0, "{RTop +make -setCount:}{RLeft -left}{RDeep -deep}{RDeep -deep}"},
        {onlyCount, s.right, 0, "{RDeep -deep}"},  // nothing missing of its own: no group of its own
        {all, s.offsets, 1, ""},                    // offsets are not compared
        {wrongArgument, s.offsets, 0, "{ROffsets -setCount:}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cls->name) + " " + c.protocol->protocol_name);
        // The opening bracket is there beforehand to show that the report is appended and does not
        // overwrite the string.
        DString out("[");
        EXPECT_EQ(QFOstrel_ClassReallyConformsTo(c.cls, c.protocol, out.get()), c.answer);
        EXPECT_EQ(out.str(), std::string("[") + c.listed);
        // Without a string to report into, the answer must stay the same.
        EXPECT_EQ(QFOstrel_ClassReallyConformsTo(c.cls, c.protocol, nullptr), c.answer);
    }
    EXPECT_EQ(QFOstrel_ClassReallyConformsTo(Nil, s.top, nullptr), 0);
    EXPECT_EQ(QFOstrel_ClassReallyConformsTo(all, nullptr, nullptr), 0);
}

// Protocol records built at run time can incorporate each other; every walk still ends.
TEST(ProtocolConformance, IncorporationCyclesEnd) {
    Class adopter = classNamed("CycleAdopter");
    Protocol *a;
    if (adopter) {
        a = adopter->protocols->list[0];
    } else {
        a = ort::makeProtocol("CycleA", {}, {ort::describe<decltype(&plain)>("cycleMethod")});
        Protocol *b = ort::makeProtocol("CycleB", {a}, {});
        // The cycle can only be closed afterwards: CycleB needs the pointer to CycleA, so CycleA
        // starts with no list and receives one here, before the class adopts it.
        a->protocol_list = ort::makeProtocolList({b});
        adopter = ort::ClassBuilder("CycleAdopter", "Object", sizeof(ort_object)).protocol(a).build();
    }
    Protocol *b = a->protocol_list->list[0];
    EXPECT_EQ(QFOstrel_LookupProtocol(adopter, "CycleB"), b);
    // A hit can stop early, but a miss has to go through everything reachable, so this is the call
    // that would loop forever on a cycle.
    EXPECT_EQ(QFOstrel_LookupProtocol(adopter, "CycleNone"), nullptr);
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "CycleNone"), nullptr);  // a full collection
    EXPECT_EQ(QFOstrel_LookupProtocol(Nil, "CycleB"), b);
    DString out;
    EXPECT_EQ(QFOstrel_ClassReallyConformsTo(adopter, b, out.get()), 0);
    // CycleB has no methods and gets no group, CycleA gets one, and returning to CycleB ends the
    // walk. The guard must not simply skip whatever was seen before, since the diamond above
    // expects RDeep twice.
    EXPECT_EQ(out.str(), "{CycleA -cycleMethod}");
}

TEST(ProtocolConformance, Equivalence) {
    const Strict &s = strict();
    Protocol *empty1 = ort::makeProtocol("EqEmpty", {}, {});
    Protocol *empty2 = ort::makeProtocol("EqEmptyToo", {}, {});
    Protocol *oneDeep = ort::makeProtocol("EqOneDeep", {s.deep}, {{"other", "v16@0:8"}});
    // Equivalence goes by the sizes of the lists, not their contents. RLeft and EqOneDeep each
    // have one incorporated protocol and one instance method, so they match; RLeft and RRight both
    // incorporate RDeep but have 1 and 0 instance methods.
    const struct {
        Protocol *a, *b;
        char answer;
    } cases[] = {
        {s.top, s.top, 1},
        {empty1, empty2, 1},    // missing lists count as empty
        {s.left, oneDeep, 1},   // same counts, different methods
        {s.left, s.right, 0},   // one instance method against none
        {s.top, s.left, 0},
        {empty1, s.deep, 0},
        {empty1, nullptr, 0},
        {nullptr, nullptr, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QFOstrel_EquivalentProtocols(c.a, c.b), c.answer);
        // Each pair is asked both ways round, so a check that only looks from the first argument,
        // or mishandles null on one side, is caught.
        EXPECT_EQ(QFOstrel_EquivalentProtocols(c.b, c.a), c.answer);
    }
}

// The category on Protocol, sent as scripts send it.
id protocolClass() { return reinterpret_cast<id>(ort_class_Protocol()); }

// Copies the elements out in list order, so they can be compared with a vector. The List stays
// with the caller, who still has to free it.
std::vector<id> listContents(id list) {
    std::vector<id> contents;
    const unsigned n = ort::send<unsigned>(list, ORT_SEL("count"));
    for (unsigned i = 0; i < n; i++) contents.push_back(ort::send<id>(list, ORT_SEL("objectAt:"), i));
    return contents;
}
id asObject(Protocol *p) { return reinterpret_cast<id>(p); }

// Records the zone of every List allocated while it lives.
class ListZoneProbe {
public:
    // The previous hook is stored in next() before record is installed, because record forwards
    // every allocation to it. The log and next() are shared statics, so only one probe may be
    // alive at a time.
    ListZoneProbe() : saved_(_zoneAlloc) {
        zones().clear();
        next() = saved_;
        _zoneAlloc = record;
    }
    // Puts the earlier allocator back, so later tests run without the recording.
    ~ListZoneProbe() { _zoneAlloc = saved_; }
    static std::vector<NXZone *> &zones() {
        static std::vector<NXZone *> z;
        return z;
    }

private:
    // Returns a reference to a static function pointer, which is why the constructor can assign to
    // the call.
    static id (*&next())(Class, size_t, NXZone *) {
        static id (*n)(Class, size_t, NXZone *) = nullptr;
        return n;
    }
    // Must be static to fit the plain function pointer of the hook. It has no object to read
    // saved_ from and uses next() instead.
    static id record(Class cls, size_t extra, NXZone *zone) {
        // Only List itself is recorded. Other classes pass through unlogged, so unrelated
        // allocations do not upset the count of zones.
        if (cls == ort_class_List()) zones().push_back(zone);
        return next()(cls, extra, zone);
    }
    id (*saved_)(Class, size_t, NXZone *);
};

TEST(ProtocolCategory, ListsAndLookups) {
    const Strict &s = strict();
    const Hierarchy &h = hierarchy();
    Class all = strictClass("RAll", true, count, setCount);
    (void)all;

    id top = asObject(s.top);
    // The accessors hand out the record's own lists, not copies, hence the pointer comparison.
    EXPECT_EQ(ort::send<ort_protocol_list *>(top, ORT_SEL("_protocol_list")), s.top->protocol_list);
    EXPECT_EQ(ort::send<ort_method_description_list *>(top, ORT_SEL("_instance_methods")), s.top->instance_methods);
    EXPECT_EQ(ort::send<ort_method_description_list *>(top, ORT_SEL("_class_methods")), s.top->class_methods);

    EXPECT_EQ(ort::send<Protocol *>(protocolClass(), ORT_SEL("lookup:"), "ProtoOuter"), h.outer);
    EXPECT_EQ(ort::send<Protocol *>(protocolClass(), ORT_SEL("lookup:"), "ProtoNobodyAdopts"), nullptr);
    EXPECT_EQ(ort::send<Protocol *>(protocolClass(), ORT_SEL("lookup:forClass:"), "ProtoInner", h.derived),
              h.inner);
    EXPECT_EQ(ort::send<Protocol *>(protocolClass(), ORT_SEL("lookup:forClass:"), "ProtoInner", h.lone), nullptr);

    // Adopted twice (through a second list) and alongside another: each once, in list order.
    Class twice = classNamed("ProtoTwiceClass");
    if (!twice) {
        twice = ort::ClassBuilder("ProtoTwiceClass", "ProtoBase", sizeof(ort_object))
                    .protocol(s.left)
                    .protocol(s.deep)
                    .build();
        // The added list comes before the one from the builder, and a repeated RDeep is dropped,
        // which gives RDeep, RRight, RLeft below. It is added only when the class is new, or every
        // run would add another list.
        class_addProtocols(twice, ort::makeProtocolList({s.deep, s.right}));
    }
    // Adopts nothing itself. getProtocolsForClass: answers an empty List for it, so unlike
    // lookup:forClass: that method does not look at superclasses.
    Class subclass = plainClass("ProtoTwiceSubclass", "ProtoTwiceClass");

    // Has to stand before the table, because the messages in the table's initialisers are what
    // create the Lists.
    ListZoneProbe probe;
    const struct {
        const char *what;
        id list;
        std::vector<id> expected;
    } lists[] = {
        {"subprotocols", ort::send<id>(top, ORT_SEL("getSubprotocols")), {asObject(s.left), asObject(s.right)}},
        {"no subprotocols", ort::send<id>(asObject(s.deep), ORT_SEL("getSubprotocols")), {}},
        {"class", ort::send<id>(protocolClass(), ORT_SEL("getProtocolsForClass:"), twice),
         {asObject(s.deep), asObject(s.right), asObject(s.left)}},
        {"subclass", ort::send<id>(protocolClass(), ORT_SEL("getProtocolsForClass:"), subclass), {}},
        {"nil", ort::send<id>(protocolClass(), ORT_SEL("getProtocolsForClass:"), Nil), {}},
    };
    // Five rows, five Lists: an empty result or a Nil class still produces a List, made in the
    // temporary zone like the rest.
    EXPECT_EQ(ListZoneProbe::zones(), std::vector<NXZone *>(5, QFOstrel_TmpZone));
    for (const auto &l : lists) {
        SCOPED_TRACE(l.what);
        ASSERT_NE(l.list, nil);
        EXPECT_EQ(l.list->isa, ort_class_List());
        EXPECT_EQ(listContents(l.list), l.expected);
        // The receiver of the message owns nothing further here: each List is freed by this test
        // once its contents have been compared.
        freeObject(l.list);
    }
}

}  // namespace
