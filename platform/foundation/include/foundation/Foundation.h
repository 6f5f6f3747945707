// The Foundation subset: include this to get every class and C++ convenience.
// Libraries link the target ortfoundation (which brings ortruntime).
#pragma once

#include "foundation/NSArchiver.h"
#include "foundation/NSArray.h"
#include "foundation/NSAutoreleasePool.h"
#include "foundation/NSBundle.h"
#include "foundation/NSCoder.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSEnumerator.h"
#include "foundation/NSException.h"
#include "foundation/NSInvocation.h"
#include "foundation/NSLog.h"
#include "foundation/NSMethodSignature.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObjCRuntime.h"
#include "foundation/NSObject.h"
#include "foundation/NSPropertyList.h"
#include "foundation/NSSet.h"
#include "foundation/NSString.h"
