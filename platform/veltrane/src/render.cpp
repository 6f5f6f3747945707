/*
 * Walks a parsed template in three ways: to write its HTML, to hand submitted form values to the
 * scope, and to run the action of one element. The walks build element ids by the same scheme, the
 * node's number followed by the indexes of the repetitions around it, so a name or URL written by
 * the first is recognized by the others. Conditions and lists are asked of the scope anew in each
 * walk. The scope must therefore show the same data when a form comes back for ids to meet the
 * same items.
 */
#include "veltrane/render.h"

#include <charconv>
#include <vector>

#include "veltrane/html.h"

namespace veltrane::tmpl {

namespace {

// Keeps a repetition's list in the scope for exactly as long as the walk is inside it.
class EachGuard {
public:
    EachGuard(Scope &scope, const Node &n, std::string_view indexes)
        : scope_(scope), count_(scope.beginEach(n.key, n.id, indexes)) {}
    // Runs on early returns and exceptions too, so beginEach and endEach stay paired. If beginEach
    // itself throws, the guard was not built and endEach is not called.
    ~EachGuard() { scope_.endEach(); }
    std::size_t count() const { return count_; }

private:
    Scope &scope_;
    std::size_t count_;
};

// The id of an element: its number, then the iteration indexes around it.
class IdBuilder {
public:
    // Remembers the suffix length before adding the index, so pop need not know how many digits it
    // had. Pushing 2 and then 10 gives ".2.10" with marks 0 and 2; one pop cuts back to ".2".
    void push(std::size_t index) {
        marks_.push_back(suffix_.size());
        suffix_ += '.';
        appendNumber(suffix_, index);
    }
    void pop() {
        suffix_.resize(marks_.back());
        marks_.pop_back();
    }
    // Element 7 in iteration 2 of an outer and 0 of an inner repetition becomes "7.2.0".
    void append(std::string &out, int id) const {
        appendNumber(out, std::size_t(id));
        out += suffix_;
    }
    std::string make(int id) const {
        std::string s;
        append(s, id);
        return s;
    }
    // The iteration indexes around the current element (".2.0"; "" outside repetitions).
    std::string_view suffix() const { return suffix_; }

private:
    static void appendNumber(std::string &out, std::size_t n) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, n);
        out.append(buf, std::size_t(r.ptr - buf));
    }
    std::string suffix_;
    std::vector<std::size_t> marks_;
};

// Walks a repetition's iterations, each with its item bound and the element ids extended by
// its index; stops as soon as visit answers true, and answers whether it did.
template <class Visit>
bool eachIteration(Scope &scope, IdBuilder &ids, const Node &n, Visit visit) {
    // The suffix is passed as a view of the indexes outside this repetition. The pushes below may
    // move that text, so the view is good for the duration of the call only.
    EachGuard each(scope, n, ids.suffix());
    for (std::size_t i = 0; i < each.count(); ++i) {
        scope.bindItem(i, n.itemKey, n.indexKey);
        ids.push(i);
        bool stop = visit();
        ids.pop();
        if (stop) return true;
    }
    return false;
}

class Renderer {
public:
    Renderer(Scope &scope, std::string_view urlPrefix, std::string &out) : scope_(scope), out_(out) {
        // The prefix is escaped once here, because it goes into an attribute for each link and
        // form.
        appendEscaped(prefix_, urlPrefix);
    }

    void walk(const std::vector<Node> &nodes) {
        for (const Node &n : nodes) node(n);
    }

private:
    Scope &scope_;
    std::string &out_;
    std::string prefix_;
    IdBuilder ids_;

    void url(const Node &n) {
        out_ += prefix_;
        ids_.append(out_, n.id);
    }

    // A link or form: the opening text up to its URL, the URL, the element's own attributes,
    // its children and the closing tag.
    void enclosing(const Node &n, std::string_view open, std::string_view close) {
        out_ += open;
        url(n);
        out_ += '"';
        // Attributes, like the text of a Text node, are appended as they are, so the template must
        // hold them as finished HTML.
        out_ += n.attributes;
        out_ += '>';
        walk(n.children);
        out_ += close;
    }

