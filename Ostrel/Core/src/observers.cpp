// Observer chains around the runtime's allocation and deallocation hooks. Each chain saves the
// hook it replaces and calls it; observers run newest first.
//
// Observers may add or remove observers (themselves included) while a chain is walked: a
// removal during a walk only clears the node's function, and the cleared nodes are unlinked
// and released when the outermost walk of that chain ends.
//
// Whether an id designates a live object comes from the runtime's own records of what it
// handed out: an id a script supplies is never read.
#include <cstdint>

#include "DirtyPriv.h"
#include "ostrel/QFLifetime.h"

namespace {

typedef void (*Observer)(id);

struct Node {
    Node *next;
    Observer observer;  // NULL: removed during a walk, unlinked when the walk ends
};

struct Chain {
    Node *head = nullptr;
    int walking = 0;      // depth of walks in progress (frees can nest)
    bool cleared = false;  // some node was cleared during a walk
};

Chain deallocChain, allocChain;
id (*savedDealloc)(id) = nullptr;
id (*savedZoneAlloc)(Class, size_t, NXZone *) = nullptr;

void sweep(Chain &chain) {
    for (Node **link = &chain.head; *link;) {
        Node *node = *link;
        if (node->observer) {
            link = &node->next;
        } else {
            *link = node->next;
            NXZoneFree(QFOstrel_RuntimeZone, node);
        }
    }
    chain.cleared = false;
}

// Keeps the walk depth right when an observer raises.
class Walk {
public:
    explicit Walk(Chain &chain) : chain_(chain) { chain_.walking++; }
    ~Walk() {
        if (--chain_.walking == 0 && chain_.cleared) sweep(chain_);
    }
    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

private:
    Chain &chain_;
};

void notify(Chain &chain, id object) {
    Walk walk(chain);
    // A node is never released during the walk, so following next stays safe; nodes added
    // meanwhile go in front and are not visited by this walk.
    for (Node *node = chain.head; node; node = node->next)
        if (Observer observer = node->observer) observer(object);
}

void add(Chain &chain, Observer observer) {
    if (!observer) return;
    for (Node *node = chain.head; node; node = node->next)
        if (node->observer == observer) return;
    auto *node = static_cast<Node *>(NXZoneMalloc(QFOstrel_RuntimeZone, sizeof(Node)));
    node->next = chain.head;
    node->observer = observer;
    chain.head = node;
}

void remove(Chain &chain, Observer observer) {
    if (!observer) return;
    for (Node **link = &chain.head; *link; link = &(*link)->next) {
        Node *node = *link;
        if (node->observer != observer) continue;
        if (chain.walking) {
            node->observer = nullptr;
            chain.cleared = true;
        } else {
            *link = node->next;
            NXZoneFree(QFOstrel_RuntimeZone, node);
        }
        return;
    }
}

id deallocChainFunction(id object) {
    notify(deallocChain, object);
    return savedDealloc(object);
}

id allocChainFunction(Class cls, size_t extraBytes, NXZone *zone) {
    id object = savedZoneAlloc(cls, extraBytes, zone);
    notify(allocChain, object);
    return object;
}

}  // namespace

extern "C" {

QFOstrelUnregisterFunction QFOstrel_RegisterUnregister(QFOstrelUnregisterFunction observer) noexcept {
    if (!savedDealloc) {
        savedDealloc = _dealloc;
        _dealloc = deallocChainFunction;
    }
    add(deallocChain, observer);
    return observer;
}

QFOstrelUnregisterFunction QFOstrel_RegisterUnregisterRemove(QFOstrelUnregisterFunction observer) noexcept {
    remove(deallocChain, observer);
    return observer;
}

QFOstrelRegisterFunction QFOstrel_RegisterRegister(QFOstrelRegisterFunction observer) noexcept {
    if (!savedZoneAlloc) {
        savedZoneAlloc = _zoneAlloc;
        _zoneAlloc = allocChainFunction;
    }
    add(allocChain, observer);
    return observer;
}

QFOstrelRegisterFunction QFOstrel_RegisterRegisterRemove(QFOstrelRegisterFunction observer) noexcept {
    remove(allocChain, observer);
    return observer;
}

}  // extern "C"

extern "C" const char *QFOstrel_IsIdInvalid(id object) noexcept {
    if (!object) return nullptr;
    if (reinterpret_cast<uintptr_t>(object) % 4 != 0) return "Illegal id pointer";
    switch (ort_object_state(object)) {
    case ORT_FREED:
        return "Freed object";
    case ORT_INSTANCE:
    case ORT_CLASS:
    case ORT_METACLASS:
        return nullptr;
    default:
        return "Not an object nor a class";
    }
}
