// Where configuration values came from, and the count of configuration errors.
//
// While a Scope is open, the reader notes the file and line of every dictionary key and array
// element it makes, so that a configuration message can name them ("(file X, line 7, key
// 'Deny')"). Keys are held by the object's address only while the scope is open: the objects
// live at least as long (the scope spans reading and building), and the notes are dropped
// when the outermost scope closes.
//
// Configuration errors are counted: a building step compares the count before and after, and
// fails when it grew, so a mistake anywhere below a configuration refuses the whole of it.
#pragma once

#include <string>

#include "foundation/NSLog.h"
#include "foundation/NSObject.h"

namespace portcull::source {

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

// Noted by the reader (only while a scope is open). noteKey answers the line of an earlier
// entry with the same key in the same dictionary, or 0.
bool noting();                               // a scope is open
void readingFile(const std::string &path);  // containers noted from now on came from it
void madeContainer(id container);            // a new object: nothing noted at its address holds
int noteKey(id dictionary, const std::string &key, int line);
void noteElement(id array, int line);

// " (file F, line N, key 'K')": what is known of where the key stands; "" when nothing is.
std::string atKey(id dictionary, const char *key);
// " (file F, line N, entry 'E')" for element i of an array; falls back to the dictionary key
// the array stood under when the element's own line is unknown.
std::string atElement(id array, NSUInteger i, id dictionary, const char *key);
// The file a container was read from, or "".
std::string fileOf(id container);

// Configuration errors so far, in this process.
unsigned errorCount();
void countError();

// Logs the message and counts it as an error.
template <class... A>
void error(const char *format, A... args) {
    ns::log(format, args...);
    countError();
}

}  // namespace portcull::source
