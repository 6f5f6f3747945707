// The three walks over a template during a request: taking form values, finding and running
// the action of one element, and writing the page. The component's side is a Scope: it reads
// and writes the keys the elements are bound to.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "veltrane/template.h"

namespace veltrane::tmpl {

class Scope {
public:
    virtual ~Scope() = default;
    // Appends the key's value as text (escaped for HTML when escape is set).
    virtual void appendValue(std::string &out, const Key &key, bool escape) = 0;
    virtual bool test(const Key &key) = 0;
    // A repetition: beginEach answers the number of elements of the list and keeps the list
    // until the matching endEach; bindItem sets the item (and index) keys to element i. The
    // repetition's place on the page is its element number with the iteration indexes around
    // it (".2" inside the third iteration of an outer one; "" at the top).
    virtual std::size_t beginEach(const Key &list, int element, std::string_view indexes) = 0;
    virtual void bindItem(std::size_t index, const Key &item, const Key &indexKey) = 0;
    virtual void endEach() = 0;
    // Stores a submitted form value under the key.
    virtual void takeValue(const Key &key, std::string_view text) = 0;
    // Runs the action named by the key.
    virtual void invoke(const Key &action) = 0;
};

// Looks a submitted form value up by element id; nullptr when not submitted.
using FormLookup = std::function<const std::string *(std::string_view name)>;

// Writes the page. urlPrefix is what an action URL starts with; the element id follows it.
void render(const std::vector<Node> &nodes, Scope &scope, std::string_view urlPrefix, std::string &out);
inline void render(const Template &t, Scope &scope, std::string_view urlPrefix, std::string &out) {
    render(t.nodes, scope, urlPrefix, out);
}

// Stores the submitted values of every text and password field that is shown.
void takeValues(const std::vector<Node> &nodes, Scope &scope, const FormLookup &values);
inline void takeValues(const Template &t, Scope &scope, const FormLookup &values) {
    takeValues(t.nodes, scope, values);
}

// Runs the action of the element with that id: a hyperlink or button runs its action; a
// form runs the action of the submitted button inside it, else its own action if it has one.
// The element must be shown now (its conditions true, its iteration present); the scope
// decides which list a repetition walks (the one the page showed). Answers false when no
// such element is shown.
bool invokeAction(const Template &t, Scope &scope, std::string_view elementId, const FormLookup &values);

}  // namespace veltrane::tmpl
