#include "Refusal.h"

#include "Objects.h"
#include "portcull/Exception.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLRequest.h"

namespace portcull {

void setNoStore(id response) {
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str("no-store"), ns::str("Cache-Control"));
}

void raiseWithResponse(id response) {
    id info = ns::dict({{ns::str("response"), response}});
    ns::raise(ns::exception(PortcullException, ns::str("Access denied"), info));
}

id currentSession() { return VLApp ? ort::send<id>(VLApp, ORT_SEL("session")) : nil; }

id accessManager() {
    id appClass = objc_lookUpClass("PortcullApplication");
    if (!appClass || !ort::send<BOOL>(appClass, ORT_SEL("respondsToSelector:"), ORT_SEL("accessManager"))) return nil;
    return ort::send<id>(appClass, ORT_SEL("accessManager"));
}

void deny() {
    if (id manager = accessManager()) ort::send<void>(manager, ORT_SEL("deny"));
    id response = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("response"));
    ort::send<void>(response, ORT_SEL("setStatus:"), 403);
    setNoStore(response);
    raiseWithResponse(response);
}

}  // namespace portcull
