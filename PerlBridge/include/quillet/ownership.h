// Who keeps what alive across Perl code, in the bridge's native entries.
//
// Perl code (tie methods, overloads, get-magic, warning handlers) may free or move anything
// that Perl owns: a variable's buffer, the last reference to an object. So:
// - Every run of Perl code that the bridge starts goes through enterPerl(), which counts it
//   (perlRuns()) and pins what the sends under way have borrowed so far (see SendScope).
// - What must outlive Perl code is held by an owning type: ObjectRef (a retained object that
//   becomes an id only through get() on a named handle), OwnedText (a buffer with its
//   deleter), or keepForStatement (retained until the caller's statement ends, also when a
//   die unwinds it).
// - What is only borrowed is taken as BorrowedId / BorrowedText: in checked builds
//   (QUILLET_CHECK_BORROWS: sanitized and debug builds) reading one after Perl code ran since
//   it was taken aborts with a message, so a borrow held across Perl code is a deterministic
//   failure instead of a rare use-after-free.
// - A send converts its arguments one after another, and a later argument's conversion may run
//   Perl code. Its SendScope notes what each conversion lent (the receiver, objects, a
//   variable's own text, typed pointers); the first time Perl code is about to run, everything
//   noted so far is pinned: objects retained until the statement ends, texts copied into
//   private buffers that the call reads instead (and whose changes by C go back to the variable
//   after the call). Nothing is pinned, and nothing copied, while no Perl code runs.
// Ownership of a text is known by its type, never by comparing addresses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <tcl.h>

#include "quillet/perl.h"
#include "runtime/types.h"

#if defined(ORT_CHECK_SENDS) || !defined(NDEBUG)
#define QUILLET_CHECK_BORROWS 1
#else
#define QUILLET_CHECK_BORROWS 0
#endif

namespace quillet::own {

// Runs of Perl code started by the bridge, all interpreters together.
extern std::atomic<std::uint64_t> perlRunCount;
inline std::uint64_t perlRuns() { return perlRunCount.load(std::memory_order_relaxed); }

// To be called right before the bridge runs Perl code in this interpreter: counts the run and
// pins what the interpreter's sends under way have borrowed.
void enterPerl(pTHX) noexcept;

// Reports a borrow read after Perl code ran since it was taken, and aborts.
[[noreturn]] void borrowOutlived(const char *what) noexcept;

// An id that someone else keeps alive, for use before any Perl code runs.
class BorrowedId {
public:
    BorrowedId() = default;
    explicit BorrowedId(id object) : object_(object) {}
    id get() const {
#if QUILLET_CHECK_BORROWS
        if (object_ && taken_ != perlRuns()) borrowOutlived("an object");
#endif
        return object_;
    }
    // The id without the check, for the owner that pins it.
    id peek() const { return object_; }

private:
    id object_ = nil;
#if QUILLET_CHECK_BORROWS
    std::uint64_t taken_ = perlRuns();
#endif
};

// A text that someone else keeps alive (a Perl value's buffer), for use before Perl code runs.
class BorrowedText {
public:
    BorrowedText() = default;
    BorrowedText(const char *text, std::size_t length) : text_(text), length_(length) {}
    const char *data() const {
#if QUILLET_CHECK_BORROWS
        if (text_ && taken_ != perlRuns()) borrowOutlived("a text");
#endif
        return text_;
    }
    std::size_t size() const { return length_; }

private:
    const char *text_ = nullptr;
    std::size_t length_ = 0;
#if QUILLET_CHECK_BORROWS
    std::uint64_t taken_ = perlRuns();
#endif
};

// A text in a buffer of its own, freed by the deleter it came with.
class OwnedText {
public:
    using Deleter = void (*)(void *);
    OwnedText() = default;
    OwnedText(char *text, std::size_t length, Deleter deleter) : text_(text, deleter), length_(length) {}
    // A NUL-terminated malloc copy (empty when out of memory: check with bool).
    static OwnedText copy(const char *text, std::size_t length) noexcept;
    const char *data() const { return text_.get(); }
    char *data() { return text_.get(); }
    std::size_t size() const { return length_; }
    explicit operator bool() const { return text_ != nullptr; }
    // Gives the buffer up: the caller frees it as the deleter would.
    char *release() { return text_.release(); }

private:
    std::unique_ptr<char, Deleter> text_{nullptr, std::free};
    std::size_t length_ = 0;
};

// A retained object, released when the handle goes. It turns into an id only explicitly, and
// only while it is a named handle (a temporary would release what it hands out).
class ObjectRef {
public:
    ObjectRef() = default;
    // Retains object (false from bool when it cannot be retained: a raise, or no retain).
    static ObjectRef retain(id object) noexcept;
    // Takes over a reference that the caller holds.
    static ObjectRef adopt(id object) noexcept {
        ObjectRef r;
        r.object_ = object;
        return r;
    }
    ObjectRef(ObjectRef &&other) noexcept : object_(other.object_) { other.object_ = nil; }
    ObjectRef &operator=(ObjectRef &&other) noexcept;
    ObjectRef(const ObjectRef &) = delete;
    ObjectRef &operator=(const ObjectRef &) = delete;
    ~ObjectRef() { reset(); }
    id get() const & { return object_; }
    id get() const && = delete;
    explicit operator bool() const { return object_ != nil; }
    void reset() noexcept;
    // Gives the reference up without releasing it: the caller now holds it.
    id detach() noexcept {
        id object = object_;
        object_ = nil;
        return object;
    }

private:
    id object_ = nil;
};

// Keeps object retained until the end of the statement of the Perl code that the caller runs
// for (a mortal owns the reference, so a die releases it too). False when it cannot be kept.
bool keepForStatement(pTHX_ id object) noexcept;

// What one send lends to C while its arguments are converted. It is trivially destructible:
// the send's frame may be left by a die. open() and close() pair around the core's send, which
// never dies; the conversions note what they lend through the note* functions below, which
// find the scope by the send's error string (conversions for anything else pass another).
struct SendScope {
    enum class Kind : unsigned char { Object, Text, Pointer };
    struct Item {
        Kind kind;
        bool writable;  // Text: C may write into it
        void *value;    // Object: the id; Text: the slot holding the lent text; Pointer: the address
        SV *sv;         // Text: the variable; after pinning, its copy too (see pin)
        STRLEN length;
        SV *copy;       // Text, pinned: the private copy (lent, then the original bytes)
    };
    static constexpr int kInline = 8;

