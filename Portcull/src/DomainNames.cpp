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

}  // namespace portcull::domain
