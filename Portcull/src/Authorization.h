// The texts of HTTP authentication: the parts of an "authorization" header, Basic
// credentials, the challenge's quoted realm, and client text made fit for a log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace portcull {

// "Basic dXNlcjpwdw==" -> word "Basic", rest " dXNlcjpwdw==" (from the first blank on, the
// blank included). Nothing when the header holds no blank.
struct AuthorizationParts {
    std::string_view word;
    std::string_view rest;
};
std::optional<AuthorizationParts> splitAuthorization(std::string_view header);

// Decoded Basic text "user:pass:word" -> user "user", password "pass:word". A colon at the
// end gives a user without password; no colon gives nothing.
struct UserAndPassword {
    std::string user;
    std::optional<std::string> password;
};
std::optional<UserAndPassword> splitUserAndPassword(std::string_view decoded);

// An HTTP quoted-string: the text between double quotes, with " and \ escaped by a
// backslash and control characters (which a header cannot carry) written as blanks.
std::string quotedString(std::string_view text);

// Client text for a log line: printable ASCII as it is, every other byte as \xNN, cut after
// max bytes with "..." so that a client can neither forge lines nor flood the log.
std::string logSafe(std::string_view text, std::size_t max = 64);

}  // namespace portcull
