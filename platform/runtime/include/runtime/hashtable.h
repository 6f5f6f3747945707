// The runtime's hash table of pointers, as used for the class table. Elements are keyed by
// the table's hash and equality functions; iteration goes with a state value.
#pragma once

#include "runtime/types.h"

extern "C" {

typedef struct NXHashTable NXHashTable;

typedef struct {
    unsigned (*hash)(const void *info, const void *data);
    int (*isEqual)(const void *info, const void *data1, const void *data2);
    void (*free)(const void *info, void *data);
    int style;
} NXHashTablePrototype;

typedef struct {
    long index;
} NXHashState;

NXHashTable *NXCreateHashTable(NXHashTablePrototype prototype, unsigned capacity, const void *info);
void NXFreeHashTable(NXHashTable *table);
unsigned NXCountHashTable(NXHashTable *table);
int NXHashMember(NXHashTable *table, const void *data);
void *NXHashGet(NXHashTable *table, const void *data);
void *NXHashInsert(NXHashTable *table, const void *data);  // answers the element it replaced
void *NXHashRemove(NXHashTable *table, const void *data);  // answers the removed element
NXHashState NXInitHashState(NXHashTable *table);
int NXNextHashState(NXHashTable *table, NXHashState *state, void **data);

// Prototypes for C strings and for elements whose first field is a C string.
extern const NXHashTablePrototype NXStrPrototype;
extern const NXHashTablePrototype NXPtrPrototype;
unsigned NXStrHash(const void *info, const void *data);
int NXStrIsEqual(const void *info, const void *data1, const void *data2);

}  // extern "C"
