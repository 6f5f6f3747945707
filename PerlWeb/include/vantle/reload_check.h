// The script reload check: the category Vantle on the framework's application class.
//
//   +fileNeedsLoading:(NSString *)path   YES when the file at path is new or changed since the
//                                        last YES for that path (the path's text is the key:
//                                        two spellings of one file are two entries)
//   +loadOnceOnly / +setLoadOnceOnly:    a process-wide switch: when on, a changed file that
//                                        was loaded before answers NO
//   -setApplicationName:(NSString *)     autoreleases the application's name and keeps the
//                                        given string, retained, in its place
//
// A file counts as changed when its status (stat, following links, so an edit through a
// symbolic link is seen) shows another device, inode or status-change time, nanoseconds
// included. A file whose status cannot be read answers YES and leaves no entry. The state is
// process-wide and unguarded: the framework asks only from its request loop's thread.
#pragma once

#include "runtime/types.h"

extern "C" {

// Adds the category to the framework's application class; later calls do nothing.
void Vantle_ReloadCheckInit(void);

// Drops the time recorded for the path (an NSString), so its next check answers YES: a file
// whose evaluation failed is evaluated again at the next request.
void Vantle_ReloadCheckForget(id path);

// The load-once switch (+loadOnceOnly), for the runtime's own code.
BOOL Vantle_LoadOnceOnly(void);

}  // extern "C"
