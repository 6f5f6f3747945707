// The name of the exception that abandons a request with a prepared response: an NSException
// named PortcullException, reason "Access denied", the response under "response" in its user
// information.
#pragma once

#include "runtime/types.h"

extern "C" {
extern id PortcullException;  // the constant NSString "PortcullException"
}
