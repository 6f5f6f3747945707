// Category AccessControl of PortcullConfig: the user and group rules applied to an
// authenticated user.
#include "Objects.h"
#include "Registration.h"
#include "portcull/AccessMode.h"
#include "portcull/Config.h"

namespace portcull {
namespace {

using Self = PortcullConfig;

AccessCode ruleCode(id ruleSet) { return ort::send<AccessCode>(ruleSet, ORT_SEL("code")); }

// The first user rule set that names the user; 0 when none does.
AccessCode userPass(Self *self, id user) {
    for (NSUInteger i = 0, n = count(self->userAuthOrder); i < n; i++)
        if (AccessCode code = ort::send<AccessCode>(objectAt(self->userAuthOrder, i), ORT_SEL("statusForName:"), user))
            return code;
    return AccessUndecided;
}

// The first group rule set that holds a group of the user; 0 when none does.
AccessCode groupPass(Self *self, id user) {
    for (NSUInteger i = 0, n = count(self->groupAuthOrder); i < n; i++) {
        id ruleSet = objectAt(self->groupAuthOrder, i);
        id groups = ort::send<id>(ort::send<id>(ruleSet, ORT_SEL("names")), ORT_SEL("allObjects"));
        for (NSUInteger g = 0, m = count(groups); g < m; g++)
            if (ort::send<BOOL>(self->certifier, ORT_SEL("isUser:memberOf:"), user, objectAt(groups, g)))
                return ruleCode(ruleSet);
    }
    return AccessUndecided;
}

AccessCode checkUser(Self *self, SEL, id user, id ctx) {
    AccessCode first = self->_authUsersFirst ? userPass(self, user) : groupPass(self, user);
    AccessCode decided = first ? first : self->_authUsersFirst ? groupPass(self, user) : userPass(self, user);
    if (decided) ort::send<void>(ctx, ORT_SEL("_setCode:"), decided);
    return ort::send<AccessCode>(ctx, ORT_SEL("_code"));
}

AccessCode checkGroup(Self *self, SEL, id group, id ctx) {
    for (NSUInteger i = 0, n = count(self->groupAuthOrder); i < n; i++)
        if (AccessCode code = ort::send<AccessCode>(objectAt(self->groupAuthOrder, i), ORT_SEL("statusForName:"), group)) {
            ort::send<void>(ctx, ORT_SEL("_setCode:"), code);
            break;
        }
    return ort::send<AccessCode>(ctx, ORT_SEL("_code"));
}

}  // namespace

void registerAccessControl() {
    ort::CategoryBuilder("AccessControl", PortcullConfig_class())
        .method("checkAccessForUserNamed:inContext:", checkUser)
        .method("checkAccessForGroupNamed:inContext:", checkGroup)
        .build();
}

}  // namespace portcull
