// NSData and NSMutableData: byte buffers. Files are read whole (dataWithContentsOfFile:) or
// mapped read-only (dataWithContentsOfMappedFile:); both answer nil when the file cannot be
// read. Byte ranges outside the data raise NSRangeException.
//
//   id d = ns::data("\x01\x02", 2);                           // autoreleased copy
//   id f = ort::send<id>(ns::asId(NSData_class()), ORT_SEL("dataWithContentsOfMappedFile:"), path);
//   std::string_view bytes = ns::bytes(f);
#pragma once

#include <string_view>

#include "foundation/NSObject.h"

extern "C" {
Class NSData_class(void);
Class NSMutableData_class(void);
}

namespace ns {
id data(const void *bytes, NSUInteger length);
id mutableData(NSUInteger capacity = 0);
std::string_view bytes(id data);  // valid while the data lives and is not changed
}  // namespace ns
