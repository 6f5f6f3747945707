// Observer chains around allocation and deallocation: order, duplicates, and observers that
// change the chain while it is being walked.
#include <string>
#include <vector>

#include "core_support.h"
#include "ostrel/QFLifetime.h"

using namespace coretest;

namespace {

// One log shared by the deallocation and allocation observers. Each test clears it just before the
// step it measures, and reads the order of calls from the order of entries.
std::vector<std::string> seen;

// What a deallocation observer sees of the object: it has not been freed yet.
void observeA(id object) {
    // The state is asked first and isa is followed only for a live instance. An ObservedThing seen
    // in time logs "A:ObservedThing"; one freed too early would log "A:gone".
    seen.push_back(std::string("A:") + (ort_object_state(object) == ORT_INSTANCE ? object->isa->name : "gone"));
}
void observeB(id) { seen.push_back("B"); }
void observeC(id) { seen.push_back("C"); }
void removesItself(id) {
    seen.push_back("self");
    // This takes out the observer the walk is currently calling. The walk must still go on to
    // those behind it, as the "self", "B" case expects.
    QFOstrel_RegisterUnregisterRemove(removesItself);
}
void removesC(id) {
    seen.push_back("removesC");
    QFOstrel_RegisterUnregisterRemove(observeC);
}
void addsB(id) {
    // A new observer goes in at the front, which the current walk has already passed, so B is
    // called from the next free onwards.
    seen.push_back("addsB");
    QFOstrel_RegisterUnregister(observeB);
}
// Frees another object from inside a walk: the walk nests.
id inner = nil;
void freesInner(id object) {
    seen.push_back("freesInner");
    if (inner && object != inner) {
        id doomed = inner;
        inner = nil;
        // Unregistering before the free keeps this observer out of the nested walk, so the log
        // holds "freesInner" once. Clearing inner first also ensures that no later call can free
        // the same object twice.
        QFOstrel_RegisterUnregisterRemove(freesInner);
        freeObject(doomed);
    }
}

// Registers the observers, frees one object and returns what they logged, then removes the same
// observers again. With an empty list it shows whether an earlier step left anything in the chain.
std::vector<std::string> seenWhenFreeing(std::initializer_list<QFOstrelUnregisterFunction> observers) {
    plainClass("ObservedThing");
    for (auto observer : observers) QFOstrel_RegisterUnregister(observer);
    seen.clear();
    id object = newObject("ObservedThing");
    freeObject(object);
    EXPECT_EQ(ort_object_state(object), ORT_FREED);  // the saved hook still frees
    std::vector<std::string> result = seen;
    for (auto observer : observers) QFOstrel_RegisterUnregisterRemove(observer);
    return result;
}

using Seen = std::vector<std::string>;

struct ChainCase {
    const char *what;
    // An initializer_list only refers to its elements. They live as long as the braced cases array
    // in the test, so a ChainCase should not be copied out of that scope.
    std::initializer_list<QFOstrelUnregisterFunction> registered;  // in this order
    Seen firstFree, secondFree;
};

TEST(DeallocObservers, ChainCases) {
    // Registering {addsB, observeC} gives the walk C, addsB. That walk puts B in front, so the
    // second free logs B, C, addsB; registering B once more then adds no second node. In the
    // duplicates case B also keeps its old place behind C instead of moving to the front.
    const ChainCase cases[] = {
        {"newest first, before the free", {observeA, observeB, observeC}, {"C", "B", "A:ObservedThing"},
         {"C", "B", "A:ObservedThing"}},
        {"duplicates keep one node", {observeB, observeC, observeB}, {"C", "B"}, {"C", "B"}},
        {"removing itself during the walk", {observeB, removesItself, observeC}, {"C", "self", "B"}, {"C", "B"}},
        {"removing a later one during the walk", {observeC, removesC, observeB}, {"B", "removesC"}, {"B", "removesC"}},
        {"adding during the walk", {addsB, observeC}, {"C", "addsB"}, {"B", "C", "addsB"}},
    };
    for (const ChainCase &c : cases) {
        plainClass("ObservedThing");
        for (auto observer : c.registered) QFOstrel_RegisterUnregister(observer);
        Seen got[2];
        // Two objects are freed per case without touching the chain in between, because a change
        // made during the first walk may show only in the second.
        for (Seen &s : got) {
            seen.clear();
            id object = newObject("ObservedThing");
            freeObject(object);
            EXPECT_EQ(ort_object_state(object), ORT_FREED) << c.what;  // the saved hook still frees
            s = seen;
        }
        EXPECT_EQ(got[0], c.firstFree) << c.what;
        EXPECT_EQ(got[1], c.secondFree) << c.what;
        // All six are removed, not just those in c.registered, because addsB brings in observeB on
        // its own. A leftover would spoil the next case, and removing an absent observer does no
        // harm.
        for (auto observer : {observeA, observeB, observeC, removesItself, removesC, addsB})
            QFOstrel_RegisterUnregisterRemove(observer);
    }
}

TEST(DeallocObservers, RemovingAnAbsentObserverChangesNothing) {
    QFOstrel_RegisterUnregisterRemove(observeC);
    // The answer is the function passed in, whether or not it was registered.
    EXPECT_EQ(QFOstrel_RegisterUnregisterRemove(observeC), observeC);
    EXPECT_EQ(seenWhenFreeing({observeB}), Seen({"B"}));
    EXPECT_EQ(seenWhenFreeing({}), Seen());
}

TEST(DeallocObservers, NestedFreeDuringAWalk) {
    plainClass("ObservedThing");
    inner = newObject("ObservedThing");
    // freesInner sets inner to nil, so the pointer is kept here for the state check at the end.
    id innerObject = inner;
    QFOstrel_RegisterUnregister(observeB);
    QFOstrel_RegisterUnregister(freesInner);
    seen.clear();
    id outer = newObject("ObservedThing");
    freeObject(outer);
    // The outer walk frees inner (a nested walk that still sees freesInner, now cleared, and
    // B), then goes on to B.
    EXPECT_EQ(seen, Seen({"freesInner", "B", "B"}));
    EXPECT_EQ(ort_object_state(innerObject), ORT_FREED);
    EXPECT_EQ(ort_object_state(outer), ORT_FREED);
    QFOstrel_RegisterUnregisterRemove(observeB);
    // freesInner removed itself during the walk, so taking out observeB is enough to leave the
    // chain empty, and this call confirms it.
    EXPECT_EQ(seenWhenFreeing({}), Seen());
}

std::vector<id> allocated;
void observeAllocation(id object) {
    allocated.push_back(object);
    // Registered observers must find a finished instance; "not yet" would mean the call came
    // before isa was set up.
    seen.push_back(ort_object_state(object) == ORT_INSTANCE ? object->isa->name : "not yet");
}
void observeAllocationToo(id) { seen.push_back("second"); }

TEST(AllocObservers, SeeEveryNewObjectAfterItIsMade) {
    plainClass("ObservedThing");
    EXPECT_EQ(QFOstrel_RegisterRegister(observeAllocation), observeAllocation);
    QFOstrel_RegisterRegister(observeAllocationToo);
    // Registering again must neither move nor repeat the observer. If it moved to the front,
    // "second" would be logged last; if it were added twice, allocated would hold the object
    // twice.
    QFOstrel_RegisterRegister(observeAllocation);
    seen.clear();
    allocated.clear();
    id object = newObject("ObservedThing");
    EXPECT_EQ(seen, Seen({"second", "ObservedThing"}));
    EXPECT_EQ(allocated, std::vector<id>({object}));
    QFOstrel_RegisterRegisterRemove(observeAllocation);
    QFOstrel_RegisterRegisterRemove(observeAllocationToo);
    seen.clear();
    // With both observers removed, neither freeing the old object nor making a new one may log
    // anything.
    freeObject(object);
    freeObject(newObject("ObservedThing"));
    EXPECT_EQ(seen, Seen());
}

}  // namespace
