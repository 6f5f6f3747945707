// The object-system core's process-wide services: one-time initialisation, the two memory
// zones, the option bytes, the replaceable error log, version queries, the framework
// directory, class renaming and instance-variable lookup.
#pragma once

#include <tcl.h>

#include "runtime/runtime.h"

extern "C" {

// Memory zones: long-lived data of the core and the bridge, and scratch data.
extern NXZone *QFOstrel_RuntimeZone;  // "QFOstrel-Runtime"
extern NXZone *QFOstrel_TmpZone;      // "QFOstrel-Temp-Stuff"

// The ten option bytes (NULL until QFOstrel_ControlInit). A byte is on when it is not 0.
extern char *QFOstrel_ControlBase;
enum {
    QFOstrel_Ctl_message_trace = 0,
    QFOstrel_Ctl_protocol_check_conformance = 1,
    QFOstrel_Ctl_class_redefine_ok = 2,
    QFOstrel_Ctl_protocol_redefine_ok = 3,
    QFOstrel_Ctl_method_description_super_check = 4,
    QFOstrel_Ctl_method_description_check = 5,
    QFOstrel_Ctl_show_loading = 6,
    QFOstrel_Ctl_use_ns_exceptions = 7,
    QFOstrel_Ctl_runtime_type_check = 8,
    QFOstrel_Ctl_bad_object_check = 9,
    QFOstrel_Ctl_count = 10
};

// The error log: printf-style, no newline added. Replaceable by any function of this type.
typedef void (*QFOstrelLogErrorFunction)(const char *format, ...);
extern QFOstrelLogErrorFunction QFOstrelLogError;

// An application-object slot; nothing in the system sets it.
extern id QFOstrel_NXAppPtr;

// Initialises the core once (zones, error log, option bytes, C type aliases, object naming,
// protocol table), around the optional class QFOstrelCustomInitialize's preInit and postInit.
void *QFOstrel_Init(void *any) noexcept;

NXZone *QFOstrel_GetRuntimeZone(void) noexcept;
NXZone *QFOstrel_GetTmpZone(void) noexcept;
char *QFOstrel_GetControlBase(void) noexcept;
void QFOstrel_ControlInit(void) noexcept;
void *QFOstrel_ErrorInit(void *any) noexcept;
QFOstrelLogErrorFunction QFOstrel_GetLogErrorFunction(void) noexcept;
char QFOstrel_GetCrashCatch(void) noexcept;
id QFOstrel_GetNXAppPtr(void) noexcept;

int QFOstrel_Version(void) noexcept;            // 30100
const char *QFOstrel_VersionName(void) noexcept;  // "3.1"
const char *QFOstrel_BuildDate(void) noexcept;    // "Sep 17 1996"

// With a directory: stores a copy of it. Answers the stored directory, or else the first of
// the defaults entry "Ostrel" "FRAMEWORK", $OSTREL_FRAMEWORK and the built-in path, stored.
const char *QFOstrel_FrameworkDirectory(const char *directory) noexcept;

// 0 when the class now has the new name; 1 with the refusal appended to error.
int QFOstrel_ClassRename(Class cls, const char *newName, Tcl_DString *error) noexcept;

// Instance-variable records along the object's class chain (its own class first).
struct ort_ivar *QFOstrel_FindIvar(id object, const char *name);
// The record after the named one in the same walk (the first record for a NULL name).
struct ort_ivar *QFOstrel_FindNextIvar(id object, const char *name);

}  // extern "C"
