// The selector map: Perl method names without underscores (setObjectForKey) resolved to the
// runtime's selectors (setObject:forKey:) when the option perl_selector_map is on; and the
// directory a Perl module file was loaded from.
#pragma once

#include "quillet/perl.h"
#include "runtime/types.h"

extern "C" {

// The directory (without a trailing separator) from which the module file was loaded, per
// %main::INC, as a new string from the core's runtime zone that the caller owns; NULL when it
// was not loaded.
char *Quillet_ModuleDirectory(const char *fileName) noexcept;
// Quillet_ModuleDirectory("Vantle.pm"), kept once found.
char *Quillet_LibraryDirectory(void) noexcept;

// Creates the map and installs the category and protocol callbacks in the Perl C type table;
// once per process.
void Quillet_SelectorMapInit(pTHX) noexcept;

// Adds a selector under its key (its name without colons, each letter after a colon upper
// case), unless the key's list already holds it.
void QuilletPriv_AddSelector(SEL sel) noexcept;

// The earliest added selector of the key with argc colons (any count for -1), or NULL. More
// than one match issues the Perl warning `ambiguous selectors for "key(argc)": ...` per extra
// match (which can die, when a warning handler dies).
SEL QuilletPriv_QuickFindSelector(const char *key, int argc) noexcept;

// The map's answer; else the padded name when the receiver responds to it; else the map's
// answer after collecting every class's and protocol's selectors (NULL when still none).
SEL QuilletPriv_FindSelector(id receiver, Class cls, const char *padded, const char *key, int argc) noexcept;

// Adds the selectors of every class, metaclass and protocol.
void QuilletPriv_CollectSelectors(void) noexcept;

// Define callbacks of the C type table: add a category's or a protocol's selectors when
// perl_selector_map is on. Both answer NULL.
void *QuilletPriv_CategoryDefinedCallback(void *category) noexcept;
void *QuilletPriv_ProtocolDefinedCallback(void *protocol) noexcept;

}  // extern "C"
