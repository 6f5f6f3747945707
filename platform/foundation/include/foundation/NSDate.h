// NSDate: a point in time, as seconds (double) since 2001-01-01 00:00:00 UTC. description
// gives "YYYY-MM-DD HH:MM:SS +ZZZZ" in local time.
//
//   id now = ort::send<id>(ns::asId(NSDate_class()), ORT_SEL("date"));
//   double unix = ort::send<double>(now, ORT_SEL("timeIntervalSince1970"));
#pragma once

#include "foundation/NSObject.h"

typedef double NSTimeInterval;

// Seconds from 1970-01-01 to 2001-01-01 (UTC).
constexpr NSTimeInterval NSTimeIntervalSince1970 = 978307200.0;

extern "C" {
Class NSDate_class(void);
}
