// NSBundle: a directory of resources, with optional code that is loaded on first need.
//
// Layout of a bundle directory (any name; Name below is its last path component without the
// extension, "Shop" for /srv/Shop.bundle):
//   <dir>/Name.so            the code: a shared object whose classes register themselves
//                            when it is loaded (a static initializer that calls
//                            ort::ClassBuilder; it must not raise, see below)
//   <dir>/Info.plist         optional property-list dictionary; "NSPrincipalClass" names the
//                            principal class
//   <dir>/Resources/...      resources; resources may also lie in <dir> itself
//
// A resource is found as Resources/<name>.<type>, then <name>.<type> in the directory itself
// (<name> alone when the type is nil or empty). Names and types holding a "/" or a NUL, and
// the names "." and "..", find nothing, so a resource name from outside cannot leave the bundle.
//
// The code is loaded (dlopen) by load, classNamed: or principalClass, once; it stays loaded
// for the life of the process. classNamed: answers only classes that the bundle's code
// registered while it was loaded; principalClass answers the class Info.plist names, or else
// the first class the code registered. A bundle without code, or whose code cannot be loaded
// (the loader's message is logged with NSLog), has no classes. A plug-in's initializer should
// leave alone a class that is already defined (objc_lookUpClass) instead of defining it twice.
//
// There is one bundle object per directory: bundleWithPath: answers the same (never freed)
// object for every spelling of a path, and nil when the path is not a directory.
// mainBundle is the directory of the running program until setMainBundlePath: names another
// (the web framework sets the application's directory).
//
//   id b = ort::send<id>(ns::asId(NSBundle_class()), ORT_SEL("bundleWithPath:"), ns::str(dir));
//   id path = ort::send<id>(b, ORT_SEL("pathForResource:ofType:"), ns::str("Portcull"), ns::str("conf"));
//   Class c = ort::send<Class>(b, ORT_SEL("classNamed:"), ns::str("MyCertifier"));
//
// Selectors: +bundleWithPath:, -initWithPath: (the shared object for the path; the receiver
// is released), +mainBundle, +setMainBundlePath:, -bundlePath, -resourcePath (Resources when
// that directory exists, else the bundle's own), -executablePath (nil without code),
// -pathForResource:ofType:, -infoDictionary, -load (YES once loaded), -isLoaded,
// -classNamed:, -principalClass, -description.
#pragma once

#include "foundation/NSObject.h"

extern "C" {
Class NSBundle_class(void);
}

namespace ns {

// The bundle at a directory (nil when it is not one), and the main bundle.
id bundleWithPath(const char *path);
id mainBundle();
void setMainBundlePath(const char *path);

}  // namespace ns
