// NSDate: seconds since 2001-01-01 00:00:00 UTC.
#include <sys/time.h>

#include <cmath>
#include <ctime>

#include "foundation/NSDate.h"
#include "foundation/NSException.h"
#include "internal.h"

namespace nsi {
namespace {

// Wraps one floating-point count of seconds in an object that no method changes once it is
// initialised. Values on the 1970 scale are shifted by a constant on the way in and out, so
// comparison, difference and hashing work on the stored number directly. Class methods build
// through make and autorelease the result, while the initialisers fill in a receiver that already
// exists. Time zones matter only when a date is printed.
struct DateObj : NSObjectBase {
    NSTimeInterval t;
};

// Joins seconds and microseconds, then shifts to the 2001 scale: 978307205 s and 250000 us give
// 5.25. It follows the system clock, so it can jump when the clock is set.
NSTimeInterval now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6 - NSTimeIntervalSince1970;
}

// Sets the time directly without sending an init message. The caller owns the result, which is why
// the class methods autorelease it.
id make(Class cls, NSTimeInterval t) {
    auto *d = as<DateObj>(allocate(cls));
    d->t = t;
    return asId(d);
}

DateObj *checkDate(id obj, const char *method) {
    if (!ns::isKindOf(obj, NSDateC)) raiseName(NSInvalidArgumentException, "%s: argument is not a date", method);
    return as<DateObj>(obj);
}

id init(DateObj *self, SEL) {
    self->t = now();
    return asId(self);
}
id initSinceReference(DateObj *self, SEL, NSTimeInterval t) {
    self->t = t;
    return asId(self);
}
// A Unix time of 978307200 is stored as 0, and earlier moments are negative.
id initSince1970(DateObj *self, SEL, NSTimeInterval t) { return initSinceReference(self, nullptr, t - NSTimeIntervalSince1970); }
id initSinceNow(DateObj *self, SEL, NSTimeInterval t) { return initSinceReference(self, nullptr, now() + t); }

// Uses the class that received the message, so a subclass gets instances of its own.
id date_(id cls, SEL) { return ns::autorelease(make(reinterpret_cast<Class>(cls), now())); }
id sinceNow_(id cls, SEL, NSTimeInterval t) { return ns::autorelease(make(reinterpret_cast<Class>(cls), now() + t)); }
id since1970_(id cls, SEL, NSTimeInterval t) {
    return ns::autorelease(make(reinterpret_cast<Class>(cls), t - NSTimeIntervalSince1970));
}
id sinceReference_(id cls, SEL, NSTimeInterval t) { return ns::autorelease(make(reinterpret_cast<Class>(cls), t)); }
// The two distant dates are ordinary finite values equally far from the reference date, so they
// compare and add like any other.
id distantPast_(id cls, SEL) { return ns::autorelease(make(reinterpret_cast<Class>(cls), -63113904000.0)); }
id distantFuture_(id cls, SEL) { return ns::autorelease(make(reinterpret_cast<Class>(cls), 63113904000.0)); }
NSTimeInterval referenceNow_(id, SEL) { return now(); }

NSTimeInterval sinceReference(DateObj *self, SEL) { return self->t; }
NSTimeInterval since1970(DateObj *self, SEL) { return self->t + NSTimeIntervalSince1970; }
// Positive for a date in the future, and different at each call as the clock moves on.
NSTimeInterval sinceNow(DateObj *self, SEL) { return self->t - now(); }
NSTimeInterval sinceDate(DateObj *self, SEL, id other) { return self->t - checkDate(other, "timeIntervalSinceDate:")->t; }
// Returns a new date of the receiver's class and leaves the receiver alone. A negative t goes back
// in time.
id byAdding(DateObj *self, SEL, NSTimeInterval t) { return ns::autorelease(make(self->isa, self->t + t)); }
NSComparisonResult compare(DateObj *self, SEL, id other) {
    NSTimeInterval o = checkDate(other, "compare:")->t;
    return self->t < o ? NSOrderedAscending : self->t > o ? NSOrderedDescending : NSOrderedSame;
}
// Compares the exact stored values, so two dates that print alike can differ by a fraction of a
// second. An object that is not a date gives NO, where compare raises.
BOOL isEqual(DateObj *self, SEL, id other) {
    return ns::isKindOf(other, NSDateC) && as<DateObj>(other)->t == self->t ? YES : NO;
}
// On a tie both this and laterDate return the receiver.
id earlierDate(DateObj *self, SEL, id other) { return compare(self, nullptr, other) == NSOrderedDescending ? other : asId(self); }
id laterDate(DateObj *self, SEL, id other) { return compare(self, nullptr, other) == NSOrderedAscending ? other : asId(self); }
// Drops the fraction, so 5.2 and 5.9 both hash to 5. Equal dates still hash alike, as isEqual:
// requires.
NSUInteger hash(DateObj *self, SEL) { return static_cast<NSUInteger>(static_cast<long long>(self->t)); }
id description(DateObj *self, SEL) {
    // floor rounds down before 1970 as well: -0.5 becomes -1, the second the moment lies in, where
    // a bare cast would give 0.
    double seconds = std::floor(self->t + NSTimeIntervalSince1970);
    time_t secs = static_cast<time_t>(seconds);
    struct tm tm;
    // Uses the local time zone, so the text depends on the machine's settings; %z adds the offset
    // from UTC.
    localtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
    return ns::str(buf);
}
// A date never changes, so another reference serves as a copy.
id copyWithZone(DateObj *self, SEL, NSZone *) { return ns::retain(asId(self)); }

}  // namespace

// The selector timeIntervalSinceReferenceDate is registered twice: the class method gives the
// current time, the instance method the stored one.
void registerDate() {
    NSDateC = ort::ClassBuilder("NSDate", NSObjectC, sizeof(DateObj))
                  .classMethod("date", date_)
                  .classMethod("dateWithTimeIntervalSinceNow:", sinceNow_)
                  .classMethod("dateWithTimeIntervalSince1970:", since1970_)
                  .classMethod("dateWithTimeIntervalSinceReferenceDate:", sinceReference_)
                  .classMethod("distantPast", distantPast_)
                  .classMethod("distantFuture", distantFuture_)
                  .classMethod("timeIntervalSinceReferenceDate", referenceNow_)
                  .method("init", init)
                  .method("initWithTimeIntervalSinceReferenceDate:", initSinceReference)
                  .method("initWithTimeIntervalSince1970:", initSince1970)
                  .method("initWithTimeIntervalSinceNow:", initSinceNow)
                  .method("timeIntervalSinceReferenceDate", sinceReference)
                  .method("timeIntervalSince1970", since1970)
                  .method("timeIntervalSinceNow", sinceNow)
                  .method("timeIntervalSinceDate:", sinceDate)
                  .method("dateByAddingTimeInterval:", byAdding)
                  .method("addTimeInterval:", byAdding)
                  .method("compare:", compare)
                  .method("isEqual:", isEqual)
                  .method("isEqualToDate:", isEqual)
                  .method("earlierDate:", earlierDate)
                  .method("laterDate:", laterDate)
                  .method("hash", hash)
                  .method("description", description)
                  .method("copyWithZone:", copyWithZone)
                  .build();
}

}  // namespace nsi

extern "C" Class NSDate_class(void) { return nsi::NSDateC; }
