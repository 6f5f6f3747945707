// White space, comments and position reports of the configuration reader.
#include "ParseScan.h"

#include <cstdio>

namespace portcull::reader {

void moveToEnd(ParseCursor *c) {
    while (peek(c) >= 0) c->pos++;
}

Position positionOf(const ParseCursor *c) {
    Position at{1, 1, {}};
    const char *lineStart = c->start;
    // Count the line ends that lie before the position; CR LF counts once.
    for (const char *p = c->start; p < c->pos && p < c->end && *p; p++) {
        if (*p == '\n') {
            at.line++;
            lineStart = p + 1;
        } else if (*p == '\r') {
            at.line++;
            if (p + 1 < c->pos && p[1] == '\n') p++;
            lineStart = p + 1;
        }
    }
    // Counts bytes, so a character of several bytes moves the column by more than one.
    at.column = static_cast<int>(c->pos - lineStart) + 1;
    const char *lineEnd = lineStart;
    while (lineEnd < c->end && *lineEnd && *lineEnd != '\n' && *lineEnd != '\r') lineEnd++;
    at.lineText.assign(lineStart, lineEnd);
    return at;
}

std::string positionReport(const ParseCursor *c) {
    Position at = positionOf(c);
    // Holds the numbers alone; the line's text is appended as a string and may have any length.
    char head[64];
    std::snprintf(head, sizeof head, "Line %d, Pos %d: ", at.line, at.column);
    return head + at.lineText;
}

}  // namespace portcull::reader

using namespace portcull::reader;

extern "C" {

void skipWhiteSpace(ParseCursor *c) {
    while (isWhite(peek(c))) c->pos++;
}

void skipToEndOfLine(ParseCursor *c) {
    for (int ch = peek(c); ch >= 0; ch = peek(c)) {
        c->pos++;
        if (ch == '\n') return;
        if (ch == '\r') {
            if (peek(c) == '\n') c->pos++;
            return;
        }
    }
}

// Expects the position behind the opening mark. Comments do not nest, and one that is never closed
// runs to the end of the text without a report.
void skipToEndOfComment(ParseCursor *c) {
    for (int ch = peek(c); ch >= 0; ch = peek(c)) {
        if (ch == '*' && peek(c, 1) == '/') {
            c->pos += 2;
            return;
        }
        c->pos++;
    }
}

// Passes one comment at most and leaves the white space behind it, so a caller must repeat the
// call to get past several. A "/" that starts no comment stays unread.
void skipWhiteSpaceAndComments(ParseCursor *c) {
    skipWhiteSpace(c);
    int ch = peek(c);
    if (ch == '#') {
        skipToEndOfLine(c);
    } else if (ch == '/') {
        int next = peek(c, 1);
        if (next == '/') {
            c->pos++;
            skipToEndOfLine(c);
        } else if (next == '*') {
            c->pos += 2;
            skipToEndOfComment(c);
        }
    }
}

}  // extern "C"
