// NSException and raising through the runtime's exception frames. The thrown value holds a
// reference to the exception (released when the last copy of the thrown value goes), so the
// exception survives every pool drained while it propagates.
#include <memory>

#include "foundation/NSException.h"
#include "internal.h"

extern "C" {
// These names are null until registerException assigns them, so they must not be used for raising
// before that has run.
id NSGenericException;
id NSRangeException;
id NSInvalidArgumentException;
id NSInternalInconsistencyException;
id NSMallocException;
id NSCharacterConversionException;
id NSParseErrorException;
id NSFileHandleOperationException;
}

namespace nsi {
namespace {

using X = ExceptionObj;

// Keeps the exception alive for as long as the thrown value (and its copies) exist; the text
// is what the runtime's handlers see as the thrown value's own text.
struct Keeper {
    std::string text;
    // An owned reference, taken in NSRaiseException and given back by the destructor.
    id exception;
    ~Keeper() { ns::release(exception); }
};

// Name and reason are copied, so changing a mutable string afterwards does not alter the
// exception. userInfo is only retained and stays shared with the caller.
id initWithName(X *self, SEL, id name, id reason, id userInfo) {
    self->name = ort::send<id>(name, ORT_SEL("copy"));
    self->reason = ort::send<id>(reason, ORT_SEL("copy"));
    self->userInfo = ns::retain(userInfo);
    return asId(self);
}
id exceptionWithName_(id cls, SEL, id name, id reason, id userInfo) {
    id e = ort::send<id>(cls, ORT_SEL("alloc"));
    return ns::autorelease(initWithName(as<X>(e), nullptr, name, reason, userInfo));
}
void raiseFormat_(id cls, SEL, id name, id fmt, ...) {
    std::string reason;
    // The format is held in a local string because its C pointer must stay valid while the
    // arguments are being formatted.
    std::string f = ns::string(fmt);
    va_list ap;
    va_start(ap, fmt);
    ns::appendFormatV(reason, f.c_str(), ap);
    va_end(ap);
    id e = exceptionWithName_(cls, nullptr, name, ns::str(reason), nil);
    // This throws, so control does not come back to the sender of raise:format:.
    NSRaiseException(e, NSExceptionCode);
}
void dealloc(X *self, SEL) {
    ns::release(self->name);
    ns::release(self->reason);
    ns::release(self->userInfo);
    ns::superDealloc(asId(self), NSExceptionC);
}
id name(X *self, SEL) { return self->name; }
id reason(X *self, SEL) { return self->reason; }
id userInfo(X *self, SEL) { return self->userInfo; }
void raise(X *self, SEL) { NSRaiseException(asId(self), NSExceptionCode); }
id description(X *self, SEL) { return ns::format("%@: %@", self->name, self->reason); }

}  // namespace

// Formats the reason, wraps it in an autoreleased exception and throws. Callers rely on it not
// returning: put, for example, goes on to use key and value without testing them again.
[[noreturn]] void raiseName(id name, const char *fmt, ...) {
    std::string reason;
    va_list ap;
    va_start(ap, fmt);
    ns::appendFormatV(reason, fmt, ap);
    va_end(ap);
    NSRaiseException(ns::exception(name, ns::str(reason)), NSExceptionCode);
}

void registerException() {
    // The selectors name and exceptionName share one function, as do the reason and userInfo
    // pairs, so a change to one accessor shows under both names.
    NSExceptionC = ort::ClassBuilder("NSException", NSObjectC, sizeof(X))
                       .ivar(ORT_IVAR(X, name))
                       .ivar(ORT_IVAR(X, reason))
                       .ivar(ORT_IVAR(X, userInfo))
                       .classMethod("exceptionWithName:reason:userInfo:", exceptionWithName_)
                       .method("initWithName:reason:userInfo:", initWithName)
                       .method("dealloc", dealloc)
                       .method("name", name)
                       .method("reason", reason)
                       .method("userInfo", userInfo)
                       .method("exceptionName", name)
                       .method("exceptionReason", reason)
                       .method("exceptionUserInfo", userInfo)
                       .method("raise", raise)
                       .method("description", description)
                       .build();
    addVariadicClassMethod(NSExceptionC, "raise:format:", raiseFormat_);
    // The names are filled in once the class exists.
    NSGenericException = ns::constantString("NSGenericException");
    NSRangeException = ns::constantString("NSRangeException");
    NSInvalidArgumentException = ns::constantString("NSInvalidArgumentException");
    NSInternalInconsistencyException = ns::constantString("NSInternalInconsistencyException");
    NSMallocException = ns::constantString("NSMallocException");
    NSCharacterConversionException = ns::constantString("NSCharacterConversionException");
    NSParseErrorException = ns::constantString("NSParseErrorException");
    NSFileHandleOperationException = ns::constantString("NSFileHandleOperationException");
}

}  // namespace nsi

extern "C" {

Class NSException_class(void) { return nsi::NSExceptionC; }

void NSRaiseException(id exception, int code) {
    // Without an object there is nothing to retain or describe, so a nil exception becomes a plain
    // runtime error with its own code and text.
    if (!exception) ort::raiseText(NX_RUNTIME_ERROR_BASE, "NSRaiseException: nil exception");
    // A code outside the range is replaced, because exceptionOf tests the same two bounds before
    // it takes data1 for an exception object.
    if (code < NSExceptionCodeFirst || code > NSExceptionCodeLast) code = NSExceptionCode;
    auto keeper = std::make_shared<nsi::Keeper>();
    // This reference is balanced by the destructor of Keeper, which also runs if building the text
    // on the next line throws.
    keeper->exception = ns::retain(exception);
    keeper->text = ns::string(ns::exceptionName(exception)) + ": " + ns::string(ns::exceptionReason(exception));
    // The pointer aims at the text but shares ownership of the whole Keeper. As long as any copy
    // of the thrown value holds the text, the exception object stays alive too.
    std::shared_ptr<const std::string> owned(keeper, &keeper->text);
    throw ort::Raised{NXHandler{code, exception, nullptr}, std::move(owned)};
}

}  // extern "C"

namespace ns {

id exception(id name, id reason, id userInfo) {
    return nsi::exceptionWithName_(asId(nsi::NSExceptionC), nullptr, name, reason, userInfo);
}

void raise(id exception, int code) { NSRaiseException(exception, code); }

// Takes the same path as nsi::raiseName, for callers in the ns namespace.
void raise(id name, const char *fmt, ...) {
    std::string reason;
    va_list ap;
    va_start(ap, fmt);
    appendFormatV(reason, fmt, ap);
    va_end(ap);
    NSRaiseException(exception(name, str(reason)), NSExceptionCode);
}

// Returns nil for a frame raised with some other code, whose data1 need not be an object. The
// exception is not retained, so it must be retained if it is to outlive the thrown value.
id exceptionOf(const NXHandler &frame) {
    if (frame.code < NSExceptionCodeFirst || frame.code > NSExceptionCodeLast) return nil;
    return reinterpret_cast<id>(const_cast<void *>(frame.data1));
}

id exceptionName(id exception) { return ort::send<id>(exception, ORT_SEL("name")); }
id exceptionReason(id exception) { return ort::send<id>(exception, ORT_SEL("reason")); }

}  // namespace ns
