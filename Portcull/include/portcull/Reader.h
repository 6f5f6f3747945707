// The configuration reader: a property-list text of dictionaries, arrays, strings and
// hexadecimal data, with comments, made into autoreleased Foundation objects (every scalar is
// an NSString). Syntax errors are logged with their line, position and line text; the
// answer is then nil. Bytes that are not valid UTF-8 are read as ISO Latin 1.
//
//   id conf = readDictionary(ns::str("/path/Portcull.conf"));   // nil when unreadable or wrong
//
//   ParseCursor c{text, text, text + length};
//   id value = parseToken(&c);
#pragma once

#include "portcull/ParseCursor.h"
#include "runtime/types.h"

extern "C" {

// Reads the file (an NSString path) and parses its top-level dictionary. An unreadable file
// answers nil without a message.
id readDictionary(id path);

id parseToken(ParseCursor *cursor);         // any value
id parseDictionary(ParseCursor *cursor);    // NSMutableDictionary or nil
id parseArray(ParseCursor *cursor);         // NSMutableArray or nil
id parseData(ParseCursor *cursor);          // NSMutableData or nil
id parseQuotedString(ParseCursor *cursor);  // quoted, or unquoted when no '"' stands here
id parseString(ParseCursor *cursor);        // unquoted
id lineAndPos(ParseCursor *cursor);         // "Line %d, Pos %d: <text of the line>"

}  // extern "C"
