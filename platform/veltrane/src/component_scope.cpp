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

// What a value is, in the words of a page's author (Perl's, the language pages are written
// in): for an error about a value that a page cannot show or walk.
std::string kindOf(id v) {
    if (!v) return "undef";
    if (ns::isString(v)) return "a string";
    if (ns::isKindOf(v, NSNumber_class())) return "a number";
    if (ns::isKindOf(v, NSDictionary_class())) return "a hash reference";
    if (ns::isKindOf(v, NSArray_class())) return "an array reference";
    if (ns::isKindOf(v, VLApplicationC)) return "the application object";
    if (ns::isKindOf(v, VLSessionC)) return "the session";
    if (ns::isKindOf(v, VLComponentC) || ns::isKindOf(v, VLComponentControllerC)) return "a page";
    if (ns::isKindOf(v, VLContextC)) return "the request's context";
    if (ns::isKindOf(v, VLRequestC)) return "the request";
    if (ns::isKindOf(v, VLResponseC)) return "the response";
    if (ns::isKindOf(v, VLElementC)) return "an element";
    if (responds(v, ORT_SEL("kindWithoutText")))
        if (id kind = ort::send<id>(v, ORT_SEL("kindWithoutText"))) return ns::string(kind);
    return std::string("an object of class ") + object_getClassName(v);
}

// Whether a page may show the value's description as its text: not the framework's own
// objects (their descriptions carry paths and session data), nor an object that answers
// -kindWithoutText (a value whose only text would carry an address).
bool hasText(id v) {
    for (Class c : {VLApplicationC, VLSessionC, VLComponentC, VLComponentControllerC, VLContextC, VLRequestC,
                    VLResponseC, VLElementC})
        if (ns::isKindOf(v, c)) return false;
    return !responds(v, ORT_SEL("kindWithoutText")) || !ort::send<id>(v, ORT_SEL("kindWithoutText"));
}

// What a repetition walks: the list the component answers now, that list kept as the page
// showed it (writing the page), or the list kept when the page was written (an action and its
// form values, which must reach the rows the visitor saw).
enum class Rows { Current, Record, Kept };

std::string placeOf(int element, std::string_view indexes) {
    std::string place = std::to_string(element);
    place += indexes;
    return place;
}

class ComponentScope : public tmpl::Scope {
public:
    ComponentScope(id component, const CompiledTemplate &t, Rows rows = Rows::Current, ShownLists *record = nullptr,
                   const ShownLists *kept = nullptr)
        : component_(component), target_(bindingTarget(component)), t_(t), rows_(rows), record_(record), kept_(kept),
          readsByDefault_(usesDefaultKeyAccess(target_, false)), writesByDefault_(usesDefaultKeyAccess(target_, true)),
          generation_(ort_method_lists_generation) {
        t_.readMemos.resize(t_.keyParts.size());
        t_.writeMemos.resize(t_.keyParts.size());
    }

    id result = nil;  // the value of the action that ran

