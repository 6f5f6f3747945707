// NSBundle: resources, one object per directory, code loaded from the test plug-ins.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/Foundation.h"

namespace {

using std::string;

// Looks up bundles by path and checks which files, classes and information they give. The Bundle
// tests use two plug-ins that lie ready in the test bundle directory, while the BundleFiles tests
// build their own directories under /tmp. Expected paths are compared as text, so the base
// directories first go through realpath, which gives an empty string for a path that does not
// exist. Loading a plug-in lasts beyond the test that did it, and so does the main bundle path
// until it is reset.
string resolved(const string &path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? string(buffer) : string();
}

// The two paths below are built from this one, so it has to stay first: constants in one source
// file are initialised in the order they are written.
const string kBundles = resolved(FOUNDATION_TEST_BUNDLES);
const string kTestPlugin = kBundles + "/TestPlugin.bundle";
const string kBarePlugin = kBundles + "/BarePlugin.bundle";

id send(id receiver, const char *sel) { return ort::send<id>(receiver, sel_registerName(sel)); }
id bundleClass() { return ns::asId(NSBundle_class()); }
id bundleAt(const string &path) { return ort::send<id>(bundleClass(), ORT_SEL("bundleWithPath:"), ns::str(path)); }

class Bundle : public ::testing::Test {
protected:
    ns::Pool pool;
};

TEST_F(Bundle, ResourcesAreFoundInsideTheBundleOnly) {
    id b = bundleAt(kTestPlugin);
    ASSERT_NE(b, nil) << kTestPlugin;
    EXPECT_EQ(ns::string(send(b, "bundlePath")), kTestPlugin);
    EXPECT_EQ(ns::string(send(b, "resourcePath")), kTestPlugin + "/Resources");
    // For this bundle the resource path is the bundle directory itself, with no Resources part.
    EXPECT_EQ(ns::string(send(bundleAt(kBarePlugin), "resourcePath")), kBarePlugin);

    struct Case {
        id name;
        id type;
        const char *found;  // relative to the bundle, nullptr for none
    };
    // An empty or nil type means that the name already carries its extension. A slash in the name
    // or type is refused even where the path would lead to a real file, as with
    // Resources/greeting. The name of 14 bytes has a NUL after greeting.txt; code that stopped at
    // the NUL would wrongly find the file. A number as the name gives nil and does not raise.
    const std::vector<Case> cases = {
        {ns::str("greeting"), ns::str("txt"), "/Resources/greeting.txt"},
        {ns::str("greeting.txt"), nil, "/Resources/greeting.txt"},
        {ns::str("greeting.txt"), ns::str(""), "/Resources/greeting.txt"},
        {ns::str("Info"), ns::str("plist"), "/Info.plist"},
        {ns::str("TestPlugin"), ns::str("so"), "/TestPlugin.so"},
        {ns::str("Resources"), nil, "/Resources"},
        {ns::str("missing"), ns::str("txt"), nullptr},
        {ns::str("greeting"), ns::str("TXT"), nullptr},
        {ns::str("../TestPlugin.bundle/Info"), ns::str("plist"), nullptr},
        {ns::str("Resources/greeting"), ns::str("txt"), nullptr},
        {ns::str(".."), nil, nullptr},
        {ns::str("."), nil, nullptr},
        {ns::str("greeting"), ns::str("txt/../../x"), nullptr},
        {ns::str(string("greeting.txt\0x", 14)), nil, nullptr},
        {ns::str(""), ns::str("txt"), nullptr},
        {nil, ns::str("txt"), nullptr},
        {ns::num(1), nil, nullptr},
    };
    for (const Case &c : cases) {
        id path = ort::send<id>(b, ORT_SEL("pathForResource:ofType:"), c.name, c.type);
        if (c.found)
            EXPECT_EQ(ns::string(path), kTestPlugin + c.found) << ns::string(c.name) << " " << ns::string(c.type);
        else
            EXPECT_EQ(path, nil) << ns::string(c.name) << " " << ns::string(c.type) << " -> " << ns::string(path);
    }
    EXPECT_EQ(ns::string(ns::get(send(b, "infoDictionary"), "NSPrincipalClass")), "TestPluginWidget");
    EXPECT_EQ(ns::count(send(bundleAt(kBarePlugin), "infoDictionary")), 0u);
}

TEST_F(Bundle, OneObjectPerDirectory) {
    id b = bundleAt(kTestPlugin);
    // The third spelling leaves the directory and enters it again by name, so the plug-ins must
    // stay in a directory called bundles.
    const std::vector<string> spellings = {kTestPlugin + "/", kTestPlugin + "//", kBundles + "/../bundles/TestPlugin.bundle",
                                           kTestPlugin + "/Resources/.."};
    for (const string &s : spellings) EXPECT_EQ(bundleAt(s), b) << s;
    // The initialiser may answer another object than the one allocated, so only its result may be
    // used.
    id viaInit = ort::send<id>(ort::send<id>(bundleClass(), ORT_SEL("alloc")), ORT_SEL("initWithPath:"), ns::str(kTestPlugin));
    EXPECT_EQ(viaInit, b);
    EXPECT_EQ(ns::bundleWithPath(kTestPlugin.c_str()), b);
    // A missing directory, a plain file and an empty path all give nil.
    for (const string &s : {kBundles + "/NoSuch.bundle", kTestPlugin + "/Info.plist", string()})
        EXPECT_EQ(bundleAt(s), nil) << s;
    EXPECT_EQ(ort::send<id>(bundleClass(), ORT_SEL("bundleWithPath:"), nil), nil);
}

TEST_F(Bundle, ClassNamedLoadsThePluginsCode) {
    id b = bundleAt(kTestPlugin);
    // This holds only before the first load in the process. When the tests are repeated in one run
    // the code is already there, and the check is skipped.
    if (!ort::send<BOOL>(b, ORT_SEL("isLoaded"))) {
        // nothing of the plug-in is in the process before its bundle loads it
        EXPECT_EQ(objc_lookUpClass("TestPluginWidget"), nil);
    }
    // Asking for a class loads the code as a side effect; the test has not sent load when isLoaded
    // answers YES below.
    Class widget = ort::send<Class>(b, ORT_SEL("classNamed:"), ns::str("TestPluginWidget"));
    ASSERT_NE(widget, Nil);
    EXPECT_TRUE(ort::send<BOOL>(b, ORT_SEL("isLoaded")));
    EXPECT_EQ(ns::asId(widget), objc_lookUpClass("TestPluginWidget"));  // registered with the runtime
    ns::Ref w = ns::make(widget);
    EXPECT_EQ(ns::string(send(w, "greeting")), "hello from TestPluginWidget");

    struct Case {
        id name;
        const char *found;
    };
    const std::vector<Case> cases = {
        {ns::str("TestPluginWidget"), "TestPluginWidget"},
        {ns::str("TestPluginHelper"), "TestPluginHelper"},
        {ns::str("NSString"), nullptr},          // in the process, but not the bundle's
        {ns::str("BarePluginWidget"), nullptr},  // another bundle's
        {ns::str("NoSuchClass"), nullptr},
        {ns::str(""), nullptr},
        {nil, nullptr},
    };
    for (const Case &c : cases) {
        Class cls = ort::send<Class>(b, ORT_SEL("classNamed:"), c.name);
        if (c.found) {
            ASSERT_NE(cls, Nil) << c.found;
            EXPECT_STREQ(cls->name, c.found);
        } else {
            EXPECT_EQ(cls, Nil) << ns::string(c.name);
        }
    }
    // The message goes to the class itself, so answer is a class method of the helper.
    EXPECT_EQ(ort::send<int>(ns::asId(ort::send<Class>(b, ORT_SEL("classNamed:"), ns::str("TestPluginHelper"))),
                             ORT_SEL("answer")),
              42);

    // the principal class: Info.plist's, else the first class the code registered
    Class principal = ort::send<Class>(b, ORT_SEL("principalClass"));
    ASSERT_NE(principal, Nil);
    EXPECT_STREQ(principal->name, "TestPluginWidget");
    Class bare = ort::send<Class>(bundleAt(kBarePlugin), ORT_SEL("principalClass"));
    ASSERT_NE(bare, Nil);
    EXPECT_STREQ(bare->name, "BarePluginHelper");
    EXPECT_EQ(ns::string(send(b, "executablePath")), kTestPlugin + "/TestPlugin.so");
    EXPECT_TRUE(ort::send<BOOL>(b, ORT_SEL("load")));  // once loaded, load answers YES again
}

// Gives each test an empty directory of its own, made in the constructor and removed with all its
// contents in the destructor, so tests may leave files behind.
class BundleFiles : public Bundle {
protected:
    BundleFiles() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/bundle-XXXXXX";
        // The bundle paths are compared as text with names built from dir_, so any symbolic link
        // in the way to it must be resolved first.
        dir_ = resolved(mkdtemp(pattern));
    }
    ~BundleFiles() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    string dir_;
};

