// VLComponentController, VLComponent, VLElement and VLScriptedController.
#include "internal.h"
#include "veltrane/render.h"

namespace veltrane {

// Set by registerComponentClasses. VLComponent and VLScriptedController both derive from
// VLComponentController, so a kind test for the latter is also true of every component.
Class VLComponentControllerC, VLComponentC, VLElementC, VLScriptedControllerC;

namespace {

// ---- VLComponentController

id ctl_init(id self, SEL) {
    // The superclass is taken from this class and not from self's class: for a subclass instance
    // the latter would lead back to this same method without end.
    self = ort::sendSuper<id>(ort_super{self, VLComponentControllerC->super_class}, ORT_SEL("init"));
    if (self) as<VLComponentController>(self)->component = nil;
    return self;
}
// usesDefaultKeyAccess recognises this method and its setter by their addresses, so registering
// other functions for these selectors also changes the answer there.
id ctl_valueForKey(id self, SEL, id key) { return defaultValueForKey(self, ns::cstr(key)); }
void ctl_takeValueForKey(id self, SEL, id value, id key) { defaultTakeValueForKey(self, value, ns::cstr(key)); }
// Does nothing, but gives subclasses an awake they can override and safely call through super.
void ctl_awake(id, SEL) {}
id ctl_phase(id, SEL, id, id) { return nil; }
id ctl_nil(id, SEL) { return nil; }
id ctl_component(id self, SEL) { return as<VLComponentController>(self)->component; }
// Not retained, since the component owns the controller.
void ctl_setComponent(id self, SEL, id component) { as<VLComponentController>(self)->component = component; }

// ---- VLComponent

id cmp_init(id self, SEL) {
    // The superclass here is VLComponentController, so this call also runs ctl_init, which clears
    // the inherited component field.
    self = ort::sendSuper<id>(ort_super{self, VLComponentC->super_class}, ORT_SEL("init"));
    if (!self) return nil;
    auto *c = as<VLComponent>(self);
    c->name = nil;
    c->controller = nil;
    c->application = nil;
    c->session = nil;
    c->context = nil;
    c->isPage = NO;
    c->templateRef = nullptr;
    return self;
}

// Application, session and context were stored without a retain and so are not released; only the
// controller, the name and the template holder belong to the component.
void cmp_dealloc(id self, SEL) {
    auto *c = as<VLComponent>(self);
    if (c->controller && as<VLComponentController>(c->controller)->component == self &&
        ns::isKindOf(c->controller, VLComponentControllerC))
        as<VLComponentController>(c->controller)->component = nil;
    ns::release(c->controller);
    ns::release(c->name);
    // Frees the heap-allocated shared_ptr that templateRef points to, giving up this component's
    // share. Elements made from the same template hold shares of their own.
    delete componentTemplate(self);
    ns::superDealloc(self, VLComponentC);
}

id cmp_name(id self, SEL) { return as<VLComponent>(self)->name; }
// Separate from name so that a subclass can show another page name in the URL an action redirects
// to.
id cmp_urlPageName(id self, SEL) { return as<VLComponent>(self)->name; }
BOOL cmp_isPage(id self, SEL) { return as<VLComponent>(self)->isPage; }
id cmp_application(id self, SEL) { return as<VLComponent>(self)->application; }
id cmp_session(id self, SEL) { return as<VLComponent>(self)->session; }
id cmp_context(id self, SEL) { return as<VLComponent>(self)->context; }
id cmp_controller(id self, SEL) { return bindingTarget(self); }
BOOL cmp_templateSetsKey(id self, SEL, id key) { return key && templateSetsKey(self, ns::view(key)) ? YES : NO; }

// The element covers the template's whole node list and shares ownership of the template, so it
// stays usable after the page is gone or has taken a newer template. The answer is nil when the
// component has no template.
id cmp_template(id self, SEL) {
    auto *t = componentTemplate(self);
    if (!t || !*t) return nil;
    return ns::autorelease(newElement(*t, &(*t)->tree->nodes));
}

// With a controller, all key access goes to it under the same selector, so an override in the
// controller takes effect for the component too. The component's own accessors serve only when it
// stands alone, as when the factory answered a component directly.
id cmp_valueForKey(id self, SEL sel, id key) {
    id c = as<VLComponent>(self)->controller;
    if (c) return ort::send<id>(c, sel, key);
    return defaultValueForKey(self, ns::cstr(key));
}

void cmp_takeValueForKey(id self, SEL sel, id value, id key) {
    id c = as<VLComponent>(self)->controller;
    // Has to follow the same rule as cmp_valueForKey; otherwise a value would be stored in one
    // object and read from the other.
    if (c)
        ort::send<void>(c, sel, value, key);
    else
        defaultTakeValueForKey(self, value, ns::cstr(key));
}

void cmp_awake(id self, SEL sel) {
    id c = as<VLComponent>(self)->controller;
    // The test is needed because an application's factory may answer an object that is not a
    // VLComponentController and has no awake.
    if (c && responds(c, sel)) ort::send<void>(c, sel);
}

// Unlike awake, sleep is not passed on to the controller.
void cmp_sleep(id, SEL) {}

// Writes the component's template; the response's content encoding applies.
void cmp_appendToResponse(id self, SEL, id response, id context) {
    auto *t = componentTemplate(self);
    if (!t || !*t) return;
    ResponseData &rd = responseData(response);
    // The template is rendered as UTF-8, so for that encoding it goes straight into the response
    // without a second buffer. For others the whole text is collected first and converted in one
    // step.
    if (rd.encoding == NSUTF8StringEncoding) {
        renderNodes(self, **t, (*t)->tree->nodes, context, rd.content);
        return;
    }
    std::string html;
    renderNodes(self, **t, (*t)->tree->nodes, context, html);
    appendEncoded(rd.content, html, rd.encoding);
}

id cmp_description(id self, SEL) {
    return ns::format("<%s %s%s>", object_getClassName(self), ns::cstr(as<VLComponent>(self)->name),
                      as<VLComponent>(self)->isPage ? " (page)" : "");
}

// ---- VLElement

void el_dealloc(id self, SEL) {
    // elementData answers a reference to the ElementData that newElement allocated, so its address
    // is what has to be deleted. This also gives up the element's share of the template.
    delete &elementData(self);
    ns::superDealloc(self, VLElementC);
}

// Compiles the text on each call, under the name "(element)" since there is no file. A template
// that does not compile raises with the compiler's message instead of answering nil.
id el_elementWithTemplate(id, SEL, id text) {
    std::string error;
    auto t = compileTemplate(ns::string(text), "(element)", &error);
    if (!t) ns::raise(templateExceptionName(), "%s", error.c_str());
    return ns::autorelease(newElement(t, &t->tree->nodes));
}

// Writes the element with the context's page (its controller) as the scope of its keys.
void el_appendToResponse(id self, SEL, id response, id context) {
    ElementData &ed = elementData(self);
    // An element has no keys or controller of its own, so the page must be set in the context
    // before the element is written.
    id page = as<VLContext>(context)->page;
    if (!page) ns::raise(NSInternalInconsistencyException, "an element is written in a context without a page");
    std::string html;
    renderNodes(page, *ed.tmpl, *ed.nodes, context, html);
    ResponseData &rd = responseData(response);
    appendEncoded(rd.content, html, rd.encoding);
}

// ---- VLScriptedController

id sc_init(id self, SEL) {
    self = ort::sendSuper<id>(ort_super{self, VLScriptedControllerC->super_class}, ORT_SEL("init"));
    if (!self) return nil;
    // Retained because the dictionary comes from a helper and must last as long as the controller;
    // sc_dealloc releases it.
    as<VLScriptedController>(self)->scriptVariables = ns::retain(ns::mutableDict());
    as<VLScriptedController>(self)->scriptObject = nil;
    return self;
}

void sc_dealloc(id self, SEL) {
    ns::release(as<VLScriptedController>(self)->scriptVariables);
    ns::release(as<VLScriptedController>(self)->scriptObject);
    ns::superDealloc(self, VLScriptedControllerC);
}

// A page without code of its own reads only what was stored into it. An application that
// answers YES to -refusesUnsetKeysOfTemplateOnlyPages (one whose other pages refuse unknown
// keys) has a key that nothing set, that the template does not set (a field, a repetition's
// item) and that is no session key fail as a misspelling; elsewhere it reads as nil.
id sc_valueForKey(id self, SEL, id key) {
    const char *k = ns::cstr(key);
    // Own accessors go first, so a variable with the same name as an accessor cannot hide it.
    if (hasDefaultAccessor(self, k, false)) return defaultValueForKey(self, k);
    id value = ort::send<id>(as<VLScriptedController>(self)->scriptVariables, ORT_SEL("objectForKey:"), key);
    id page = as<VLScriptedController>(self)->component;
    // Any one of these settles the matter without asking the application: a stored value, no
    // component, a component that is not a page, or a key that the template itself sets and that
    // simply has no value yet.
    if (value || !page || !as<VLComponent>(page)->isPage || templateSetsKey(page, ns::view(key))) return value;
    id app = as<VLComponent>(page)->application;
    // The method is optional for an application, so it is tested for before it is sent.
    if (!app || !responds(app, ORT_SEL("refusesUnsetKeysOfTemplateOnlyPages")) ||
        !ort::send<BOOL>(app, ORT_SEL("refusesUnsetKeysOfTemplateOnlyPages")))
        return value;
    id sessionKeys = ort::send<id>(app, ORT_SEL("sessionKeys"));
    // A session key that is still unset is a valid name and reads as nil. If sessionKeys answers
    // nil, as the default does, this exception to the refusal does not apply.
    if (sessionKeys && ort::send<BOOL>(sessionKeys, ORT_SEL("containsObject:"), key)) return value;
    // For example, a template that reads "totl" where the action stored "total" ends here,
    // provided the application refuses unset keys.
    ns::raise(keyValueExceptionName(), "valueForKey: no value for \"%s\" in page %s: nothing set it, and its template sets no such key",
              k, ns::cstr(as<VLComponent>(page)->name));
}

void sc_takeValueForKey(id self, SEL, id value, id key) {
    const char *k = ns::cstr(key);
    // Uses the setter form of the test that sc_valueForKey makes with the getter form. A key
    // without a setter goes into the script variables.
    if (hasDefaultAccessor(self, k, true)) {
        defaultTakeValueForKey(self, value, k);
        return;
    }
    takeValueStep(as<VLScriptedController>(self)->scriptVariables, value, key);
}

id sc_scriptVariables(id self, SEL) { return as<VLScriptedController>(self)->scriptVariables; }
id sc_scriptObject(id self, SEL) { return as<VLScriptedController>(self)->scriptObject; }
void sc_setScriptObject(id self, SEL, id object) {
    id old = as<VLScriptedController>(self)->scriptObject;
    // The new object is retained before the old one is released, so setting the same object again
    // cannot free it in between.
    as<VLScriptedController>(self)->scriptObject = ns::retain(object);
    ns::release(old);
}

// Script methods: whatever the script object answers.
BOOL sc_respondsToSelector(id self, SEL sel, SEL query) {
    // The class's own methods are asked first; the script object only adds to them. Callers that
    // test with respondsToSelector: before sending, as phaseElement does, thereby reach methods of
    // the script.
    if (ort::sendSuper<BOOL>(ort_super{self, VLScriptedControllerC->super_class}, sel, query)) return YES;
    return responds(as<VLScriptedController>(self)->scriptObject, query);
}

// The runtime needs a signature before it can build the invocation for forwardInvocation:, so this
// has to cover the same selectors as sc_respondsToSelector.
id sc_methodSignatureForSelector(id self, SEL sel, SEL query) {
    id sig = ort::sendSuper<id>(ort_super{self, VLScriptedControllerC->super_class}, sel, query);
    if (sig) return sig;
    id script = as<VLScriptedController>(self)->scriptObject;
    return responds(script, query) ? ort::send<id>(script, sel, query) : nil;
}

void sc_forwardInvocation(id self, SEL sel, id invocation) {
    id script = as<VLScriptedController>(self)->scriptObject;
    // The selector of the message being forwarded; sel is just forwardInvocation: itself.
    SEL target = ort::send<SEL>(invocation, ORT_SEL("selector"));
    if (responds(script, target)) {
        ort::send<void>(invocation, ORT_SEL("invokeWithTarget:"), script);
        return;
    }
    // Neither the controller nor the script has the method, so the superclass deals with it as it
    // does with any unknown message.
    ort::sendSuper<void>(ort_super{self, VLScriptedControllerC->super_class}, sel, invocation);
}

}  // namespace

// The caller owns the element and has to release or autorelease it. nodes must point into the tree
// of t: the element stores the bare pointer, and its share of t is what keeps the nodes alive.
id newElement(std::shared_ptr<CompiledTemplate> t, const std::vector<tmpl::Node> *nodes) {
    id e = ort::send<id>(alloc(VLElementC), ORT_SEL("init"));
    as<VLElement>(e)->impl = new ElementData{std::move(t), nodes};
    return e;
}

void componentWake(id component, id context) {
    auto *c = as<VLComponent>(component);
    // Not retained; componentPutToSleep clears it again.
    c->context = context;
    if (context) {
        // A page restored from an earlier request gets the session of the present context. Without
        // a context the session it had is left as it is.
        c->session = as<VLContext>(context)->session;
        // Entered in the list before awake is sent, so that isAwake already says yes for this
        // component while its awake runs.
        contextData(context).awake.emplace_back(component);
    }
    ort::send<void>(component, ORT_SEL("awake"));
}

// The counterpart of the restoring loop in app_pageWithName. Values are saved first, then sleep is
// sent, then the context is cleared: sleep can still use the context, but what it changes is not
// saved.
void componentPutToSleep(id component) {
    auto *c = as<VLComponent>(component);
    id target = bindingTarget(component);
    id keys = responds(target, ORT_SEL("persistentKeys")) ? ort::send<id>(target, ORT_SEL("persistentKeys")) : nil;
    // Without a session there is nowhere to keep the values, and the keys are passed over.
    if (keys && c->session) {
        id values = as<VLSession>(c->session)->values;
        for (NSUInteger i = 0, n = ns::count(keys); i < n; ++i) {
            id key = ns::at(keys, i);
            id v = ort::send<id>(target, ORT_SEL("valueForKey:"), key);
            // "Main" and "count" give "Main.count", the form in which pageWithName: looks the
            // value up.
            id sessionKey = ns::format("%@.%@", c->name, key);
            takeValueStep(values, v, sessionKey);
        }
    }
    ort::send<void>(component, ORT_SEL("sleep"));
    c->context = nil;
}

// Tells whether key access on the object is the plain built-in kind, by comparing the method its
// class would really run. A subclass with its own valueForKey: has another address and gives
// false, and so does VLScriptedController, which looks in its variables.
bool usesDefaultKeyAccess(id object, bool setter) {
    if (!object) return false;
    ort_method *m = class_getInstanceMethod(object->isa, setter ? ORT_SEL("takeValue:forKey:") : ORT_SEL("valueForKey:"));
    if (!m) return false;
    if (setter)
        return m->method_imp == reinterpret_cast<IMP>(ctl_takeValueForKey) ||
               (m->method_imp == reinterpret_cast<IMP>(cmp_takeValueForKey) && !as<VLComponent>(object)->controller);
    return m->method_imp == reinterpret_cast<IMP>(ctl_valueForKey) ||
           (m->method_imp == reinterpret_cast<IMP>(cmp_valueForKey) && !as<VLComponent>(object)->controller);
}

// VLComponentController has to be built first, because its class pointer is passed as the
// superclass of VLComponent and VLScriptedController below.
void registerComponentClasses() {
    VLComponentControllerC = ort::ClassBuilder("VLComponentController", NSObject_class(), sizeof(VLComponentController))
                                 .ivar(ORT_IVAR(VLComponentController, component))
                                 .method("init", ctl_init)
                                 .method("valueForKey:", ctl_valueForKey)
                                 .method("takeValue:forKey:", ctl_takeValueForKey)
                                 .method("awake", ctl_awake)
                                 .method("willPrepareForRequest:inContext:", ctl_phase)
                                 .method("didPrepareForRequest:inContext:", ctl_phase)
                                 .method("willGenerateResponse:inContext:", ctl_phase)
                                 .method("didGenerateResponse:inContext:", ctl_phase)
                                 .method("actionKeys", ctl_nil)
                                 .method("persistentKeys", ctl_nil)
                                 .method("component", ctl_component)
                                 .method("setComponent:", ctl_setComponent)
                                 .build();
    // The phase callbacks, actionKeys and persistentKeys are not registered again, so a component
    // without overrides inherits the versions that answer nil.
    VLComponentC = ort::ClassBuilder("VLComponent", VLComponentControllerC, sizeof(VLComponent))
                       .ivar(ORT_IVAR(VLComponent, name))
                       .ivar(ORT_IVAR(VLComponent, controller))
                       .ivar(ORT_IVAR(VLComponent, application))
                       .ivar(ORT_IVAR(VLComponent, session))
                       .ivar(ORT_IVAR(VLComponent, context))
                       .ivar(ORT_IVAR(VLComponent, isPage))
                       .ivar(ORT_IVAR(VLComponent, templateRef))
                       .method("init", cmp_init)
                       .method("dealloc", cmp_dealloc)
                       .method("name", cmp_name)
                       .method("urlPageName", cmp_urlPageName)
                       .method("isPage", cmp_isPage)
                       .method("application", cmp_application)
                       .method("session", cmp_session)
                       .method("context", cmp_context)
                       .method("controller", cmp_controller)
                       .method("templateSetsKey:", cmp_templateSetsKey)
                       .method("template", cmp_template)
                       .method("valueForKey:", cmp_valueForKey)
                       .method("takeValue:forKey:", cmp_takeValueForKey)
                       .method("awake", cmp_awake)
                       .method("sleep", cmp_sleep)
                       .method("appendToResponse:inContext:", cmp_appendToResponse)
                       .method("description", cmp_description)
                       .build();
    // There is no init of its own to fill impl, so elements have to be made through newElement; a
    // plain alloc and init would leave dealloc and writing without their data.
    VLElementC = ort::ClassBuilder("VLElement", NSObject_class(), sizeof(VLElement))
                     .ivar(ORT_IVAR(VLElement, impl))
                     .classMethod("elementWithTemplate:", el_elementWithTemplate)
                     .method("dealloc", el_dealloc)
                     .method("appendToResponse:inContext:", el_appendToResponse)
                     .build();
    // Inherits persistentKeys, which answers nil, so variables stored in a scripted page are not
    // copied to the session when it goes to sleep unless a subclass names them.
    VLScriptedControllerC = ort::ClassBuilder("VLScriptedController", VLComponentControllerC, sizeof(VLScriptedController))
                                .ivar(ORT_IVAR(VLScriptedController, scriptVariables))
                                .ivar(ORT_IVAR(VLScriptedController, scriptObject))
                                .method("init", sc_init)
                                .method("dealloc", sc_dealloc)
                                .method("valueForKey:", sc_valueForKey)
                                .method("takeValue:forKey:", sc_takeValueForKey)
                                .method("scriptVariables", sc_scriptVariables)
                                .method("scriptObject", sc_scriptObject)
                                .method("setScriptObject:", sc_setScriptObject)
                                .method("respondsToSelector:", sc_respondsToSelector)
                                .method("methodSignatureForSelector:", sc_methodSignatureForSelector)
                                .method("forwardInvocation:", sc_forwardInvocation)
                                .build();
}

}  // namespace veltrane

extern "C" {
// These four functions answer nil until registerComponentClasses has run.
Class VLComponentController_class(void) { return veltrane::VLComponentControllerC; }
Class VLComponent_class(void) { return veltrane::VLComponentC; }
Class VLElement_class(void) { return veltrane::VLElementC; }
Class VLScriptedController_class(void) { return veltrane::VLScriptedControllerC; }
}
