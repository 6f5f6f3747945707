// PortcullProbeApplication: an application for the end-to-end tests. It reads its
// Portcull.conf once, builds the global configuration and the "Main" page entry over it, and
// answers two pages:
//   /<App>/Check              "code=N": the first code the global order's modes give the
//                             request (the default access's code when none decides)
//   /<App>/Respond?name=NAME  the "Main" entry's response of that name with status 403, or
//                             "none" with status 404
//   /<App>/Key                PortcullResponseComponentKey of the request's context
#include "foundation/Foundation.h"
#include "portcull/Portcull.h"
#include "veltrane/VLApplication.h"
#include "veltrane/VLRequest.h"

namespace {

Class ProbeC;
id globalConfig, mainConfig;

void loadConfiguration(id app) {
    if (globalConfig) return;
    id path = ort::send<id>(app, ORT_SEL("pathForResourceNamed:ofType:"), ns::str("Portcull"), ns::str("conf"));
    id dict = readDictionary(path);
    globalConfig = ns::retain(ort::send<id>(ns::asId(PortcullConfig_class()), ORT_SEL("accessWithConfig:pageName:"),
                                            dict, ns::str("Probe")));
    unsigned saved = ort::send<unsigned>(globalConfig, ORT_SEL("_override"));
    ort::send<void>(globalConfig, ORT_SEL("setAllowsOverride:"), YES);
    mainConfig = ns::retain(ort::send<id>(ns::asId(PortcullPageConfig_class()),
                                          ORT_SEL("accessWithConfig:pageName:default:"),
                                          ns::get(ns::get(dict, "Pages"), "Main"), ns::str("Main"), globalConfig));
    ort::send<void>(globalConfig, ORT_SEL("_setOverride:"), saved);
}

id textResponse(int status, id text) {
    id response = ort::send<id>(ns::asId(VLResponse_class()), ORT_SEL("response"));
    ort::send<void>(response, ORT_SEL("setStatus:"), status);
    ort::send<void>(response, ORT_SEL("setHeader:forKey:"), ns::str("text/plain"), ns::str("Content-Type"));
    ort::send<void>(response, ORT_SEL("appendContentString:"), text);
    return response;
}

id handleRequest(id self, SEL sel, id context) {
    loadConfiguration(self);
    id request = ort::send<id>(context, ORT_SEL("request"));
    std::string page = ns::string(ort::send<id>(request, ORT_SEL("pageName")));
    if (page == "Check") {
        id order = ort::send<id>(globalConfig, ORT_SEL("accessOrder"));
        int code = 0;
        for (NSUInteger i = 0; i < ns::count(order) && !code; i++)
            code = ort::send<int>(ns::at(order, i), ORT_SEL("checkAccessWithContext:"), context);
        if (!code) code = ort::send<int>(ort::send<id>(globalConfig, ORT_SEL("defaultAccessMode")), ORT_SEL("code"));
        return textResponse(200, ns::format("code=%d", code));
    }
    if (page == "Respond") {
        id name = ort::send<id>(request, ORT_SEL("formValueForKey:"), ns::str("name"));
        id response = ort::send<id>(mainConfig, ORT_SEL("responseNamed:"), name);
        if (!response) return textResponse(404, ns::str("none"));
        ort::send<void>(response, ORT_SEL("setStatus:"), 403);
        return response;
    }
    if (page == "Key") return textResponse(200, PortcullResponseComponentKey(context));
    return ort::sendSuper<id>(ort_super{self, ProbeC->super_class}, sel, context);
}

__attribute__((constructor)) void registerProbe() {
    ProbeC = ort::ClassBuilder("PortcullProbeApplication", VLApplication_class(), sizeof(VLApplication))
                 .method("handleRequestInContext:", handleRequest)
                 .build();
}

}  // namespace
