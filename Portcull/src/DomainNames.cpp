// Labels of host names.
#include "DomainNames.h"

#include "IntValue.h"

namespace portcull::domain {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char &ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::vector<std::string> labelsOf(std::string_view name) {
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::vector<std::string> labels;
    std::string lower = lowerAscii(name);
    std::size_t from = 0;
    for (;;) {
        std::size_t dot = lower.find('.', from);
        if (dot == std::string::npos) {
            labels.push_back(lower.substr(from));
            return labels;
        }
        labels.push_back(lower.substr(from, dot - from));
        from = dot + 1;
    }
}

bool acceptableLabel(std::string_view label) {
    if (!label.empty() && label.front() == '0') return false;
    return intValue(label) == 0;
}

std::string nameProblem(std::string_view name) {
    std::string lower = lowerAscii(name);
    if (lower == "all" || lower == "any" || lower == "none")
        return "not the keyword 'All', 'Any' or 'None' (keywords are written exactly so)";
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // the root
    if (name.empty()) return "an empty name";
    if (name.size() > 253) return "a host name of more than 253 characters";
    std::size_t from = 0;
    for (;;) {
        std::size_t dot = name.find('.', from);
        std::string_view label = name.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        if (label.empty()) return "an empty label in a host name";
        if (label.size() > 63) return "a label of more than 63 characters";
        for (char ch : label) {
            bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '_';
            if (!ok) return "neither an IPv4 address (a.b.c.d or a.b.c.d/n) nor a host name";
        }
        if (label[0] >= '0' && label[0] <= '9')
            return "neither an IPv4 address (a.b.c.d or a.b.c.d/n) nor a host name (a label begins with a digit)";
        if (dot == std::string_view::npos) return "";
        from = dot + 1;
    }
}

}  // namespace portcull::domain
