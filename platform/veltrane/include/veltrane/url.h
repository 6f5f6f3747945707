// The framework's URLs and form encoding.
//
//   /<App>                                        the application's first page ("Main")
//   /<App>/<Page>                                 a new session showing the page
//   /<App>/<Page>/<session>/<context>/<element>   the element's action on the page that was
//                                                 shown in that context of the session
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

struct RequestPath {
    std::string app, page, session, context, element;  // empty when absent
    bool isAction() const { return !element.empty(); }
};

// False when the path has another shape (or an empty part).
bool parseRequestPath(std::string_view path, RequestPath &out);

// The start of the action URLs of a page in a context: "/App/Page/session/context/".
std::string actionUrlPrefix(std::string_view app, std::string_view page, std::string_view session,
                            std::string_view context);

// Decodes application/x-www-form-urlencoded text ('+' is a blank, %XX a byte); malformed
// escapes are kept as they are.
void decodeForm(std::string_view text, std::vector<std::pair<std::string, std::string>> &out);
std::string decodeFormComponent(std::string_view text);

// Escapes a path segment for a URL (everything but unreserved characters).
std::string escapePathSegment(std::string_view text);

}  // namespace veltrane
