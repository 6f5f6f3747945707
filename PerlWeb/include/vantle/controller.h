// QFVantleComponentController: the controller of a page component written as a Perl package
// (the component's "pl" file, whose last value names the package), and the forwarding of
// messages to Perl objects shared with the application class.
//
// A controller evaluates its file when it is new or changed (a failed evaluation forgets the
// file's time, so the next request tries again), makes a Perl object of the package (a hash
// tied to Vantle::Magic; "selfObject" is the controller) and reads @ACTIONS, @PERSISTENT,
// @IVARS and %FLAGS. It serves the framework from that object: -valueForKey: (a Perl method
// named like the key, else the hash), -takeValue:forKey: (setKey, else the hash; the key
// "selfObject" is refused), -awake, the four request-phase callbacks (Perl methods
// willPrepareForRequestInContext, ...; a result that is not a VLElement raises
// "QFVantleComponentController: invalid return") and messages its class has no method for.
// Keys are declared by @IVARS, @PERSISTENT, @ACTIONS and the application's session keys; with
// no @IVARS every key is allowed that the page has set, that a list declares, that its
// template sets (a field, a repetition's item or index) or that its file names (an action
// sets it later): reading any other key raises as an undeclared one does, naming the page,
// the key, the package and its file. A Perl method's
// answer that is a Perl page (its controller) is that page; the page's conditions (%[if])
// follow Perl's truth (-valueIsTrue:).
//
// Perl names of a selector: underscored (add:to: -> add_to_) and capitalised (add:to: -> addTo).
// Forwarding answers a selector that names a Perl method in either form, or an implicit
// accessor of a declared key (title, setTitle:); every argument and the result are objects,
// and only a method returning an object gets a return value. The three forwarding functions
// are called from method bodies of the runtime and raise its exceptions (named by errorName;
// a Perl error passes as "Perl Error"); they never run under Perl's frames directly.
//
// Vantle_ControllerInit also puts a hook around every request of the framework's loop: the
// current interpreter's temporaries made by the request are freed and what it autoreleased is
// drained, so a long-running server keeps flat memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "veltrane/VLComponent.h"

struct QFVantleComponentController : VLComponentController {
    id perlObject, ivars, actionKeys, persistentKeys, flags, path, componentName;
    char traceGet, traceSet;
    unsigned long long fileCheckedIn;  // the request in which the file was last looked at
};

extern "C" {
Class QFVantleComponentController_class(void);
// Registers the class; later calls do nothing.
void Vantle_ControllerInit(void) noexcept;

// The two Perl names of a selector's name (NULL: ""), written into buffer, which holds at least
// strlen(selector) + 1 bytes; each answers buffer.
char *Vantle_PerlNameUnderscored(const char *selector, char *buffer) noexcept;
char *Vantle_PerlNameCapitalized(const char *selector, char *buffer) noexcept;

BOOL Vantle_RespondsToSelector(id object, id perlObject, SEL sel);
id Vantle_MethodSignatureForSelector(id object, id perlObject, SEL sel, id errorName);
void Vantle_ForwardInvocation(id object, id perlObject, id invocation, id errorName);
}

namespace vantle {
// A Perl name formed from a selector's name, in a buffer sized from that name's length (inline
// for the usual short names).
class PerlName {
public:
    static PerlName underscored(const char *selector);   // every ':' -> '_'
    static PerlName capitalized(const char *selector);   // ':' dropped, the next letter upper-cased
    // The key of an implicit setter's capitalised form (setTitle -> title); empty for others.
    static PerlName setterKey(const PerlName &capitalized);
    // The Perl setter of a key: "set", the key's first character upper-cased, the rest (title -> setTitle).
    static PerlName setterOf(const char *key);
    PerlName(PerlName &&other) noexcept;
    PerlName(const PerlName &) = delete;
    PerlName &operator=(const PerlName &) = delete;
    const char *c_str() const { return text_; }
    size_t size() const { return length_; }

private:
    PerlName() { inline_[0] = '\0'; }
    void reserve(size_t length);
    char inline_[64];
    std::unique_ptr<char[]> heap_;
    char *text_ = inline_;
    size_t length_ = 0;
};

// The forms written into out (room for strlen(selector) + 1 bytes); each answers the length.
size_t writeUnderscored(const char *selector, char *out) noexcept;
size_t writeCapitalized(const char *selector, char *out) noexcept;

std::string perlNameUnderscored(const char *selector);
std::string perlNameCapitalized(const char *selector);
}  // namespace vantle
