// Login-page authentication. PortcullVLAuthenticator answers an unauthenticated request with
// a page of the application (the "Authenticator" section's "ComponentName") that collects a
// user name and a password into the session's "PortcullCredentials" and then leads on to the
// page the user wanted, which is checked again. A login that the certifier accepts gives the
// session a new id.
//
// PortcullLogin is a component class for that page. Its template needs a text field bound to
// credentials.User, a password field bound to credentials.Password and a button running
// login; it may show realm and errorMessage, with loginFailed as the condition:
//
//   %[if loginFailed]<p class="error">%[show errorMessage]</p>%[end]
//   %[form]
//     %[field credentials.User] %[secret credentials.Password] %[button login "Log in"]
//   %[end]
//
// The framework names a component's class after the component, so a page named PortcullLogin
// uses this class as it is; a page of another name uses a subclass of that name.
//
// The login page's URLs carry the wanted page's name (-urlPageName), and the login that
// succeeds is answered with a redirect to the wanted page's own URL under the session's new
// id: Reload shows that page again, and a login URL that has expired starts again at the page
// that was asked for.
#pragma once

#include "veltrane/VLComponent.h"

struct PortcullVLAuthenticator : NSObjectBase {
    id componentName;  // NSString: the login page's name
};

struct PortcullLogin : VLComponent {
    id credentials;   // NSMutableDictionary "User", "Password": the form's values, one request
    id realm;         // NSString shown as the realm
    id errorMessage;  // NSString: the last refusal's reason, or the page's own message
    id nextPageName;  // NSString: the page to show after the login
    id nextPage;      // VLComponent: the page to show after the login
};

extern "C" {
Class PortcullVLAuthenticator_class(void);
Class PortcullLogin_class(void);
}