    SendScope **link;  // the interpreter's innermost-send slot, which holds this scope while open
    SendScope *outer;
    PerlInterpreter *perl;
    Tcl_DString *error;
    BorrowedId receiver;
    id keptReceiver;     // the receiver once pinned
    bool triedReceiver;  // pinning the receiver was tried
    int count, pinned, capacity;
    Item *items;  // inline, or malloc'd past kInline
    Item inlineItems[kInline];

    SV **args;  // the argument values (a Perl stack is not counted: Perl code may free them)
    int argc;
    bool keptArgs;

    // Opens the scope as the innermost send of the interpreter whose innermost-send slot is
    // innermost (nullptr: no scope is linked, nothing is noted).
    void open(pTHX_ SendScope **innermost, Tcl_DString *sendError, id sendReceiver, void **sendArgs,
              int sendArgc) noexcept {
        link = innermost;
        outer = innermost ? *innermost : nullptr;
        perl = aTHX;
        error = sendError;
        receiver = BorrowedId(sendReceiver);
        keptReceiver = nil;
        triedReceiver = false;
        args = reinterpret_cast<SV **>(sendArgs);
        argc = sendArgc;
        keptArgs = false;
        count = pinned = 0;
        capacity = kInline;
        items = inlineItems;
        if (innermost) *innermost = this;
    }
    // The receiver for the call: borrowed (checked) unless pinned.
    id target() const { return keptReceiver ? keptReceiver : receiver.get(); }
    // Unlinks the scope (the innermost one); writes what C changed in pinned texts back to
    // their variables.
    void close(pTHX) noexcept {
        if (link) *link = outer;
        if (pinned || items != inlineItems) finish(aTHX);
    }
    void finish(pTHX) noexcept;
    // Pins everything noted since the last pin.
    void pin(pTHX) noexcept;
    void note(const Item &item) noexcept;
};

// Notes, for the send whose error string this is (nothing for any other conversion), an object
// converted for it, a variable's own buffer lent at slot (writable: C may write into it), and
// a typed pointer's address.
void noteObject(pTHX_ Tcl_DString *error, id object) noexcept;
void noteText(pTHX_ Tcl_DString *error, const char **slot, SV *sv, STRLEN length, bool writable) noexcept;
void notePointer(pTHX_ Tcl_DString *error, void *address) noexcept;

// True when a send under way in this interpreter was lent memory at address (freeing it now
// would free it under the call).
bool isLentPointer(pTHX_ const void *address) noexcept;

}  // namespace quillet::own
