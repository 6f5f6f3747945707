// The application's command-line options as a list: one table in the library both parses
// them and describes them, so that the launcher's --help cannot miss one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace veltrane {

struct OptionHelp {
    const char *name;      // "--port"
    const char *argument;  // the value's placeholder ("N"), or nullptr for a switch
    const char *help;      // one line
};

// The options VLApplication reads from the process arguments, in the order they are listed.
std::vector<OptionHelp> applicationOptions();

// Checks NXArgv-style arguments (argv[0] is the program) against the table without making an
// application; false with the message on error.
bool checkApplicationOptions(int argc, char **argv, std::string *error);

// Writes the options, one per line: two blanks, the name and placeholder in a column, the help.
void printOptions(std::FILE *out, const std::vector<OptionHelp> &options);

}  // namespace veltrane
