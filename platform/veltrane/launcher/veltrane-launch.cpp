// veltrane-launch: serves an application directory.
//
//   veltrane-launch [--class NAME] [--load LIBRARY]... [application options]
//
// --class names the application class (VLApplication or a subclass; default VLApplication);
// --load opens a shared library first, so that classes it defines (an application subclass,
// component classes) can be named. Every other argument goes to the application, which reads
// its options from the process arguments (see VLApplication.h: --dir, --port, ...). The
// launcher prints the URL it serves and stops cleanly on SIGTERM or SIGINT.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Foundation.h"
#include "veltrane/VLApplication.h"
#include "veltrane/stop.h"

namespace {

int usage(const char *message) {
    std::fprintf(stderr, "veltrane-launch: %s\nusage: veltrane-launch [--class NAME] [--load LIBRARY]... [options]\n",
                 message);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string className = "VLApplication";
    std::vector<char *> appArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--class") || !std::strcmp(argv[i], "--load")) {
            if (i + 1 >= argc) return usage("missing value");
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

    id cls = objc_getClass(className.c_str());
    if (!cls || !ns::isKindOf(cls, VLApplication_class()->isa)) {
        std::fprintf(stderr, "veltrane-launch: no application class %s\n", className.c_str());
        return 2;
    }
    veltrane::installStopSignals();
    int status;
    {
        ns::Pool pool;
        id app = ort::send<id>(ort::send<id>(cls, ORT_SEL("alloc")), ORT_SEL("init"));
        if (!app) return 1;
        status = ort::send<BOOL>(app, ORT_SEL("run")) ? 0 : 1;
        ns::release(app);
    }
    return status;
}
