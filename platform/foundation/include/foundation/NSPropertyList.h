// Property lists: strings, data, arrays and dictionaries written as text.
//
// The text form:
//   dictionary   { key = value; key2 = value2; }     keys are strings; every entry ends in ';'
//   array        ( value, value, value )              a trailing ',' before ')' is allowed
//   data         <0fa0c1d2 3e>                        hex digit pairs, white space between them
//   string       "any text"                           escapes \" \\ \n \t \r \b \f \a \v,
//                                                     \ooo (1-3 octal digits), \Uxxxx (UTF-16
//                                                     unit, pairs joined); \ before anything else
//                                                     keeps that character
//   string       word                                 unquoted: one or more of A-Za-z0-9_$+/:.-,
//                                                     ending before a "//" or "/*" (quote URLs)
//   comments     // to the end of the line, /* ... */
// White space is blank, tab, LF, CR, FF and VT. There are no numbers or dates: every scalar
// reads as a string. Of two entries with the same key the later one stays.
//
// Reading: -[NSString propertyList] answers the value (autoreleased NSString, NSData, NSArray
// or NSDictionary), nil for a text that holds nothing but white space and comments, and raises
// NSParseErrorException on anything else that is not one value, with the reason
// "property list parse error at line L, column C: what" (lines and columns from 1, columns in
// bytes). Collections nest at most 256 deep. The reader never reads past the end of the text.
//   +[NSDictionary dictionaryWithContentsOfFile:], -[NSDictionary initWithContentsOfFile:],
//   +[NSArray arrayWithContentsOfFile:], -[NSArray initWithContentsOfFile:]
// read a file that holds a dictionary (an array); a file that cannot be read, does not parse
// or holds another kind of value gives nil (and nothing is raised). NSMutableDictionary and
// NSMutableArray answer mutable collections; the values inside are immutable.
//
// Writing: description of an array, dictionary, set or data is the text form on one line,
// which the reader reads back (a set comes back as an array). Other objects inside show their
// own description as it stands, which reads back only when it happens to be property-list
// text (a number's does, as a string). -[NSDictionary writeToFile:atomically:] and
// -[NSArray writeToFile:atomically:] write that text and a newline; YES when written.
//
//   id plist = ort::send<id>(ns::str("{ a = (1, 2); }"), ORT_SEL("propertyList"));
//   std::string error;
//   id v = ns::parsePropertyList(text, &error);          // nil and the reason on an error
//   std::string text = ns::propertyListText(obj);        // strings quoted when they need it
#pragma once

#include <string>
#include <string_view>

#include "foundation/NSObject.h"

namespace ns {

// The value of a property-list text (autoreleased), nil for an empty text; raises
// NSParseErrorException on a syntax error.
id propertyList(std::string_view text);
// The same without raising: nil with the reason in *error (when given) on a syntax error,
// nil with an empty reason for an empty text.
id parsePropertyList(std::string_view text, std::string *error = nullptr);
// The text form of a property-list object (a string is quoted when it is not a plain word).
std::string propertyListText(id obj);

}  // namespace ns