TEST_F(BundleFiles, BundlesWithoutUsableCodeHaveNoClasses) {
    struct Case {
        const char *name;
        const char *code;  // contents of <name>.so; nullptr: none; "": a directory in its place
    };
    const std::vector<Case> cases = {
        {"Plain", nullptr},
        {"Broken", "this is not a shared object\n"},
        {"Empty", ""},
    };
    for (const Case &c : cases) {
        string path = dir_ + "/" + c.name + ".bundle";
        mkdir(path.c_str(), 0755);
        std::ofstream(path + "/readme.txt") << "resource\n";
        string exe = path + "/" + c.name + ".so";
        if (c.code && *c.code) std::ofstream(exe) << c.code;
        if (c.code && !*c.code) mkdir(exe.c_str(), 0755);

        id b = bundleAt(path);
        // Unusable code does not stop a directory from being a bundle: the object exists and its
        // resources are found.
        ASSERT_NE(b, nil) << c.name;
        EXPECT_EQ(ns::string(ort::send<id>(b, ORT_SEL("pathForResource:ofType:"), ns::str("readme"), ns::str("txt"))),
                  path + "/readme.txt");
        // The second round shows that a failed load is not remembered as a success.
        for (int attempt = 0; attempt < 2; attempt++) {
            EXPECT_FALSE(ort::send<BOOL>(b, ORT_SEL("load"))) << c.name;
            // NSObject exists in the process, so Nil here shows that the search does not fall back
            // to classes from elsewhere.
            EXPECT_EQ(ort::send<Class>(b, ORT_SEL("classNamed:"), ns::str("NSObject")), Nil) << c.name;
            EXPECT_EQ(ort::send<Class>(b, ORT_SEL("principalClass")), Nil) << c.name;
        }
        EXPECT_FALSE(ort::send<BOOL>(b, ORT_SEL("isLoaded")));
        // Without a regular file there is no executable path. Broken does have a file, so it is
        // left out of this check.
        if (!c.code || !*c.code) {
            EXPECT_EQ(send(b, "executablePath"), nil) << c.name;
        }
    }
}

TEST_F(BundleFiles, MainBundleIsTheProgramsDirectoryUntilSet) {
    string program = resolved("/proc/self/exe");
    string programDir = program.substr(0, program.rfind('/'));
    EXPECT_EQ(ns::string(send(ns::mainBundle(), "bundlePath")), programDir);

    std::ofstream(dir_ + "/Application.pl") << "1;\n";
    // From here on the main bundle is the temporary directory, for the whole process and not just
    // this test.
    ns::setMainBundlePath(dir_.c_str());
    id main = ns::mainBundle();
    EXPECT_EQ(ns::string(send(main, "bundlePath")), dir_);
    EXPECT_EQ(ns::string(ort::send<id>(main, ORT_SEL("pathForResource:ofType:"), ns::str("Application"), ns::str("pl"))),
              dir_ + "/Application.pl");
    // A null path brings back the program's directory. Later tests depend on this, as the
    // temporary directory is removed when this test ends.
    ns::setMainBundlePath(nullptr);
    EXPECT_EQ(ns::string(send(ns::mainBundle(), "bundlePath")), programDir);
}

}  // namespace
