// NSNumber: one C number of any type (char through unsigned long long, float, double, BOOL),
// answered in any other type with C's conversion. Numbers of equal value are isEqual: and
// hash alike whatever their types; compare: orders them by value.
//
//   id n = ns::num(42);          // autoreleased, int
//   id d = ns::num(2.5);         // double
//   long long v = ort::send<long long>(n, ORT_SEL("longLongValue"));
#pragma once

#include "foundation/NSObject.h"

extern "C" {
Class NSNumber_class(void);
}

namespace ns {

id num(char v);
id num(signed char v);
id num(unsigned char v);
id num(short v);
id num(unsigned short v);
id num(int v);
id num(unsigned int v);
id num(long v);
id num(unsigned long v);
id num(long long v);
id num(unsigned long long v);
id num(float v);
id num(double v);
id numBool(bool v);

long long longLongValue(id number);
double doubleValue(id number);

}  // namespace ns
