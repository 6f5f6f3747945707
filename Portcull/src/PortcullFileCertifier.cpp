// PortcullFileCertifier: users and passwords from a user file, groups from a group file,
// both read once when the certifier is made. Relative file names are taken in the
// application's directory.
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ConfigSource.h"
#include "FileBytes.h"
#include "LenientArray.h"
#include "Objects.h"
#include "Refusal.h"
#include "Registration.h"
#include "RequestHeaders.h"
#include "Secrets.h"
#include "portcull/AccessMode.h"
#include "portcull/Certifier.h"
#include "portcull/Manager.h"
#include "portcull/Protocols.h"
#include "veltrane/VLApplication.h"

namespace portcull {
namespace {

Class CertifierC;

using Self = PortcullFileCertifier;

id self_(Self *self) { return ns::asId(self); }
const char *cls(Self *self) { return self->isa->name; }

bool isYes(id value) {
    return ns::isString(value) &&
           ort::send<NSComparisonResult>(value, ORT_SEL("caseInsensitiveCompare:"), ns::str("Yes")) == NSOrderedSame;
}

// A relative file name names a file in the application's directory, wherever the process was
// started; absolute names and names outside a running application stay as they are.
id applicationFilePath(id path) {
    if (!ns::isString(path) || !VLApp) return path;
    std::string p = ns::string(path);
    if (p.empty() || p[0] == '/') return path;
    id dir = ort::send<id>(VLApp, ORT_SEL("name"));
    return dir ? ns::str(ns::string(dir) + "/" + p) : path;
}

// The keys of the file's top-level dictionary with their lines, in order: strings, comments
// and nested values are passed over. Only for messages: the file is read by the parser.
std::vector<std::pair<std::string, int>> topLevelKeys(std::string_view text) {
    std::vector<std::pair<std::string, int>> keys;
    int depth = 0, line = 1;
    std::string token;
    int tokenLine = 0;
    auto lineEnd = [&](std::size_t i) {
        if (text[i] == '\n' || (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) line++;
    };
    for (std::size_t i = 0; i < text.size(); i++) {
        char ch = text[i];
        bool slashes = ch == '/' && i + 1 < text.size() && text[i + 1] == '/';
        if (ch == '#' || slashes) {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') i++;
            if (i < text.size()) lineEnd(i);
            continue;
        }
        if (ch == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            for (i += 2; i < text.size() && !(text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/'); i++) lineEnd(i);
            i++;
            continue;
        }
        if (ch == '"') {
            std::string quoted;
            int at = line;
            for (i++; i < text.size() && text[i] != '"'; i++) {
                if (text[i] == '\\' && i + 1 < text.size()) i++;
                lineEnd(i);
                quoted += text[i];
            }
            token = quoted, tokenLine = at;
            continue;
        }
        if (ch == '{' || ch == '(' || ch == '<') depth++;
        else if (ch == '}' || ch == ')' || ch == '>') depth--;
        else if (ch == '=' && depth == 1 && tokenLine) keys.emplace_back(token, tokenLine);
        if (ch == '\n' || ch == '\r') lineEnd(i);
        bool plain = !std::isspace(static_cast<unsigned char>(ch)) && std::strchr("{}()<>=;,", ch) == nullptr;
        if (plain) {
            if (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) || std::strchr("{}()<>=;,", text[i - 1]))
                token.clear(), tokenLine = line;
            token += ch;
        } else if (ch == ';' || ch == '{' || ch == '}') {
            tokenLine = 0;
        }
    }
    return keys;
}

// A user given twice: the later entry stays, as it always has, and both lines are logged.
void warnAboutRepeatedUsers(const char *cls, std::string_view text, id file) {
    std::unordered_map<std::string, int> seen;
    for (const auto &[user, line] : topLevelKeys(text)) {
        auto [it, fresh] = seen.try_emplace(user, line);
        if (!fresh)
            ns::log("%s: Warning: user %s is given again in %@ at line %d, replacing the entry at line %d", cls,
                    user.c_str(), file, line, it->second);
        it->second = line;
    }
}

// The property-list dictionary in the file, or nil with *why: what the file is when it is no
// readable regular file (never waiting on a FIFO), or the parse error with its line.
id readDictionaryFile(id path, std::string *why, const char *cls = nullptr) {
    if (!ns::isString(path)) {
        *why = "no file name";
        return nil;
    }
    std::vector<char> bytes;
    if (!readFileBytes(ns::cstr(path), bytes, why)) return nil;
    std::string error;
    id value = ns::parsePropertyList(std::string_view(bytes.data(), bytes.size()), &error);
    if (!value) {
        *why = error;
        return nil;
    }
    if (!isDictionary(value)) {
        *why = "not a dictionary";
        return nil;
    }
    if (cls) warnAboutRepeatedUsers(cls, std::string_view(bytes.data(), bytes.size()), path);
    return value;
}

// What makes a stored hash weak, or nullptr: traditional DES reads only the first 8
// characters of a password; BSDi extended DES and the NT hash of "$3$" are as weak and
// unsalted or barely salted. They still verify (stored files rely on them).
const char *hashWeakness(const std::string &hash) {
    auto saltChar = [](char ch) {
        return ch == '.' || ch == '/' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    };
    auto allSalt = [&](std::size_t from) {
        for (std::size_t i = from; i < hash.size(); i++)
            if (!saltChar(hash[i])) return false;
        return true;
    };
    if (hash.size() == 13 && allSalt(0))
        return "a traditional DES hash (only the first 8 characters of a password count)";
    if (hash.size() == 20 && hash[0] == '_' && allSalt(1)) return "a BSDi extended DES hash (weak)";
    if (hash.rfind("$3$", 0) == 0) return "an unsalted NT hash (weak)";
    return nullptr;
}

// Start-up warnings for users whose stored hash is weak, naming the user and the weakness.
void warnAboutWeakHashes(Self *self, id users, id file) {
    id keys = ort::send<id>(ort::send<id>(users, ORT_SEL("allKeys")), ORT_SEL("sortedArrayUsingSelector:"),
                            ORT_SEL("compare:"));
    for (NSUInteger i = 0, n = count(keys); i < n; i++) {
        id user = objectAt(keys, i);
        id stored = ort::send<id>(users, ORT_SEL("objectForKey:"), user);
        if (!ns::isString(stored) || !ns::isString(user)) continue;
        if (const char *weakness = hashWeakness(ns::string(stored)))
            ns::log("%s: Warning: the password of user %@ in %@ is stored as %s; store a $6$ hash instead%s", cls(self),
                    user, file, weakness, source::atKey(users, ns::cstr(user)).c_str());
    }
}

// Group name -> NSSet of members; values that give no array are skipped.
id groupTable(id groupFile) {
    id keys = ort::send<id>(groupFile, ORT_SEL("allKeys"));
    id table = newMutableDictionary(count(keys));
    for (NSUInteger i = 0, n = count(keys); i < n; i++) {
        id group = objectAt(keys, i);
        id members = ort::send<id>(groupFile, ORT_SEL("arrayForKey:"), group);
        if (!members) continue;
        id set = ort::send<id>(ns::asId(NSSet_class()), ORT_SEL("setWithArray:"), members);
        ort::send<void>(table, ORT_SEL("setObject:forKey:"), set, group);
    }
    return table;
}

// The stored password of the first user in name order: an unknown user's password is
// verified against it, so that a refusal takes as long whether the user exists or not.
id firstHash(id users) {
    id keys = ort::send<id>(ort::send<id>(users, ORT_SEL("allKeys")), ORT_SEL("sortedArrayUsingSelector:"),
                            ORT_SEL("compare:"));
    for (NSUInteger i = 0, n = count(keys); i < n; i++) {
        id stored = ort::send<id>(users, ORT_SEL("objectForKey:"), objectAt(keys, i));
        if (ns::isString(stored) && ns::string(stored).size()) return stored;
    }
    return nil;
}

id initWithConfiguration(Self *self, SEL, id config) {
    if (!superInit(self_(self), CertifierC)) return nil;
    if (!config) {
        ns::release(self_(self));
        return nil;
    }
    self->configuration = ns::retain(config);
    self->cryptedPasswords = isYes(objectForKey(config, "CryptedPasswords")) ? YES : NO;

    id userFile = applicationFilePath(objectForKey(config, "UserFile"));
    if (!userFile) {
        ns::log("%s: No 'UserFile' directive", cls(self));
        ns::release(self_(self));
        return nil;
    }
    std::string why;
    id users = readDictionaryFile(userFile, &why, cls(self));
    if (!users) {
        ns::log("%s: Can't locate UserFile at %@ (%s)", cls(self), userFile, why.c_str());
        ns::release(self_(self));
        return nil;
    }
    self->users = ns::retain(users);
    self->dummyHash = ns::retain(firstHash(users));
    if (!self->cryptedPasswords) ns::log("%s: UserFile %@ holds plain-text passwords", cls(self), userFile);
    else warnAboutWeakHashes(self, users, userFile);

    id groupFile = applicationFilePath(objectForKey(config, "GroupFile"));
    if (!groupFile) return self_(self);
    id groups = readDictionaryFile(groupFile, &why);
    if (!groups) {
        // Without its groups every group rule would decide on nothing: the certifier is refused.
        ns::log("%s: Can't locate GroupFile at %@ (%s)", cls(self), groupFile, why.c_str());
        ns::release(self_(self));
        return nil;
    }
    self->groups = groupTable(groups);
    return self_(self);
}

// Whether the given password reproduces the stored one. A stored hash that is empty or of a
// form crypt() does not know never matches; the final comparison takes the same time
// whatever the texts hold.
//
// crypt() is slow by design and every request of a protected page is certified again: a
// session remembers the password it proved against a stored hash, so that its later requests
// compare texts instead. The session holds the credentials themselves already; a password
// that fails is never remembered, and a changed hash is not the remembered one.
const char kVerifiedKey[] = "PortcullVerifiedPassword";

// Hashing is slow by design and runs on the request loop: each client address gets a few
// verifications a minute (the application's budget); beyond them a password counts as wrong
// without being hashed.
bool passwordCheckAllowed(id context) {
    if (!VLApp) return true;
    id request = ort::send<id>(context, ORT_SEL("request"));
    id address = request ? requestHeader(request, "x-veltrane-remote-addr") : nil;
    if (!address) address = ns::str("");
    return ort::send<BOOL>(VLApp, ORT_SEL("allowsPasswordCheckFromAddress:"), address);
}

bool passwordMatches(Self *self, id given, id stored, id context) {
    if (!ns::isString(given) || !ns::isString(stored)) return false;
    if (!self->cryptedPasswords) {
        // An empty stored password, "*" and "!" lock the user, as they do in a hashed file.
        std::string plain = ns::string(stored);
        if (plain.empty() || plain == "*" || plain == "!") return false;
        return constantTimeEquals(ns::string(given), plain);
    }
    std::string hash = ns::string(stored);
    if (hash.empty()) return false;
    id session = currentSession();
    id verified = session ? ort::send<id>(session, ORT_SEL("objectForKey:"), ns::str(kVerifiedKey)) : nil;
    if (isDictionary(verified)) {
        id verifiedHash = objectForKey(verified, "Hash"), verifiedPassword = objectForKey(verified, "Password");
        if (ns::isString(verifiedHash) && ns::isString(verifiedPassword) &&
            constantTimeEquals(ns::string(verifiedHash), hash) &&
            constantTimeEquals(ns::string(verifiedPassword), ns::string(given)))
            return true;
    }
    if (!passwordCheckAllowed(context)) return false;
    id computed = PortcullCryptPassword(given, stored);
    if (!computed || !constantTimeEquals(ns::string(computed), hash)) return false;
    if (session) {
        id hashCopy = ns::autorelease(ort::send<id>(stored, ORT_SEL("copy")));
        id passwordCopy = ns::autorelease(ort::send<id>(given, ORT_SEL("copy")));  // not a caller's mutable text
        ort::send<void>(session, ORT_SEL("setObject:forKey:"),
                        ns::dict({{ns::str("Hash"), hashCopy}, {ns::str("Password"), passwordCopy}}), ns::str(kVerifiedKey));
    }
    return true;
}

// The credentials as an error record may hold them: without the password.
id withoutPassword(id credentials) {
    if (!isDictionary(credentials) || !objectForKey(credentials, "Password")) return credentials;
    id copy = ns::autorelease(ort::send<id>(credentials, ORT_SEL("mutableCopy")));
    ort::send<void>(copy, ORT_SEL("removeObjectForKey:"), ns::str("Password"));
    return copy;
}

id refusal(id credentials, const char *reason) {
    return ort::send<id>(ns::asId(PortcullError_class()), ORT_SEL("accessError:reason:info:"), ns::str("Not Authorized"),
                         ns::str(reason), withoutPassword(credentials));
}

id certify(Self *self, SEL, id credentials, id context) {
    id user = objectForKey(credentials, "User");
    id password = objectForKey(credentials, "Password");
    if (!ns::isString(user) || !ns::isString(password)) return refusal(credentials, "No user name/password");
    id stored = ort::send<id>(self->users, ORT_SEL("objectForKey:"), user);
    if (!stored) {
        // As costly as a wrong password for a known user.
        if (self->dummyHash) passwordMatches(self, password, self->dummyHash, context);
        return refusal(credentials, "Unknown user");
    }
    if (!passwordMatches(self, password, stored, context)) return refusal(credentials, "Wrong password");

    id config = ort::send<id>(context, ORT_SEL("accessConfig"));
    AccessCode code = ort::send<AccessCode>(config, ORT_SEL("checkAccessForUserNamed:inContext:"), user, context);
    if (code == AccessAllow) return nil;
    if (code == AccessDeny) {
        id manager = ort::send<id>(ns::asId(PortcullApplication_class()), ORT_SEL("accessManager"));
        ort::send<void>(manager, ORT_SEL("deny"));
    }
    return refusal(credentials, "User not in access list");
}

BOOL isUserMemberOf(Self *self, SEL, id user, id group) {
    if (!user || !self->groups || !group) return NO;
    id members = ort::send<id>(self->groups, ORT_SEL("objectForKey:"), group);
    return members && ort::send<BOOL>(members, ORT_SEL("containsObject:"), user) ? YES : NO;
}

id configuration(Self *self, SEL) { return self->configuration; }

id description(Self *self, SEL) {
    return ns::format("%s(%@ users, %@ groups)", cls(self), ns::num(count(self->users)),
                      self->groups ? ns::num(count(self->groups)) : ns::str("no"));
}

void dealloc(Self *self, SEL) {
    ns::release(self->users);
    ns::release(self->dummyHash);
    ns::release(self->groups);
    ns::release(self->configuration);
    ns::superDealloc(self_(self), CertifierC);
}

}  // namespace

void registerFileCertifier() {
    CertifierC = ort::ClassBuilder("PortcullFileCertifier", NSObject_class(), sizeof(Self))
                     .ivar(ORT_IVAR(Self, users))
                     .ivar(ORT_IVAR(Self, groups))
                     .ivar(ORT_IVAR(Self, configuration))
                     .ivar(ORT_IVAR(Self, cryptedPasswords))
                     .ivar(ORT_IVAR(Self, dummyHash))
                     .protocol(PortcullCertifier_protocol())
                     .method("initWithConfiguration:", initWithConfiguration)
                     .method("certifyAccessForCredentials:inContext:", certify)
                     .method("isUser:memberOf:", isUserMemberOf)
                     .method("configuration", configuration)
                     .method("description", description)
                     .method("dealloc", dealloc)
                     .build();
}

}  // namespace portcull

extern "C" Class PortcullFileCertifier_class(void) { return portcull::CertifierC; }
