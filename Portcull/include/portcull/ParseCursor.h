// The configuration reader's cursor and the scanning steps that need no objects.
//
// A cursor covers one text: it starts at `start` and ends at `end` or at the first NUL byte
// before it, whichever comes first. Every step moves `pos` forward and never reads at or past
// the end of the text.
#pragma once

extern "C" {

typedef struct ParseCursor {
    const char *start;  // first byte of the text; lines are counted from here
    const char *pos;    // the next byte to read
    const char *end;    // one past the last byte of the text
} ParseCursor;

// Moves over TAB, LF, CR and blanks.
void skipWhiteSpace(ParseCursor *cursor);
// Moves over white space and then over at most one comment ("#" or "//" to the end of the
// line, "/*" to "*/"), stopping directly after that comment.
void skipWhiteSpaceAndComments(ParseCursor *cursor);
// Moves past the next line end (LF, CR, or CR LF), or to the end of the text.
void skipToEndOfLine(ParseCursor *cursor);
// From just after "/*": moves past the first "*/", or to the end of the text.
void skipToEndOfComment(ParseCursor *cursor);

}  // extern "C"
