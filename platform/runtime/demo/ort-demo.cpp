// A small tour of the object runtime: a class defined from C++, typed sends, a category,
// a super send and an error caught by a handler.
#include <cstdio>

#include "runtime/Object.h"
#include "runtime/builder.h"
#include "runtime/exceptions.h"
#include "runtime/send.h"

namespace {

// Deriving from ort_object puts the object header first, so a Counter pointer also serves as an id
// and is encoded "@".
struct Counter : ort_object {
    int count;
};

// Returns self, which is why callers send it with id as the result type.
id counterIncrement(Counter *self, SEL, int by) {
    self->count += by;
    return self;
}
int counterCount(Counter *self, SEL) { return self->count; }
int counterDoubled(Counter *self, SEL) { return self->count * 2; }

}  // namespace

int main() {
    Class counter = ort::ClassBuilder("Counter", "Object", sizeof(Counter))
                        .ivar(ORT_IVAR(Counter, count))
                        .method("increment:", counterIncrement)
                        .method("count", counterCount)
                        .build();
    // The class is itself an object, so it can be cast to id and receive new.
    id c = ort::send<id>(reinterpret_cast<id>(counter), ORT_SEL("new"));
    ort::send<id>(c, ORT_SEL("increment:"), 20);
    ort::send<id>(c, ORT_SEL("increment:"), 1);
    std::printf("%s count = %d\n", object_getClassName(c), ort::send<int>(c, ORT_SEL("count")));
    std::printf("encoding of increment: %s\n",
                class_getInstanceMethod(counter, ORT_SEL("increment:"))->method_types);

    // The method joins the class, not an instance, so c, made earlier, answers it too: with count
    // at 21 it gives 42.
    ort::CategoryBuilder("Doubling", counter).method("doubled", counterDoubled).build();
    std::printf("after a category, doubled = %d\n", ort::send<int>(c, ORT_SEL("doubled")));

    NX_DURING
        ort::send<id>(c, ORT_SEL("noSuchMessage"));
    // The raised value may own the text behind data1, so print it before the handler ends.
    NX_HANDLER
        std::printf("caught error %d: %s\n", NXLocalHandler.code, static_cast<const char *>(NXLocalHandler.data1));
    NX_ENDHANDLER

    ort::send<id>(c, ORT_SEL("free"));
    // Only the address is looked up; the freed memory is not read.
    std::printf("after free the runtime reports state %d (freed)\n", ort_object_state(c));
    return 0;
}
