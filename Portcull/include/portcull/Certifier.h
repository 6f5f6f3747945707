// Certification: whether credentials ({"User" = name; "Password" = text;}) admit a user to
// the page of a request.
//
//   id certifier = [[PortcullFileCertifier alloc] initWithConfiguration:
//                      {Class = PortcullFileCertifier; UserFile = /srv/users; GroupFile = /srv/groups;
//                       CryptedPasswords = Yes;}];
//   id error = [certifier certifyAccessForCredentials:credentials inContext:accessContext];
//
// nil admits the user; otherwise a PortcullError says why not ("No user name/password",
// "Unknown user", "Wrong password", "User not in access list"). A user whom a Deny rule names
// gets the manager's refusal (a raised PortcullException with a 403 response).
//
// User file: a property list dictionary, user name -> password: plain text, or with
// CryptedPasswords a crypt() hash ($y$, $6$, $5$, $1$ ...; an empty or unknown form never
// matches). Group file: group name -> array of user names (or a text holding such an array).
// Passwords never appear in descriptions or log lines.
#pragma once

#include "foundation/NSObject.h"

struct PortcullError : NSObjectBase {
    id name;    // NSString
    id reason;  // NSString or nil
    id info;    // NSDictionary or nil
};

struct PortcullFileCertifier : NSObjectBase {
    id users;                // NSDictionary: user name -> password text
    id groups;               // NSMutableDictionary: group name -> NSSet of user names, or nil
    id configuration;        // the certifier's section
    BOOL cryptedPasswords;   // users holds crypt() hashes
    id dummyHash;            // a stored hash that unknown users are verified against, or nil
};

extern "C" {
Class PortcullError_class(void);
Class PortcullFileCertifier_class(void);

// crypt() of the password with the salt (a stored hash serves as its own salt), as a new
// autoreleased string; nil when crypt gives no result or a failure token, or when either text
// is nil or holds a NUL byte.
id PortcullCryptPassword(id password, id salt);
}
