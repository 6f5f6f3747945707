// Byte-level scanning of the configuration reader, shared by the object-building parser and
// its tests. Every access is bounded by the cursor's end and stops at a NUL byte.
#pragma once

#include <string>

#include "portcull/ParseCursor.h"

namespace portcull::reader {

// The byte at pos + ahead as 0..255, or -1 at or past the end of the text.
inline int peek(const ParseCursor *c, long ahead = 0) {
    const char *p = c->pos + ahead;
    if (p >= c->end || *p == '\0') return -1;
    return static_cast<unsigned char>(*p);
}

inline bool atEnd(const ParseCursor *c) { return peek(c) < 0; }

inline bool isWhite(int ch) { return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' '; }

// Characters that end an unquoted string (NUL and the end of the text end it too).
inline bool isDelimiter(int ch) {
    switch (ch) {
    case '\t': case '\n': case '\r': case ' ':
    case ')': case ',': case ':': case ';': case '=': case ']': case '}':
        return true;
    default:
        return false;
    }
}

// Value of a hexadecimal digit, or -1.
inline int hexValue(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Moves the position to the end of the text (the first NUL or the cursor's end).
void moveToEnd(ParseCursor *c);

// Where the position stands, for messages: line (from 1), column (from 1) and the bytes of the
// whole line that holds the position, without its line end.
struct Position {
    int line;
    int column;
    std::string lineText;
};
Position positionOf(const ParseCursor *c);

// "Line %d, Pos %d: %s" with the line's bytes as they stand in the text.
std::string positionReport(const ParseCursor *c);

}  // namespace portcull::reader
