// Components, their controllers and elements.
//
// VLComponentController answers what a page's template asks: values of keys, actions, and the
// request-phase callbacks. Key-value access (-valueForKey: with an NSString key,
// -takeValue:forKey:) reads a key as a method of that name, then as an instance variable, and
// writes it through -setKey: or the instance variable; a key neither answers raises
// "VLKeyValueException". Request-phase callbacks, each answering a VLElement or nil:
//   -willPrepareForRequest:inContext:  before the form values are taken; an element answered
//                                      takes them instead of the template
//   -didPrepareForRequest:inContext:   after they are taken, before the action runs (an
//                                      element answered is not used)
//   -willGenerateResponse:inContext:   before the page is written; an element answered is
//                                      written instead of the template
//   -didGenerateResponse:inContext:    after; an element answered is written after the page
// -actionKeys: when not nil, only these keys may be run as actions. -persistentKeys: values
// kept in the session when the page sleeps and given to later pages of the same component.
//
// VLComponent is a page or a part of one: a name, a template, and a controller (itself unless
// the application's controller factory gave another object). -name, -isPage, -application,
// -session, -context, -awake, -sleep, -appendToResponse:inContext:; -templateSetsKey: (BOOL)
// whether its template sets the key (a field, a secret field, a repetition's item or index). A subclass named like its
// component is used for it by the framework's own controller factory. -urlPageName is the page
// name its URLs carry, where "Start again" leads once they have expired: its name, unless a
// subclass answers another (a page that stands in for the page the user asked for).
//
// VLElement is one piece of a template that can write itself: the root of a component's
// template (-[VLComponent template]) or one made from template text
// (+[VLElement elementWithTemplate:]).
//
// VLScriptedController: the controller of a component without a class of its own; its script
// variables live in a dictionary (any key can be set and read), and messages it has no method
// for are forwarded to its script object. When the page's application answers YES to
// -refusesUnsetKeysOfTemplateOnlyPages, a page's key that nothing set, that its template does
// not set and that is no session key raises VLKeyValueException instead of reading as nil.
#pragma once

#include "foundation/Foundation.h"

struct VLComponentController : NSObjectBase {
    id component;  // the VLComponent served (not owned); nil until the component is made
};

struct VLComponent : VLComponentController {
    id name;         // NSString (owned)
    id controller;   // the controller when it is another object (owned), else nil
    id application;  // VLApplication (not owned)
    id session;      // VLSession the page lives in (not owned: the session owns its pages)
    id context;      // VLContext while awake (not owned), else nil
    BOOL isPage;
    void *templateRef;  // the framework's parsed template (shared)
};

struct VLElement : NSObjectBase {
    void *impl;  // the framework's template and node
};

struct VLScriptedController : VLComponentController {
    id scriptVariables;  // NSMutableDictionary (owned)
    id scriptObject;     // the script's object, or nil (owned)
};

extern "C" {
Class VLComponentController_class(void);
Class VLComponent_class(void);
Class VLElement_class(void);
Class VLScriptedController_class(void);
}
