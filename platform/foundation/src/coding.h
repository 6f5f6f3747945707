// Archiving pieces shared between the coder files (private to the library).
#pragma once

#include "internal.h"

namespace nsi {

extern Class NSCoderC, NSArchiverC, NSUnarchiverC;

void registerCoder();            // NSCoder.cpp
void registerArchiver();         // NSArchiver.cpp
void registerValueCoding();      // NSCoding.cpp: the value classes' encodeWithCoder:/initWithCoder:
void registerTypedStreamCoding(); // NSTypedStreamCoding.cpp: NSObject's write: and read:

}  // namespace nsi
