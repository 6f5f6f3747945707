// The access-control library: include this to get every class and exported function.
// Applications link the target Portcull.
#pragma once

#include "portcull/AccessMode.h"
#include "portcull/AuthMode.h"
#include "portcull/Certifier.h"
#include "portcull/Config.h"
#include "portcull/Exception.h"
#include "portcull/HTTPAuthentication.h"
#include "portcull/Login.h"
#include "portcull/Manager.h"
#include "portcull/ParseCursor.h"
#include "portcull/Protocols.h"
#include "portcull/Reader.h"
#include "portcull/Responses.h"
