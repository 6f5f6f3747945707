// Class lookup and shared instances of the access manager: classes of the process, classes
// from class bundles among the application's resources, conformance, one instance per class.
#include <gtest/gtest.h>

#include <filesystem>

#include "ManagerHarness.h"

namespace {

using ptest::AppHarness;
using ptest::LogCapture;
using Lines = std::vector<std::string>;

const char *kPlain = "{ Access = { DefaultAccess = Allow; Order = (Deny); Deny = (None); }; }";

// An application whose resources hold the test bundles and a file posing as a bundle.
class ClassLookup : public ::testing::Test {
protected:
    AppHarness app{kPlain};
    ns::Pool pool;
    std::string appDir;

    void SetUp() override {
        ASSERT_TRUE(app.app()) << app.initFailure();
        appDir = app.dir().path() + "/Shop.app";
        for (const char *bundle : {"BundledCertifier.bundle", "Mislabelled.bundle"})
            std::filesystem::copy(std::string(PORTCULL_TEST_BUNDLES) + "/" + bundle, appDir + "/" + bundle,
                                  std::filesystem::copy_options::recursive);
        app.dir().write("Shop.app/Broken.bundle", "not a directory");
    }

    id classNamed(const char *name) {
        return ort::send<id>(app.manager(), ORT_SEL("classNamed:"), ns::str(name));
    }
    id certifierNamed(const char *name, id config) {
        return ort::send<id>(app.manager(), ORT_SEL("certifierNamed:withConfig:"), ns::str(name), config);
    }
};

TEST_F(ClassLookup, ClassesOfTheProcessAndOfBundles) {
    struct Case {
        const char *name;
        bool found;
        Lines log;
    };
    const Case cases[] = {
        {"PortcullFileCertifier", true, {}},  // linked into the process
        {"NoSuchClassAnywhere", false, {}},   // neither a class nor a bundle: nothing logged
        {"BundledCertifier", true, {}},       // loaded from BundledCertifier.bundle
        {"Mislabelled", false, {"PortcullManager: No class named Mislabelled in bundle <dir>/Mislabelled.bundle"}},
        {"Broken", false, {"PortcullManager: No bundle for class Broken"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        id found = classNamed(c.name);
        EXPECT_EQ(bool(found), c.found);
        if (found) {
            EXPECT_EQ(std::string(reinterpret_cast<Class>(found)->name), c.name);
        }
        Lines expected;
        for (std::string line : c.log) {
            if (auto at = line.find("<dir>"); at != std::string::npos) line.replace(at, 5, appDir);
            expected.push_back(line);
        }
        // The bundle's loader may add its own lines; ours come last.
        Lines lines = log.lines();
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(Lines(lines.end() - expected.size(), lines.end()), expected);
        if (expected.empty()) {
            EXPECT_EQ(lines, Lines{});
        }
    }
    // Once loaded, the bundle's class is a class of the process.
    EXPECT_TRUE(objc_lookUpClass("BundledCertifier"));
    EXPECT_EQ(classNamed("BundledCertifier"), objc_lookUpClass("BundledCertifier"));
}

TEST_F(ClassLookup, OneSharedInstancePerClassName) {
    id first = ns::dict({{ns::str("Class"), ns::str("BundledCertifier")}});
    id second = ns::dict({{ns::str("Class"), ns::str("BundledCertifier")}, {ns::str("Other"), ns::str("yes")}});
    id made = certifierNamed("BundledCertifier", first);
    ASSERT_TRUE(made);
    EXPECT_EQ(certifierNamed("BundledCertifier", second), made);  // the first one, unchanged
    EXPECT_EQ(ns::retainCount(made), 1u);                         // held by the manager alone
    // An initialiser that answers nil leaves nothing behind.
    EXPECT_FALSE(ort::send<id>(app.manager(), ORT_SEL("authenticatorNamed:withConfig:"), ns::str("HarnessAuthenticator"),
                               nil));
    ns::Ref config(ns::dict({{ns::str("Class"), ns::str("HarnessAuthenticator")}}));
    id authenticator = ort::send<id>(app.manager(), ORT_SEL("authenticatorNamed:withConfig:"),
                                     ns::str("HarnessAuthenticator"), config.get());
    EXPECT_TRUE(authenticator);
    EXPECT_EQ(ort::send<id>(app.manager(), ORT_SEL("authenticatorNamed:withConfig:"), ns::str("HarnessAuthenticator"),
                            nil),
              authenticator);
}

TEST_F(ClassLookup, ClassesThatDoNotConformAreLoggedAndRefused) {
    id config = ns::dict({});
    {
        LogCapture log;
        EXPECT_FALSE(certifierNamed("HarnessAuthenticator", config));
        EXPECT_EQ(log.lines(), Lines{"PortcullManager: HarnessAuthenticator does not implement the PortcullCertifier protocol"});
    }
    {
        LogCapture log;
        EXPECT_FALSE(ort::send<id>(app.manager(), ORT_SEL("authenticatorNamed:withConfig:"), ns::str("BundledCertifier"),
                                   config));
        EXPECT_EQ(log.lines(), Lines{"Portcull: BundledCertifier does not implement the PortcullAuthenticator protocol"});
    }
}

TEST_F(ClassLookup, SchemesByTheirExactName) {
    id m = app.manager();
    id basic = ort::send<id>(m, ORT_SEL("authenticationSchemeNamed:"), ns::str("Basic"));
    ASSERT_TRUE(basic);
    EXPECT_EQ(std::string(basic->isa->name), "PortcullHTTPBasicScheme");
    EXPECT_EQ(ort::send<id>(m, ORT_SEL("authenticationSchemeNamed:"), ns::str("Basic")), basic);
    LogCapture log;
    EXPECT_FALSE(ort::send<id>(m, ORT_SEL("authenticationSchemeNamed:"), ns::str("basic")));
    EXPECT_EQ(log.lines(), Lines{});
    // A class of the scheme's name that is no scheme.
    if (!objc_lookUpClass("PortcullHTTPFakeScheme"))
        ort::ClassBuilder("PortcullHTTPFakeScheme", NSObject_class(), sizeof(NSObjectBase)).build();
    EXPECT_FALSE(ort::send<id>(m, ORT_SEL("authenticationSchemeNamed:"), ns::str("Fake")));
    EXPECT_EQ(log.lines(),
              Lines{"PortcullManager: PortcullHTTPFakeScheme is not a subclass of PortcullHTTPAuthenticationScheme"});
}

}  // namespace
