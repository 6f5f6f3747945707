// PortcullCryptPassword: the system's crypt() through the reentrant crypt_rn.
#include <crypt.h>

#include <memory>
#include <string>

#include "Objects.h"
#include "portcull/Certifier.h"

extern "C" id PortcullCryptPassword(id password, id salt) {
    if (!ns::isString(password) || !ns::isString(salt)) return nil;
    std::string pw = ns::string(password), setting = ns::string(salt);
    // crypt() reads NUL-terminated texts: a NUL inside would cut the password short.
    if (pw.find('\0') != std::string::npos || setting.find('\0') != std::string::npos) return nil;
    auto data = std::make_unique<crypt_data>();  // zeroed: no state from an earlier call
    const char *hashed = crypt_rn(pw.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
    // A failure is NULL or a token starting with "*" (never a valid hash).
    if (!hashed || hashed[0] == '*') return nil;
    return ns::str(hashed);
}
