// veltrane-launch: serves an application directory.
//
//   veltrane-launch [--class NAME] [--load LIBRARY]... [application options]
//
// --class names the application class (VLApplication or a subclass; default VLApplication);
// --load opens a shared library first, so that classes it defines (an application subclass,
// component classes) can be named. Every other argument goes to the application, which reads
// its options from the process arguments; --help lists them all. The launcher prints the URL
// it serves and stops cleanly on SIGTERM or SIGINT. When the application cannot start (a bad
// option, a configuration it refuses, a port in use), it says why and exits with status 1.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "foundation/Foundation.h"
#include "veltrane/VLApplication.h"
#include "veltrane/options.h"
#include "veltrane/stop.h"

namespace {

const char kUsage[] = "usage: veltrane-launch [--class NAME] [--load LIBRARY]... [options]\n";

// The launcher's own options; the application's follow them in --help.
const veltrane::OptionHelp kLauncherOptions[] = {
    {"--class", "NAME", "the application class: VLApplication (default) or a subclass"},
    {"--load", "LIBRARY", "open a shared library first, so that its classes can be named (repeatable)"},
    {"--help", nullptr, "print this list and exit"},
};

int usage(const std::string &message) {
    std::fprintf(stderr, "veltrane-launch: %s\n%s(veltrane-launch --help lists the options)\n", message.c_str(), kUsage);
    return 2;
}

int help() {
    std::vector<veltrane::OptionHelp> options(std::begin(kLauncherOptions), std::end(kLauncherOptions));
    for (const veltrane::OptionHelp &o : veltrane::applicationOptions()) options.push_back(o);
    std::printf("%sServes the application directory on 127.0.0.1 and prints its URL; SIGTERM or SIGINT stops it.\n\n",
                kUsage);
    veltrane::printOptions(stdout, options);
    std::printf("\nBehind a reverse proxy every client arrives from the proxy's address: the per-address limits\n"
                "(--max-connections-per-address, --max-sessions-per-address, --password-checks-per-minute)\n"
                "then count all clients together; raise them to what the proxy brings at once.\n");
    return 0;
}

// The reason an exception from the application's start-up gives.
std::string reasonOf(const ort::Raised &r) {
    if (id e = ns::exceptionOf(r.frame)) return ns::string(ns::exceptionReason(e));
    return r.owned ? *r.owned : "runtime error " + std::to_string(r.frame.code);
}

}  // namespace

int main(int argc, char **argv) {
    std::string className = "VLApplication";
    std::vector<char *> appArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help")) return help();
        if (!std::strcmp(argv[i], "--class") || !std::strcmp(argv[i], "--load")) {
            if (i + 1 >= argc) return usage(std::string(argv[i]) + " needs a value");
            if (argv[i][2] == 'c') {
                className = argv[++i];
            } else if (!dlopen(argv[++i], RTLD_NOW | RTLD_GLOBAL)) {
                std::fprintf(stderr, "veltrane-launch: %s\n", dlerror());
                return 2;
            }
        } else {
            appArgs.push_back(argv[i]);
        }
    }
    appArgs.push_back(nullptr);
    NXArgc = int(appArgs.size()) - 1;
    NXArgv = appArgs.data();
    std::string error;
    if (!veltrane::checkApplicationOptions(NXArgc, NXArgv, &error)) return usage(error);

    id cls = objc_getClass(className.c_str());
    if (!cls || !ns::isKindOf(cls, VLApplication_class()->isa)) {
        std::fprintf(stderr, "veltrane-launch: no application class %s\n", className.c_str());
        return 2;
    }
    veltrane::installStopSignals();
    // The application logs the details of a failure; the last line says that it did not start.
    auto failed = [](const std::string &reason) {
        std::fprintf(stderr, "veltrane-launch: the application did not start: %s\n", reason.c_str());
        return 1;
    };
    try {
        ns::Pool pool;
        id app = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("init"));
        if (!app) return failed("its initialisation failed (see above)");
        bool served = ort::send<BOOL>(app, ORT_SEL("run"));
        ns::release(app);
        return served ? 0 : failed("it could not serve (see above)");
    } catch (const ort::Raised &r) {
        return failed(reasonOf(r));
    } catch (const std::exception &e) {
        return failed(e.what());
    }
}
