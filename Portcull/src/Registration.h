// The library's classes, registered in dependency order when the library is loaded.
#pragma once

namespace portcull {
void registerIPAddress();
void registerDomainTree();
void registerModes();
void registerAuthModes();
void registerProtocols();
void registerConfig();
void registerPageConfig();
void registerDictionaryExtensions();
void registerResponseSupport();
void registerExceptionName();
void registerBase64();
void registerHTTPSchemes();
void registerHTTPAuthenticator();
void registerVLAuthenticator();
void registerLogin();
void registerError();
void registerFileCertifier();
void registerAccessControl();
void registerContext();
void registerManager();
void registerResourceHandling();
void registerApplication();
}  // namespace portcull
