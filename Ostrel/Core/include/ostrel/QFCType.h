// Language C type tables: one per scripting language, mapping type encodings to the
// language's type names and back, with the two conversion handlers of each C type (I2C:
// language value to C memory, C2I: C memory to language value) and fallbacks for compound
// types. Also the process-wide alias table and the registry of tables by language name.
//
// Interpreter values are opaque words (a language passes pointers to its own values).
// Fallible routines answer 0 or 1 and append their message to a Tcl dynamic string.
#pragma once

#include <tcl.h>

#include "ostrel/QFMethod.h"
#include "runtime/types.h"

extern "C" {

typedef struct QFOstrelCType QFOstrelCType;

// Qualifier flags ORed into a handler's flags, and the caller's flags.
enum {
    QFOSTREL_FLAG_WHOLE_WORD = 0x100,    // the location is a whole 8-byte result word
    QFOSTREL_FLAG_OWNED_STRING = 0x200,  // C strings at the location belong to the conversion
};

// Converts one value; answers 0, or 1 with a message appended to error.
typedef int (*QFOstrelConvHandler)(void *interp, Tcl_DString *error, void *value, void *location, char byte,
                                   QFOstrelCType *entry, int flags);
typedef int (*QFOstrelConvFallback)(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value,
                                    void *location, char byte, const char *encoding, QFOstrelCType *entry,
                                    int flags);
typedef int (*QFOstrelT2NFallback)(QFOstrelCTypeTable *table, const char *encoding, int flags, Tcl_DString *out);
typedef int (*QFOstrelN2TFallback)(QFOstrelCTypeTable *table, const char *name, int flags, Tcl_DString *out);
typedef int (*QFOstrelT2NQualifierCallback)(QFOstrelCType *entry, int flags, Tcl_DString *out);
typedef int (*QFOstrelN2TQualifierParser)(const char *text, int *flags, Tcl_DString *out);

// Send kinds of QFOstrel_MsgSend and its hooks.
enum { QFOSTREL_SEND_MESSAGE = 0, QFOSTREL_SEND_SUPER = 1, QFOSTREL_SEND_FUNCTION = 2 };

// Hook answers: 0 go on, 1 error (message in error), 2 handled (result already set).
typedef int (*QFOstrelMsgSendHook)(Tcl_DString *error, int kind, void *receiverArg, QFMethodDesc *method, int argc,
                                   void **argv, void *result, QFOstrelCTypeTable *table);
typedef int (*QFOstrelMessageHook2)(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind,
                                    void *receiverArg, QFMethodDesc *method, int argc, void **argv,
                                    QFMethodArgFrame *frame, int stackBytes, void *result);
// Define hooks and callbacks: stored and settable, called by nothing in the core.
typedef void *(*QFOstrelDefineHook)(void *);

struct QFOstrelCTypeTable {
    void *reserved;
    QFOstrelCTypeTable *next;  // the registry link
    char *language;            // the table's own copy
    int option;
    Tcl_HashTable tTable;  // encoding -> entry
    Tcl_HashTable nTable;  // type name -> entry
    QFOstrelT2NFallback t2nFallback;
    QFOstrelN2TFallback n2tFallback;
    QFOstrelT2NQualifierCallback t2nQualifier;
    QFOstrelN2TQualifierParser n2tQualifierParser;
    QFOstrelConvFallback i2cFallback;
    QFOstrelConvFallback c2iFallback;
    char byteOption;
    QFOstrelMsgSendHook msgSendHook;
    QFOstrelMsgSendHook msgSendHook2;
    QFOstrelDefineHook classDefineHook;
    QFOstrelDefineHook classDefinedCallback;
    QFOstrelDefineHook categoryDefineHook;
    QFOstrelDefineHook categoryDefinedCallback;
    QFOstrelDefineHook protocolDefineHook;
    QFOstrelDefineHook protocolDefinedCallback;
};

struct QFOstrelCType {
    void *reserved;
    const char *encoding;  // the T table's stored key
    const char *name;      // the N table's stored key
    QFOstrelConvHandler i2c;
    void *i2cData;
    QFOstrelConvHandler c2i;
    void *c2iData;
};

QFOstrelCTypeTable *QFOstrel_NewCTypeTable(const char *language, int option, QFOstrelT2NFallback t2n,
                                           QFOstrelN2TFallback n2t, QFOstrelT2NQualifierCallback t2nQualifier,
                                           QFOstrelN2TQualifierParser n2tQualifierParser,
                                           QFOstrelConvFallback i2cFallback, QFOstrelConvFallback c2iFallback,
                                           char byteOption) noexcept;
QFOstrelCTypeTable *QFOstrel_AddCType(QFOstrelCTypeTable *table, const char *encoding, const char *name,
                                      QFOstrelConvHandler i2c, void *i2cData, QFOstrelConvHandler c2i,
                                      void *c2iData) noexcept;
const char *QFOstrel_AddCTypeFix(const char *canonical, const char *alias) noexcept;
void QFOstrel_GetCTypes(QFOstrelCTypeTable *table, Tcl_DString *out) noexcept;
QFOstrelCType *QFOstrel__CTypeTFind(QFOstrelCTypeTable *table, const char *encoding) noexcept;
const char *QFOstrel__NameForCType(QFOstrelCTypeTable *table, const char *encoding) noexcept;
QFOstrelCType *QFOstrel__CTypeNFind(QFOstrelCTypeTable *table, const char *name) noexcept;
const char *QFOstrel__CTypeForName(QFOstrelCTypeTable *table, const char *name) noexcept;
char QFOstrel_IsValidCType(QFOstrelCTypeTable *table, const char *encoding) noexcept;
char QFOstrel_IsValidIVarType(QFOstrelCTypeTable *table, const char *encoding) noexcept;
char QFOstrel_IsValidReturnType(QFOstrelCTypeTable *table, const char *encoding) noexcept;
char QFOstrel_IsValidArgType(QFOstrelCTypeTable *table, const char *encoding) noexcept;
int QFOstrel_T2N(QFOstrelCTypeTable *table, const char *encoding, Tcl_DString *out) noexcept;
int QFOstrel_N2T(QFOstrelCTypeTable *table, const char *name, Tcl_DString *out) noexcept;
int QFOstrel_I2C(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value, void *location,
                 char byte, const char *encoding, int flags) noexcept;
int QFOstrel_C2I(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, void *value, void *location,
                 char byte, const char *encoding, int flags) noexcept;
int QFOstrel_CheckObjectType(id object, const char *encoding, const char *prefix, const char *name,
                             Tcl_DString *error) noexcept;
QFOstrelCTypeTable *QFOstrel_GetLanguageTable(const char *language) noexcept;
QFOstrelMsgSendHook QFOstrel_SetMsgSendHook(const char *language, QFOstrelMsgSendHook hook) noexcept;
QFOstrelMsgSendHook QFOstrel_GetMsgSendHook(const char *language) noexcept;
QFOstrelDefineHook QFOstrel_SetClassDefineHook(const char *language, QFOstrelDefineHook hook) noexcept;
QFOstrelDefineHook QFOstrel_SetCategoryDefineHook(const char *language, QFOstrelDefineHook hook) noexcept;
QFOstrelDefineHook QFOstrel_SetProtocolDefineHook(const char *language, QFOstrelDefineHook hook) noexcept;
QFOstrelDefineHook QFOstrel_GetClassDefineHook(const char *language) noexcept;
QFOstrelDefineHook QFOstrel_GetCategoryDefineHook(const char *language) noexcept;
QFOstrelDefineHook QFOstrel_GetProtocolDefineHook(const char *language) noexcept;

// Message sending: the one road from a scripting language into the runtime.
int QFOstrel_MsgSend(void *interp, Tcl_DString *error, QFOstrelCTypeTable *table, int kind, void *receiver, SEL sel,
                     QFMethodDesc *method, int argc, void **argv, void *result) noexcept;
QFOstrelMessageHook2 QFOstrel_SetMessageHook2(QFOstrelMessageHook2 hook) noexcept;
QFOstrelMessageHook2 QFOstrel_GetMessageHook2(void) noexcept;

}  // extern "C"
