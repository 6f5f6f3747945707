// NSLog: one line on standard error: the local time with milliseconds, the program name and
// process id, and the formatted message (formats as in NSString.h, %@ included).
//
//   NSLog(ns::str("loaded %@ (%d classes)"), name, n);
//   ns::log("loaded %@", name);              // the same with a C format
#pragma once

#include <cstdarg>
#include <string>

#include "foundation/NSObject.h"

extern "C" {
void NSLog(id format, ...);
void NSLogv(id format, va_list ap);
}

namespace ns {
void log(const char *fmt, ...);
// The line NSLog would write for this message, without the newline (for tests and tools).
std::string logLine(const std::string &message);
}
