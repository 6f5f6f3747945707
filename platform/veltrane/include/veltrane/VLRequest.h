// The objects of one request: VLRequest, VLResponse, VLContext, and the VLSession they run in.
//
// VLRequest (read-only):
//   -headerForKey:(NSString *)name   the header's value, any case of the name, nil when missing;
//                                    "x-veltrane-remote-addr" and "x-veltrane-remote-host"
//                                    come from the server, never from the client
//   -headerKeys                      NSArray of the header names
//   -formValueForKey:                the first value submitted under the name (query or
//                                    urlencoded body), or nil; -formValueKeys
//   -pageName -contextID -senderID -sessionID   parts of the URL, nil when absent
//   -applicationName -method -uri -httpVersion ("HTTP/1.0" or "HTTP/1.1")
//   -contentString                   the body as text
//
// VLResponse (+response, or [[VLResponse alloc] init]):
//   -status -setStatus:(int)          200 unless set
//   -headerForKey: -setHeader:(NSString *)value forKey:(NSString *)name   (any case of the name
//                                    replaces); -headerKeys
//   -appendContentString:             the text encoded in -contentEncoding (UTF-8 unless set;
//                                    ASCII and ISO Latin 1 replace what they cannot hold by '?')
//   -appendContentBytes:length:       raw bytes; -contentLength; -contentString
//   -contentEncoding -setContentEncoding:(NSStringEncoding)
//   -httpVersion -setHTTPVersion:     the request's version unless set
// Without a "Content-Type" header it is sent as HTML in its content encoding.
//
// VLContext: -request -response -page -setPage: -session -application, -contextID (the id
// under which this request's page is kept) and -senderID (the element whose action runs).
//
// VLSession: -sessionID; -objectForKey: -setObject:forKey: -removeObjectForKey: -allKeys: objects
// kept for the session's life; -timeOut -setTimeOut:(double seconds); -terminate ends it after
// the current request.
#pragma once

#include "foundation/Foundation.h"

struct VLRequest : NSObjectBase {
    void *impl;  // the framework's request data
};

struct VLResponse : NSObjectBase {
    void *impl;  // status, headers, content bytes, encoding, version
};

struct VLContext : NSObjectBase {
    id request;    // owned
    id response;   // owned
    id page;       // owned
    id session;    // owned
    id contextID;  // NSString (owned)
    void *impl;    // the framework's per-request state
};

struct VLSession : NSObjectBase {
    id sessionID;  // NSString (owned)
    id values;     // NSMutableDictionary (owned)
    void *impl;    // page cache and timing
};

extern "C" {
Class VLRequest_class(void);
Class VLResponse_class(void);
Class VLContext_class(void);
Class VLSession_class(void);
}
