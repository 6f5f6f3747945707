// The framework's URLs and form encoding.
//
//   /<App>                                        the application's first page ("Main")
//   /<App>/<Page>                                 a new session showing the page
//   /<App>/<Page>/<session>/<context>             the page that was shown in that context of
//                                                 the session, shown again (no action runs)
//   /<App>/<Page>/<session>/<context>/<element>   the element's action on the page that was
//                                                 shown in that context of the session
// Where a session or context is named, the page kept under it is what the URL shows; <Page>
// only says where to start again when that page is gone.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

struct RequestPath {
    std::string app, page, session, context, element;  // empty when absent
    bool isAction() const { return !element.empty(); }
    bool showsKeptPage() const { return element.empty() && !context.empty(); }
};

// False when the path has another shape (or an empty part).
bool parseRequestPath(std::string_view path, RequestPath &out);

// The start of the action URLs of a page in a context: "/App/Page/session/context/".
std::string actionUrlPrefix(std::string_view app, std::string_view page, std::string_view session,
                            std::string_view context);

// The URL that shows a page kept in a context again: "/App/Page/session/context".
std::string keptPageUrl(std::string_view app, std::string_view page, std::string_view session,
                        std::string_view context);

// Decodes application/x-www-form-urlencoded text ('+' is a blank, %XX a byte); malformed
// escapes are kept as they are.
void decodeForm(std::string_view text, std::vector<std::pair<std::string, std::string>> &out);
std::string decodeFormComponent(std::string_view text);

// Escapes a path segment for a URL (everything but unreserved characters).
std::string escapePathSegment(std::string_view text);

}  // namespace veltrane
