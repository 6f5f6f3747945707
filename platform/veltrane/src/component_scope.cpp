// A component's controller as the scope of its template: keys are read with -valueForKey:
// and written with -takeValue:forKey:, so a controller that overrides them (a scripted one)
// serves its bindings itself; later parts of a key path go to the values read.
#include <algorithm>
#include <cstring>
#include <functional>

#include "internal.h"
#include "veltrane/html.h"
#include "veltrane/render.h"

namespace veltrane {

namespace {

// An iteration's index as a number. Numbers do not change, so those of the first thousands of
// indexes are made once and shared by every repetition.
id indexNumber(std::size_t index) {
    constexpr std::size_t kShared = 4096;
    if (index >= kShared) return ns::num((unsigned long)index);
    static auto *shared = new std::vector<id>;
    while (shared->size() <= index)
        shared->push_back(ns::makeImmortal(ns::retain(ns::num((unsigned long)shared->size()))));
    return (*shared)[index];
}

class ComponentScope : public tmpl::Scope {
public:
    ComponentScope(id component, const CompiledTemplate &t)
        : component_(component), target_(bindingTarget(component)), t_(t),
          readsByDefault_(usesDefaultKeyAccess(target_, false)), writesByDefault_(usesDefaultKeyAccess(target_, true)),
          generation_(ort_method_lists_generation) {
        t_.readMemos.resize(t_.keyParts.size());
        t_.writeMemos.resize(t_.keyParts.size());
    }

    id result = nil;  // the value of the action that ran

    void appendValue(std::string &out, const tmpl::Key &key, bool escape) override {
        id v = value(key);
        if (!v) return;
        if (!escape || ns::isKindOf(v, NSNumber_class())) {
            appendValueText(out, v);  // digits, signs and points need no escaping
            return;
        }
        appendEscaped(out, ns::view(v));
    }

    // A controller that answers -valueIsTrue: judges its template's conditions itself (looked up
    // at the first condition).
    bool test(const tmpl::Key &key) override {
        id v = value(key);
        if (!truthLooked_) {
            truthLooked_ = true;
            if (ort_method *m = class_getInstanceMethod(target_->isa, ORT_SEL("valueIsTrue:")))
                truth_ = reinterpret_cast<BOOL (*)(id, SEL, id)>(m->method_imp);
        }
        return truth_ ? truth_(target_, ORT_SEL("valueIsTrue:"), v) != NO : valueIsTrue(v);
    }

    std::size_t beginEach(const tmpl::Key &key) override {
        id list = value(key);
        if (list && !ns::isKindOf(list, NSArray_class()))
            ns::raise(keyValueExceptionName(), "the repetition over \"%s\" needs an array, not %s", key.path.c_str(),
                      object_getClassName(list));
        lists_.emplace_back(list);
        return ns::count(list);
    }

    void bindItem(std::size_t index, const tmpl::Key &item, const tmpl::Key &indexKey) override {
        id list = lists_.back();
        set(item, ns::at(list, index));
        if (!indexKey.empty()) set(indexKey, indexNumber(index));
    }

    void endEach() override { lists_.pop_back(); }

    void takeValue(const tmpl::Key &key, std::string_view text) override { set(key, ns::str(text)); }

    void invoke(const tmpl::Key &action) override {
        id allowed = responds(target_, ORT_SEL("actionKeys")) ? ort::send<id>(target_, ORT_SEL("actionKeys")) : nil;
        if (allowed && !ort::send<BOOL>(allowed, ORT_SEL("containsObject:"), part(action, 0)))
            ns::raise(keyValueExceptionName(), "\"%s\" is not an action of %s", action.path.c_str(),
                      ns::cstr(as<VLComponent>(component_)->name));
        result = value(action);
        if (result && !ns::isKindOf(result, VLComponentC)) refuseResult(action, result);
    }

private:
    id component_;
    id target_;
    const CompiledTemplate &t_;
    // Whether the target's -valueForKey: and -takeValue:forKey: are the default access, as
    // they were when method lists were at generation_: then keys are read and written with
    // the template's memos, as those methods would.
    bool readsByDefault_, writesByDefault_;
    unsigned long generation_;
    BOOL (*truth_)(id, SEL, id) = nullptr;  // the target's -valueIsTrue:, when it has one
    bool truthLooked_ = false;
    std::vector<ns::Ref> lists_;

