// An application in this process for the manager's tests: a PortcullApplication over a
// temporary application directory, and requests handed to its manager as the framework would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "PortcullTestSupport.h"

namespace ptest {

// A directory that goes with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes the file (directories on the way are made).
    std::string write(const std::string &relative, const std::string &text) const;

private:
    std::string path_;
};

// What the manager made of one request.
struct Outcome {
    bool served = false;  // the check let the page pass
    int status = 0;       // of the refusal's response
    std::string body, contentType, cacheControl;
    std::string other;    // name of an exception that was no refusal
    bool authenticated = false;
};

// A client as the server shows it.
struct Client {
    std::string address = "10.1.1.1";
    std::string host;  // empty: the request has no host-name header
};

class AppHarness {
public:
    // conf: the text of the application's Portcull.conf (none when empty); pages: the
    // component directories to make (name -> its own Portcull.conf text, "" for none).
    AppHarness(const std::string &conf, const std::map<std::string, std::string> &pages = {},
               const std::vector<std::string> &options = {});
    ~AppHarness();
    AppHarness(const AppHarness &) = delete;
    AppHarness &operator=(const AppHarness &) = delete;

    id app() const { return app_; }
    id manager() const;
    const TempDir &dir() const { return dir_; }
    // The exception raised by the application's initialisation, or nil.
    std::string initFailure() const { return initFailure_; }

    // handleRequest: for a request of the page (the URL's page name; "" for none), then sleep.
    Outcome request(const std::string &page, const Client &client = {});
    // The check of a page an action returned, inside a request for another page.
    Outcome returnedPage(const std::string &requestPage, id returned, const Client &client = {});

private:
    TempDir dir_;
    id app_ = nil;
    std::string initFailure_;
    int savedArgc_;
    char **savedArgv_;
    std::vector<std::string> args_;
    std::vector<char *> argv_;
};

// An object with headers like the framework's request.
id fakeRequest(const std::string &page, const Client &client);

// Authenticators and certifiers for the tests: HarnessAuthenticator answers what
// testAuthenticatorAnswer holds (counting its calls); HarnessCertifier admits everyone.
extern id testAuthenticatorAnswer;
extern int testAuthenticatorCalls;
void registerTestClasses();

}  // namespace ptest
