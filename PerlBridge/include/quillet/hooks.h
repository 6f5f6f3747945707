// The interpreter's hook points: method calls on handles and on runtime class names, and the
// dereference of handles.
//
// Perl is not patched. QFCPerl_InstallOpHooks replaces the process-global op functions of the
// five method-call ops with wrappers; an op copies its function when it is compiled, so the
// program calls it once, after the first perl_alloc and before the first perl_parse. The
// wrappers consult the hook pointers below, which stay NULL (plain Perl behaviour) until the
// bridge's boot installs its callbacks. Hash and array dereference of a handle reaches the
// dereference hooks through the `%{}`/`@{}` overload of Quillet::Object.
#pragma once

#include "quillet/perl.h"

extern "C" {

// (stash of a blessed invocant, method name as written, qualifier included) -> glob or NULL.
typedef GV *(*QFCPerl_FetchmethodHook)(pTHX_ HV *stash, const char *name);
// (invocant that is not a reference, method-name value) -> glob or code value, or NULL.
typedef SV *(*QFCPerl_MethodHook)(pTHX_ SV *invocant, SV *name);
// (operand) -> the hash or array to use instead, or NULL.
typedef HV *(*QFCPerl_RV2HVHook)(pTHX_ SV *operand);
typedef AV *(*QFCPerl_RV2AVHook)(pTHX_ SV *operand);

// Each setter stores the pointer and returns it; each getter returns the current pointer.
// The pointers are process-wide: every interpreter of the process consults them.
QFCPerl_FetchmethodHook _QFCPerl_setFetchmethodHook(QFCPerl_FetchmethodHook hook) noexcept;
QFCPerl_MethodHook _QFCPerl_setMethodHook(QFCPerl_MethodHook hook) noexcept;
QFCPerl_RV2HVHook _QFCPerl_setRV2HVHook(QFCPerl_RV2HVHook hook) noexcept;
QFCPerl_RV2AVHook _QFCPerl_setRV2AVHook(QFCPerl_RV2AVHook hook) noexcept;
QFCPerl_FetchmethodHook _QFCPerl_getFetchmethodHook(void) noexcept;
QFCPerl_MethodHook _QFCPerl_getMethodHook(void) noexcept;
QFCPerl_RV2HVHook _QFCPerl_getRV2HVHook(void) noexcept;
QFCPerl_RV2AVHook _QFCPerl_getRV2AVHook(void) noexcept;

// Replaces the five method-call ops' entries of PL_ppaddr with the wrappers; later calls do
// nothing. Call after the first perl_alloc and before the first perl_parse of the process.
void QFCPerl_InstallOpHooks(void) noexcept;

// Installs the bridge's four callbacks (method, fetch-method, hash and array dereference, in
// this order); later calls do nothing.
void QuilletPriv_InstallHookCallbacks(void) noexcept;

// The pending call record: the method name and the qualifier (a class name or SUPER written
// before the method name) of a call on a handle, or the method name and the class name of a
// call on a runtime class. Set by the callbacks; read and cleared by the send functions that
// the callbacks select. NULL when absent. The texts stay valid until the selected function
// returns (they point into the call's own values), not beyond.
const char *QuilletPriv_PendingMethod(void) noexcept;
const char *QuilletPriv_PendingQualifier(void) noexcept;
void QuilletPriv_ClearPending(void) noexcept;

// The pending record when it belongs to the call under way (the function the callback selected,
// reached from the method op that filled the record), else NULL (and *qualifier NULL): a direct
// call of such a function, or one after a call that failed before reaching it. The record is
// left in place: clear it before running anything else.
const char *QuilletPriv_TakePending(pTHX_ const char **qualifier) noexcept;

}  // extern "C"