    // An action answers the page to show, or nil to stay: anything else is a mistake of the
    // page's code, which fails the request naming the action, the page's file and the answer.
    [[noreturn]] void refuseResult(const tmpl::Key &action, id answer) {
        id file = responds(target_, ORT_SEL("sourceFilePath")) ? ort::send<id>(target_, ORT_SEL("sourceFilePath")) : nil;
        std::string what;
        if (ns::isString(answer)) {
            std::string text = ns::validUTF8(ns::view(answer));
            if (text.size() > 60) text = text.substr(0, 57) + "...";
            what = "the string \"" + text + "\"";
        } else if (ns::isKindOf(answer, NSNumber_class())) {
            what = "the number ";
            appendValueText(what, answer);
        } else if (ns::isKindOf(answer, NSDictionary_class())) {
            what = "a hash";
        } else if (ns::isKindOf(answer, NSArray_class())) {
            what = "a list";
        } else if (ns::isKindOf(answer, VLApplicationC)) {
            what = "the application";
        } else if (ns::isKindOf(answer, VLSessionC)) {
            what = "the session";
        } else {
            what = std::string("an object of class ") + object_getClassName(answer);
        }
        ns::raise(keyValueExceptionName(), "the action \"%s\" of page %s (%s) answered %s, not a page: an action answers a page, or nothing (undef) to stay on its page",
                  action.path.c_str(), ns::cstr(as<VLComponent>(component_)->name), file ? ns::cstr(file) : t_.path.c_str(),
                  what.c_str());
    }

    id part(const tmpl::Key &key, std::size_t i) const { return t_.keyParts[std::size_t(key.index)][i]; }

    // The target's value for the key's first part.
    id first(const tmpl::Key &key) {
        if (readsByDefault_ && generation_ == ort_method_lists_generation)
            return defaultValueForKey(target_, key.parts[0], t_.readMemos[std::size_t(key.index)]);
        return ort::send<id>(target_, ORT_SEL("valueForKey:"), part(key, 0));
    }

    id value(const tmpl::Key &key) {
        id v = first(key);
        for (std::size_t i = 1; v && i < key.parts.size(); ++i) v = valueForKeyStep(v, part(key, i));
        return v;
    }

    void set(const tmpl::Key &key, id v) {
        std::size_t last = key.parts.size() - 1;
        if (last == 0) {
            if (writesByDefault_ && generation_ == ort_method_lists_generation)
                defaultTakeValueForKey(target_, v, key.parts[0], t_.writeMemos[std::size_t(key.index)]);
            else
                ort::send<void>(target_, ORT_SEL("takeValue:forKey:"), v, part(key, 0));
            return;
        }
        id holder = first(key);
        for (std::size_t i = 1; holder && i < last; ++i) holder = valueForKeyStep(holder, part(key, i));
        takeValueStep(holder, v, part(key, last));
    }
};

}  // namespace

std::shared_ptr<CompiledTemplate> compileTemplate(const std::string &source, const std::string &path,
                                                  std::string *error) {
    auto t = std::make_shared<CompiledTemplate>();
    t->tree = tmpl::parse(source, error);
    if (!t->tree) return nullptr;
    t->path = path;
    t->keyParts.resize(std::size_t(t->tree->keyCount));
    tmpl::forEachKey(t->tree->nodes, [&](const tmpl::Key &key) {
        auto &parts = t->keyParts[std::size_t(key.index)];
        for (const std::string &p : key.parts) parts.emplace_back(ns::str(p));
    });
    tmpl::forEachStoredKey(t->tree->nodes, [&](const tmpl::Key &key) {
        if (key.parts.size() == 1) t->storedKeys.push_back(key.parts[0]);
    });
    std::sort(t->storedKeys.begin(), t->storedKeys.end());
    return t;
}

bool templateSetsKey(id component, std::string_view key) {
    auto *t = componentTemplate(component);
    if (!t || !*t) return false;
    const std::vector<std::string> &keys = (*t)->storedKeys;
    return std::binary_search(keys.begin(), keys.end(), key, std::less<>());
}

void renderNodes(id component, const CompiledTemplate &t, const std::vector<tmpl::Node> &nodes, id context,
                 std::string &out) {
    ComponentScope scope(component, t);
    const VLComponent *c = as<VLComponent>(component);
    const VLContext *ctx = as<VLContext>(context);
    id urlPage = ort::send<id>(component, ORT_SEL("urlPageName"));
    std::string prefix = actionUrlPrefix(state(c->application).urlName, ns::cstr(urlPage ? urlPage : c->name),
                                         ns::cstr(as<VLSession>(ctx->session)->sessionID), ns::cstr(ctx->contextID));
    out.reserve(out.size() + t.lastSize);
    std::size_t before = out.size();
    tmpl::render(nodes, scope, prefix, out);
    if (&nodes == &t.tree->nodes) t.lastSize = out.size() - before;
}

void takeFormValues(id component, const CompiledTemplate &t, const std::vector<tmpl::Node> &nodes, id context) {
    ComponentScope scope(component, t);
    const RequestData &rd = requestData(as<VLContext>(context)->request);
    tmpl::takeValues(nodes, scope, [&rd](std::string_view name) { return rd.formValue(name); });
}

id invokeElementAction(id component, const CompiledTemplate &t, id context, bool *found) {
    ComponentScope scope(component, t);
    const RequestData &rd = requestData(as<VLContext>(context)->request);
    tmpl::FormLookup lookup = [&rd](std::string_view name) { return rd.formValue(name); };
    *found = tmpl::invokeAction(*t.tree, scope, contextData(context).senderID, lookup);
    return scope.result;
}

}  // namespace veltrane
