// The compiled side of the Perl page benchmark (perlweb-controller-wrk.sh): a component class
// named like its page, with the same bindings as the Perl package of PerlPage.pl. Loaded into
// vantleperl with DynaLoader; the class registers when the library is loaded.
#include "foundation/Foundation.h"
#include "runtime/builder.h"
#include "veltrane/VLComponent.h"

namespace {

// The repetition's item is set on the page, as the Perl page's @IVARS allows.
struct CompiledPage : VLComponent {
    id item;
};
Class CompiledPageC;

id item(id self, SEL) { return reinterpret_cast<CompiledPage *>(self)->item; }
void setItem(id self, SEL, id value) {
    auto *page = reinterpret_cast<CompiledPage *>(self);
    id old = page->item;
    page->item = ns::retain(value);
    ns::release(old);
}
void dealloc(id self, SEL) {
    ns::release(reinterpret_cast<CompiledPage *>(self)->item);
    ns::superDealloc(self, CompiledPageC);
}

id greeting(id, SEL) { return ns::str("Hello from a page"); }

id items(id, SEL) {
    id list = ns::mutableArray(5);
    for (const char *item : {"alpha", "beta", "gamma", "delta", "epsilon"})
        ort::send<void>(list, ORT_SEL("addObject:"), ns::str(item));
    return list;
}

__attribute__((constructor)) void registerCompiledPage() {
    CompiledPageC = ort::ClassBuilder("CompiledPage", VLComponent_class(), sizeof(CompiledPage))
                        .ivar(ORT_IVAR(CompiledPage, item))
                        .method("greeting", greeting)
                        .method("items", items)
                        .method("item", item)
                        .method("setItem:", setItem)
                        .method("dealloc", dealloc)
                        .build();
}

}  // namespace
