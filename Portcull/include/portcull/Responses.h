// Configured responses (category ResponseSupport of PortcullConfig and PortcullPageConfig):
//
//   id response = ort::send<id>(config, ORT_SEL("responseNamed:"), ns::str("AccessDenied"));
//
// answers a new autoreleased VLResponse made from the configuration's "Responses" entry of that
// name ("ComponentName", then "HTMLFile" with "StringEncoding", then "HTMLString"), or nil. Its
// "Content-type" is "text/html" with the charset of its content encoding; no status is set. A
// page configuration without its own entry answers its default configuration's response.
#pragma once

#include "foundation/NSString.h"

extern "C" {

// The encoding number of a name: the platform's names of its available encodings, or an IANA
// charset name such as "UTF-8" or "ISO-8859-1" (any case); 0 when unknown.
NSStringEncoding PortcullStringEncodingNamed(id name);

// "_PortcullResponseComponent:<page name>:<session id>:<context id>:<sender id>" of a
// framework context.
id PortcullResponseComponentKey(id context);

}
