// NSException: a name, a reason and user information, raised through the runtime's exception
// frames with a code from 100000 to 100999 (100000 unless told otherwise) and the exception
// object as data1. The raise holds a reference to the exception until the last handler that
// caught it is done, so it outlives any pool drained while it propagates.
//
//   ns::raise(NSInvalidArgumentException, "bad index %d", 3);     // name and format
//   ort::send<void>(exc, ORT_SEL("raise"));                       // an existing exception
//
//   NX_DURING
//       ...
//   NX_HANDLER
//       if (id exc = ns::exceptionOf(NXLocalHandler)) ... ns::cstr(ns::exceptionName(exc)) ...
//   NX_ENDHANDLER
//
// Plain C++ code may also catch const ort::Raised & and use ns::exceptionOf(r.frame).
// Keep the exception (retain it) to use it after the handler has ended.
#pragma once

#include "foundation/NSObject.h"
#include "runtime/exceptions.h"

enum { NSExceptionCode = 100000, NSExceptionCodeFirst = 100000, NSExceptionCodeLast = 100999 };

extern "C" {
Class NSException_class(void);

// The standard exception names (constant NSStrings).
extern id NSGenericException;
extern id NSRangeException;
extern id NSInvalidArgumentException;
extern id NSInternalInconsistencyException;
extern id NSMallocException;
extern id NSCharacterConversionException;
extern id NSParseErrorException;
extern id NSFileHandleOperationException;

// Raises the exception with the given code (100000 to 100999). Does not return.
[[noreturn]] void NSRaiseException(id exception, int code);
}

namespace ns {

// An autoreleased exception.
id exception(id name, id reason, id userInfo = nil);

// Raises with code NSExceptionCode (or the one given); never returns.
[[noreturn]] void raise(id exception, int code = NSExceptionCode);
[[noreturn]] void raise(id name, const char *fmt, ...);

// The exception a frame carries, or nil when the code is not a Foundation code.
id exceptionOf(const NXHandler &frame);
id exceptionName(id exception);
id exceptionReason(id exception);

}  // namespace ns
