// Reading a configuration file (Portcull.conf, a page's own Portcull.conf, a users or groups
// file) with the configuration reader, saying why when it cannot be used.
#pragma once

#include <string>

#include "foundation/NSObject.h"

namespace portcull {

// The file's top-level dictionary, or nil with *why (when given) saying why: the file cannot
// be read (what it is instead), holds a NUL byte, begins with a byte-order mark, has a syntax
// error (the reader's message, logged once), or has text after its closing "}". Entries with
// a key that an earlier entry of the same dictionary had are logged (a second "Deny" counts
// as a configuration error). Notes the source of every entry when a source scope is open.
id readConfigFile(id path, std::string *why);

}  // namespace portcull