    // An input element named by its id: the opening up to the name, then (after any value) its
    // own attributes and the end.
    void inputStart(const Node &n, std::string_view type) {
        out_ += "<input type=\"";
        out_ += type;
        out_ += "\" name=\"";
        ids_.append(out_, n.id);
        out_ += '"';
    }
    void inputEnd(const Node &n) {
        out_ += n.attributes;
        out_ += '>';
    }

    void node(const Node &n) {
        switch (n.kind) {
            case Kind::Text:
                out_ += n.text;
                break;
            case Kind::Show:
                scope_.appendValue(out_, n.key, !n.raw);
                break;
            case Kind::If:
                // The != flips the test when the node is negated: a true value with negate set
                // takes the else branch.
                walk(scope_.test(n.key) != n.negate ? n.children : n.elseChildren);
                break;
            case Kind::Each:
                eachIteration(scope_, ids_, n, [&] {
                    walk(n.children);
                    // Rendering wants every iteration, so the visitor does not ask to stop.
                    return false;
                });
                break;
            case Kind::Link:
                enclosing(n, "<a href=\"", "</a>");
                break;
            case Kind::Form:
                enclosing(n, "<form method=\"post\" action=\"", "</form>");
                break;
            case Kind::Field:
                inputStart(n, "text");
                out_ += " value=\"";
                scope_.appendValue(out_, n.key, true);
                out_ += '"';
                inputEnd(n);
                break;
            // No value is written, so a password is not sent back to the browser. ValueTaker still
            // accepts what the user enters.
            case Kind::Secret:
                inputStart(n, "password");
                inputEnd(n);
                break;
            case Kind::Button:
                inputStart(n, "submit");
                out_ += " value=\"";
                appendEscaped(out_, n.text);
                out_ += '"';
                inputEnd(n);
                break;
        }
    }
};

// Follows the branches and repetitions that Renderer follows, with each item bound, so a field
// inside a repetition writes to its own item.
class ValueTaker {
public:
    ValueTaker(Scope &scope, const FormLookup &values) : scope_(scope), values_(values) {}

    void walk(const std::vector<Node> &nodes) {
        for (const Node &n : nodes) node(n);
    }

private:
    Scope &scope_;
    const FormLookup &values_;
    IdBuilder ids_;

    void node(const Node &n) {
        switch (n.kind) {
            case Kind::If:
                walk(scope_.test(n.key) != n.negate ? n.children : n.elseChildren);
                break;
            case Kind::Each:
                eachIteration(scope_, ids_, n, [&] {
                    walk(n.children);
                    return false;
                });
                break;
            case Kind::Link:
            case Kind::Form:
                walk(n.children);
                break;
            case Kind::Field:
            case Kind::Secret:
                // A null answer means the field was not submitted, and its key keeps its value; an
                // empty string was submitted and is stored. Field 5 in iteration 1 is looked up as
                // "5.1".
                if (const std::string *v = values_(ids_.make(n.id))) scope_.takeValue(n.key, *v);
                break;
            default:
                break;
        }
    }
};

// Finds one element by number and iteration path, binding the iterations on the way.
class ActionFinder {
public:
    ActionFinder(Scope &scope, const FormLookup &values, int target, std::vector<std::size_t> path)
        : scope_(scope), values_(values), target_(target), path_(std::move(path)) {}

    bool walk(const std::vector<Node> &nodes, std::size_t depth) {
        // A node covers the numbers from its id to lastId, so one comparison tells whether the
        // target lies inside. For target 9, a node covering 3 to 6 is passed and one covering 7 to
        // 12 is entered. Nodes with a negative id are skipped.
        for (const Node &n : nodes)
            if (n.id >= 0 && n.id <= target_ && target_ <= n.lastId) return node(n, depth);
        return false;
    }

private:
    Scope &scope_;
    const FormLookup &values_;
    int target_;
    std::vector<std::size_t> path_;
    IdBuilder ids_;