    void appendValue(std::string &out, const tmpl::Key &key, bool escape) override {
        id v = value(key);
        if (!v) return;
        bool number = !ns::isString(v) && ns::isKindOf(v, NSNumber_class());
        if (!number && !ns::isString(v) && !hasText(v))
            ns::raise(keyValueExceptionName(), "%%[show %s]: \"%s\" is %s, which has no text to show",
                      key.path.c_str(), key.path.c_str(), kindOf(v).c_str());
        if (!escape || number) {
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

    std::size_t beginEach(const tmpl::Key &key, int element, std::string_view indexes) override {
        if (rows_ == Rows::Kept) {
            // A repetition the page did not show (its condition was false then) has no rows.
            id list = nil;
            if (kept_) {
                auto it = kept_->find(placeOf(element, indexes));
                if (it != kept_->end()) list = it->second.get();
            }
            lists_.emplace_back(list);
            return ns::count(list);
        }
        const bool keeps = rows_ == Rows::Record && keepsRows(element);
        // A target that keeps the rows of its own lists compactly (references to the rows, not
        // their converted forms) answers them with the list.
        id kept = nil;
        id list = keeps && key.parts.size() == 1 && responds(target_, ORT_SEL("valueForKey:keptRows:"))
                      ? ort::send<id>(target_, ORT_SEL("valueForKey:keptRows:"), part(key, 0), &kept)
                      : value(key);
        if (list && !ns::isKindOf(list, NSArray_class()))
            ns::raise(keyValueExceptionName(), "the repetition over \"%s\" needs an array reference, not %s",
                      key.path.c_str(), kindOf(list).c_str());
        if (keeps && list) {
            if (kept && ns::count(kept) == ns::count(list)) {
                (*record_)[placeOf(element, indexes)] = ns::Ref(kept);
            } else {
                // A copy: a list that changes later must not change the rows kept.
                ns::Ref shown = ns::adopt(ort::send<id>(list, ORT_SEL("copy")));
                list = shown.get();
                (*record_)[placeOf(element, indexes)] = std::move(shown);
            }
        }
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
    Rows rows_;
    ShownLists *record_;     // Record: where the lists shown go
    const ShownLists *kept_;  // Kept: the lists shown (none when null)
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

    bool keepsRows(int element) const {
        return element >= 0 && std::size_t(element) < t_.keepsRows.size() && t_.keepsRows[std::size_t(element)];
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

// Marks every repetition that holds a link, form, button or field; answers whether the nodes
// hold one.
bool markRepetitionsWithActions(const std::vector<tmpl::Node> &nodes, std::vector<bool> &marks) {
    bool any = false;
    for (const tmpl::Node &n : nodes) {
        bool inside = markRepetitionsWithActions(n.children, marks);
        inside = markRepetitionsWithActions(n.elseChildren, marks) || inside;
        switch (n.kind) {
            case tmpl::Kind::Link: case tmpl::Kind::Form: case tmpl::Kind::Button:
            case tmpl::Kind::Field: case tmpl::Kind::Secret:
                any = true;
                break;
            case tmpl::Kind::Each:
                if (inside && n.id >= 0 && std::size_t(n.id) < marks.size()) marks[std::size_t(n.id)] = true;
                break;
            default:
                break;
        }
        any = any || inside;
    }
    return any;
}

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
    t->keepsRows.assign(std::size_t(std::max(t->tree->elementCount, 0)), false);
    markRepetitionsWithActions(t->tree->nodes, t->keepsRows);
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
    const VLComponent *c = as<VLComponent>(component);
    const VLContext *ctx = as<VLContext>(context);
    // The page's own template, written for a visitor (not for HEAD), keeps the rows it shows.
    ContextData &cd = contextData(context);
    bool records = ctx->page == component && &nodes == &t.tree->nodes && ctx->request &&
                   requestData(ctx->request).http.method != "HEAD";
    if (records) cd.shown = std::make_shared<ShownLists>();
    ComponentScope scope(component, t, records ? Rows::Record : Rows::Current, cd.shown.get());
    id urlPage = ort::send<id>(component, ORT_SEL("urlPageName"));
    std::string prefix = actionUrlPrefix(state(c->application).urlName, ns::cstr(urlPage ? urlPage : c->name),
                                         ns::cstr(as<VLSession>(ctx->session)->sessionID), ns::cstr(ctx->contextID));
    out.reserve(out.size() + t.lastSize);
    std::size_t before = out.size();
    tmpl::render(nodes, scope, prefix, out);
    if (&nodes == &t.tree->nodes) t.lastSize = out.size() - before;
}

void takeFormValues(id component, const CompiledTemplate &t, const std::vector<tmpl::Node> &nodes, id context) {
    const ContextData &cd = contextData(context);
    ComponentScope scope(component, t, Rows::Kept, nullptr, cd.kept.get());
    const RequestData &rd = requestData(as<VLContext>(context)->request);
    tmpl::takeValues(nodes, scope, [&rd](std::string_view name) { return rd.formValue(name); });
}

id invokeElementAction(id component, const CompiledTemplate &t, id context, bool *found) {
    const ContextData &cd = contextData(context);
    ComponentScope scope(component, t, Rows::Kept, nullptr, cd.kept.get());
    const RequestData &rd = requestData(as<VLContext>(context)->request);
    tmpl::FormLookup lookup = [&rd](std::string_view name) { return rd.formValue(name); };
    *found = tmpl::invokeAction(*t.tree, scope, cd.senderID, lookup);
    return scope.result;
}

}  // namespace veltrane
