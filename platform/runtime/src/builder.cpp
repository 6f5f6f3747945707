// Class, category and protocol records made from C++ definitions. Records are permanent.
#include "runtime/builder.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/Object.h"
#include "runtime/exceptions.h"

namespace ort {

// Turns C++ descriptions into the C records the runtime works on. Tables collect methods, then
// build() or makeProtocol copies them into zeroed calloc blocks and passes the finished record to
// the runtime. Classes, categories and protocols share list makers that answer null for empty
// input. A superclass must be registered before a builder names it, and a class is registered only
// after its metaclass is filled in.
MethodTable &MethodTable::addRaw(const char *selector, const char *types, IMP imp) {
    // Lookup compares selectors by pointer, so the name must go through sel_registerName to match
    // the one a caller sends.
    methods_.push_back(ort_method{sel_registerName(selector), NXUniqueString(types), imp});
    return *this;
}

ort_method_list *MethodTable::list() const {
    if (methods_.empty()) return nullptr;
    // The list struct already holds one element, so three methods take the struct plus two
    // ort_method. Zeroed memory leaves method_next null, which ends the chain findMethodIn walks.
    auto *l = static_cast<ort_method_list *>(
        std::calloc(1, sizeof(ort_method_list) + (methods_.size() - 1) * sizeof(ort_method)));
    l->method_count = static_cast<int>(methods_.size());
    for (size_t i = 0; i < methods_.size(); i++) l->method_list[i] = methods_[i];
    return l;
}

ort_protocol_list *makeProtocolList(const std::vector<Protocol *> &protocols) {
    if (protocols.empty()) return nullptr;
    auto *l = static_cast<ort_protocol_list *>(
        std::calloc(1, sizeof(ort_protocol_list) + (protocols.size() - 1) * sizeof(Protocol *)));
    l->count = static_cast<int>(protocols.size());
    for (size_t i = 0; i < protocols.size(); i++) l->list[i] = protocols[i];
    return l;
}

// A null name means a root class and gives Nil; a name not yet registered raises rather than
// quietly making another root.
static Class superNamed(const char *name) {
    if (!name) return Nil;
    Class s = reinterpret_cast<Class>(objc_lookUpClass(name));
    if (!s) raiseText(NX_RUNTIME_ERROR_BASE, std::string("superclass ") + name + " is not defined");
    return s;
}

ClassBuilder::ClassBuilder(const char *name, const char *superName, std::size_t instanceSize)
    : ClassBuilder(name, superNamed(superName), instanceSize) {}

ClassBuilder::ClassBuilder(const char *name, Class super, std::size_t instanceSize)
    : name_(NXUniqueString(name)), super_(super), size_(instanceSize) {}

Class ClassBuilder::build() {
    auto *cls = static_cast<ort_class *>(std::calloc(1, sizeof(ort_class)));
    auto *meta = static_cast<ort_class *>(std::calloc(1, sizeof(ort_class)));
    cls->isa = meta;
    cls->super_class = super_;
    cls->name = name_;
    cls->version = version_;
    cls->info = ORT_CLS_CLASS;
    std::size_t size = size_;
    // The largest of the requested size, the superclass's and a bare ort_object wins: 8 requested
    // under a superclass of 24 gives 24, leaving room for the inherited part.
    if (super_ && size < static_cast<std::size_t>(super_->instance_size)) size = static_cast<std::size_t>(super_->instance_size);
    if (size < sizeof(ort_object)) size = sizeof(ort_object);
    cls->instance_size = static_cast<long>(size);
    if (!ivars_.empty()) {
        auto *l = static_cast<ort_ivar_list *>(
            std::calloc(1, sizeof(ort_ivar_list) + (ivars_.size() - 1) * sizeof(ort_ivar)));
        l->ivar_count = static_cast<int>(ivars_.size());
        for (size_t i = 0; i < ivars_.size(); i++)
            l->ivar_list[i] = ort_ivar{NXUniqueString(ivars_[i].name), NXUniqueString(ivars_[i].type), ivars_[i].offset};
        cls->ivars = l;
    }
    cls->methodLists = instance_.list();
    cls->protocols = makeProtocolList(protocols_);

    // The metaclass: its isa is the root's metaclass; its superclass is the superclass's
    // metaclass, or the root class itself for a root (class objects answer root methods).
    Class root = cls;
    while (root->super_class) root = root->super_class;
    // The walk above needs cls->super_class already set. With C under B under root A, C's
    // metaclass gets A's metaclass as isa and B's as superclass; for A itself the metaclass is its
    // own isa.
    meta->isa = root == cls ? meta : root->isa;
    meta->super_class = super_ ? super_->isa : cls;
    meta->name = name_;
    // This flag tells ort_lookup_slow that the receiver is itself a class, and so the one to
    // initialize.
    meta->info = ORT_CLS_META;
    meta->instance_size = static_cast<long>(sizeof(ort_class));
    meta->methodLists = class_.list();
    objc_registerClass(cls);
    return cls;
}

CategoryBuilder::CategoryBuilder(const char *categoryName, Class cls) : name_(NXUniqueString(categoryName)), cls_(cls) {}

void CategoryBuilder::build() {
    auto *cat = static_cast<ort_category *>(std::calloc(1, sizeof(ort_category)));
    cat->category_name = name_;
    // cls_ must not be Nil here; the category shares the class record's name pointer.
    cat->class_name = cls_->name;
    cat->instance_methods = instance_.list();
    cat->class_methods = class_.list();
    cat->protocols = makeProtocolList(protocols_);
    objc_addCategory(cat);
}

static ort_method_description_list *descriptionList(std::initializer_list<MethodDescSpec> specs) {
    if (specs.size() == 0) return nullptr;
    auto *l = static_cast<ort_method_description_list *>(std::calloc(
        1, sizeof(ort_method_description_list) + (specs.size() - 1) * sizeof(ort_method_description)));
    l->count = static_cast<int>(specs.size());
    int i = 0;
    for (const MethodDescSpec &s : specs)
        l->list[i++] = ort_method_description{sel_registerName(s.selector), NXUniqueString(s.types)};
    return l;
}

Protocol *makeProtocol(const char *name, std::initializer_list<Protocol *> incorporated,
                       std::initializer_list<MethodDescSpec> instanceMethods,
                       std::initializer_list<MethodDescSpec> classMethods) {
    auto *p = static_cast<Protocol *>(std::calloc(1, sizeof(Protocol)));
    // The isa lets the record stand as an object, as the cast to id below requires.
    p->isa = ort_class_Protocol();
    p->protocol_name = NXUniqueString(name);
    p->protocol_list = makeProtocolList(std::vector<Protocol *>(incorporated));
    p->instance_methods = descriptionList(instanceMethods);
    p->class_methods = descriptionList(classMethods);
    ort_register_static_object(reinterpret_cast<id>(p));
    return p;
}

}  // namespace ort
