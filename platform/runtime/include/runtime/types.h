// Core records of the object runtime. Everything here has C layout: the system reads these
// fields directly (class records, method and instance-variable lists, protocols, categories).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct ort_class *Class;
typedef struct ort_object {
    Class isa;
} *id;

// A selector is the unique C string of its name. It is a distinct pointer type so that
// encodings can tell it from a C string; sel_getName() gives the characters back.
typedef const struct ort_selector *SEL;

typedef void (*IMP)(void);
typedef signed char BOOL;
typedef const char *NXAtom;

#define YES ((BOOL)1)
#define NO ((BOOL)0)
#ifndef nil
#define nil ((id)0)
#endif
#ifndef Nil
#define Nil ((Class)0)
#endif

struct ort_ivar {
    const char *ivar_name;
    const char *ivar_type;
    int ivar_offset;
};

// A count followed by that many records.
struct ort_ivar_list {
    int ivar_count;
    struct ort_ivar ivar_list[1];
};

// {selector, type encoding, implementation}: the same three words as the core's method record.
struct ort_method {
    SEL method_name;
    const char *method_types;
    IMP method_imp;
};

// Method lists are chained; a category's list is put in front of the class's own.
struct ort_method_list {
    struct ort_method_list *method_next;
    int method_count;
    struct ort_method method_list[1];
};

struct ort_method_description {
    SEL name;
    const char *types;
};

struct ort_method_description_list {
    int count;
    struct ort_method_description list[1];
};

struct ort_protocol;

struct ort_protocol_list {
    struct ort_protocol_list *next;
    int count;
    struct ort_protocol *list[1];
};

// A protocol is an object of the class Protocol with these fields in this order (the class
// word first, inherited).
struct ort_protocol : ort_object {
    const char *protocol_name;
    struct ort_protocol_list *protocol_list;
    struct ort_method_description_list *instance_methods;
    struct ort_method_description_list *class_methods;
};
typedef struct ort_protocol Protocol;

struct ort_category {
    const char *category_name;
    const char *class_name;
    struct ort_method_list *instance_methods;
    struct ort_method_list *class_methods;
    struct ort_protocol_list *protocols;
};

struct ort_cache;

// Class-record info flags.
enum {
    ORT_CLS_CLASS = 0x1,
    ORT_CLS_META = 0x2,
    ORT_CLS_INITIALIZED = 0x4,   // private: +initialize has been sent
    ORT_CLS_INITIALIZING = 0x8,  // private: +initialize is running
};

struct ort_class {
    Class isa;  // the metaclass (for a metaclass: the root's metaclass)
    Class super_class;
    const char *name;  // writable: a rename stores a new unique string here
    long version;
    long info;
    long instance_size;
    struct ort_ivar_list *ivars;
    struct ort_method_list *methodLists;
    struct ort_protocol_list *protocols;
    struct ort_cache *cache;  // private: selector -> implementation
};

// The two-word super record: the receiver and the class where the lookup starts.
struct ort_super {
    id receiver;
    Class super_class;
};

}  // extern "C"

#define ORT_CLASS_IS_META(c) (((c)->info & ORT_CLS_META) != 0)
#define ORT_CLASS_IS_CLASS(c) (((c)->info & ORT_CLS_CLASS) != 0)