    bool node(const Node &n, std::size_t depth) {
        if (n.id == target_) {
            // The path must be used up exactly: "7.2" is refused when element 7 stands outside any
            // repetition, and so is "7" when it stands inside one.
            if (depth != path_.size()) return false;
            switch (n.kind) {
                case Kind::Link:
                case Kind::Button:
                    scope_.invoke(n.key);
                    return true;
                case Kind::Form:
                    // A submitted button takes precedence over the form's own action. A form with
                    // neither still counts as found.
                    if (!pressed(n.children) && !n.key.empty()) scope_.invoke(n.key);
                    return true;
                default:
                    return false;
            }
        }
        switch (n.kind) {
            case Kind::If:
                // Only the branch that the condition selects now is searched, so an element in the
                // other branch cannot be invoked.
                return walk(scope_.test(n.key) != n.negate ? n.children : n.elseChildren, depth);
            case Kind::Each: {
                if (depth >= path_.size()) return false;
                EachGuard each(scope_, n, ids_.suffix());
                std::size_t i = path_[depth];
                // The list may be shorter than when the page was written; an index past its end
                // finds nothing.
                if (i >= each.count()) return false;
                scope_.bindItem(i, n.itemKey, n.indexKey);
                ids_.push(i);
                // The action runs inside this call, while the item is bound and the repetition is
                // open; both are undone afterwards.
                bool found = walk(n.children, depth + 1);
                ids_.pop();
                return found;
            }
            case Kind::Link:
            case Kind::Form:
                return walk(n.children, depth);
            default:
                return false;
        }
    }

    // Runs the first submitted button among the nodes (inside a form); true when one ran.
    bool pressed(const std::vector<Node> &nodes) {
        for (const Node &n : nodes) {
            switch (n.kind) {
                case Kind::Button:
                    // A browser sends a submit button's name only for the button that was pressed,
                    // so the presence of the id is enough and its value is not read.
                    if (values_(ids_.make(n.id))) {
                        scope_.invoke(n.key);
                        return true;
                    }
                    break;
                case Kind::If:
                    if (pressed(scope_.test(n.key) != n.negate ? n.children : n.elseChildren)) return true;
                    break;
                case Kind::Each:
                    // Answering true ends the iteration at once, so at most one button runs, and
                    // it runs with its item bound.
                    if (eachIteration(scope_, ids_, n, [&] { return pressed(n.children); })) return true;
                    break;
                case Kind::Link:
                case Kind::Form:
                    if (pressed(n.children)) return true;
                    break;
                default:
                    break;
            }
        }
        return false;
    }
};

// "7.2.0" -> 7 and {2, 0}. False for anything else.
bool parseElementId(std::string_view text, int &number, std::vector<std::size_t> &path) {
    // Takes one number off the front of the text and leaves the rest for the caller.
    auto readNumber = [&](std::size_t &value) {
        if (text.empty() || text[0] < '0' || text[0] > '9') return false;
        // Leading zeros are refused, so an element has one spelling: "0" is fine, "07" is not.
        if (text.size() > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9') return false;
        auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        if (r.ec != std::errc()) return false;
        text.remove_prefix(std::size_t(r.ptr - text.data()));
        return true;
    };
    std::size_t n;
    // The upper limit also ensures that the conversion to int loses nothing.
    if (!readNumber(n) || n > 1000000) return false;
    number = int(n);
    while (!text.empty()) {
        if (text[0] != '.') return false;
        // After the dot a number must follow: "7." leaves empty text, which readNumber refuses.
        text.remove_prefix(1);
        std::size_t i;
        if (!readNumber(i)) return false;
        path.push_back(i);
    }
    return true;
}

}  // namespace

void render(const std::vector<Node> &nodes, Scope &scope, std::string_view urlPrefix, std::string &out) {
    Renderer(scope, urlPrefix, out).walk(nodes);
}

void takeValues(const std::vector<Node> &nodes, Scope &scope, const FormLookup &values) {
    ValueTaker(scope, values).walk(nodes);
}

bool invokeAction(const Template &t, Scope &scope, std::string_view elementId, const FormLookup &values) {
    int number;
    std::vector<std::size_t> path;
    // A malformed id ends here, before the scope has been asked anything.
    if (!parseElementId(elementId, number, path)) return false;
    return ActionFinder(scope, values, number, std::move(path)).walk(t.nodes, 0);
}

}  // namespace veltrane::tmpl
