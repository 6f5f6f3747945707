/*
 * Compiles template source text into a tree of nodes in one pass from left to right. Literal text
 * becomes text nodes; a %[...] directive is split into tokens, which then either build an element
 * node or close the open one. Elements with content call back into the body reader, so the nesting
 * of the tree follows the call stack. The steps share the position, the line number, the id and
 * key counters and the first error. A failure returns false up through the callers, and the entry
 * point answers null with a message naming a line.
 */
#include "veltrane/template.h"

#include <algorithm>
#include <cctype>

#include "veltrane/html.h"

namespace veltrane::tmpl {

namespace {

// The type decides which fields count: %[link open class="nav"] gives the words link and open,
// then an attribute with text class and value nav. For words and quoted text, value stays empty.
struct Token {
    enum Type { Word, Quoted, Attribute } type;
    std::string text;   // the word, the quoted text, or the attribute's name
    std::string value;  // Attribute: its value
};

// Good for one source and one run: the position and the id and key counters only move forward, and
// nothing resets them. src_ is a view, so the source must stay alive until run returns.
class Parser {
public:
    explicit Parser(std::string_view src) : src_(src) {}

    std::unique_ptr<Template> run(std::string *error) {
        auto t = std::make_unique<Template>();
        std::string closer;
        if (!parseBody(t->nodes, nullptr, closer) || !closer.empty()) {
            if (error) *error = error_.empty() ? "line " + std::to_string(line_) + ": %[end] without an open element" : error_;
            return nullptr;
        }
        // Both counters end one past the last number given out, so element ids run from 0 to
        // elementCount - 1 and key indexes from 0 to keyCount - 1.
        t->elementCount = nextId_;
        t->keyCount = nextKey_;
        return t;
    }

private:
    std::string_view src_;
    std::size_t pos_ = 0;
    // The line pos_ is on, counted from 1; advance moves the two together.
    int line_ = 1;
    int nextId_ = 0;
    int nextKey_ = 0;
    int directiveLine_ = 1;  // where the directive being parsed starts
    int depth_ = 0;          // elements open around the one being parsed
    std::string error_;

    bool fail(const std::string &message) { return failAt(line_, message); }
    // The first message wins, because callers may add a broader one on the way out: %[show 1a]
    // reports that "1a" is not a key, and the later "needs a key" is dropped. The result is false
    // so that a caller can return it directly.
    bool failAt(int line, const std::string &message) {
        if (error_.empty()) error_ = "line " + std::to_string(line) + ": " + message;
        return false;
    }

    // The target must not lie before pos_. Newlines are counted in the stretch being passed, so
    // moving pos_ in another way would make later messages name the wrong line.
    void advance(std::size_t to) {
        line_ += int(std::count(src_.begin() + long(pos_), src_.begin() + long(to), '\n'));
        pos_ = to;
    }

    // Reads nodes until the end of the source or a closing directive (%[else] or %[end]),
    // whose word it leaves in closer ("" at the end of the source).
    // An element left open is reported at openLine, where it starts.
    bool parseBody(std::vector<Node> &out, Node *parent, std::string &closer, int openLine = 0) {
        std::string text;
        auto flushText = [&] {
            if (text.empty()) return;
            if (!out.empty() && out.back().kind == Kind::Text)
                out.back().text += text;
            else {
                Node node;
                node.text = std::move(text);
                out.push_back(std::move(node));
            }
            // A moved-from string has unspecified content; clearing it makes it fit to collect the
            // next stretch of text.
            text.clear();
        };
        while (pos_ < src_.size()) {
            std::size_t mark = src_.find('%', pos_);
            if (mark == std::string_view::npos) {
                text.append(src_.substr(pos_));
                advance(src_.size());
                break;
            }
            text.append(src_.substr(pos_, mark - pos_));
            advance(mark);
            // Without this case the first % would be plain text and the rest would open a
            // directive. In %%%[ the first % passes as text and the remainder is the escape, which
            // gives %%[ in the output.
            if (src_.compare(pos_, 3, "%%[") == 0) {
                text += "%[";
                advance(pos_ + 3);
                continue;
            }
            // A percent sign that opens nothing is plain text, so "50% off" needs no escape.
            if (src_.compare(pos_, 2, "%[") != 0) {
                text += '%';
                advance(pos_ + 1);
                continue;
            }
            flushText();
            // Noted before readDirective moves line_ on to the line of the closing bracket.
            directiveLine_ = line_;
            std::vector<Token> tokens;
            if (!readDirective(tokens)) return false;
            if (tokens.empty() || tokens[0].type != Token::Word) return fail("a directive starts with its kind");
            const std::string &word = tokens[0].text;
            if (word == "end" || word == "else") {
                // %[end] may name what it closes, and then the name must match: %[end each] fails
                // inside an %[if]. A bare %[end] closes the innermost open element.
                if (word == "end" && tokens.size() > 1 && parent &&
                    (tokens[1].type != Token::Word || tokens[1].text != kindName(parent->kind)))
                    return fail("%[end " + tokens[1].text + "] closes %[" + kindName(parent->kind) + "]");
                if (!parent) return fail("%[" + word + "] without an open element");
                closer = word;
                return true;
            }
            Node node;
            if (!parseElement(tokens, node)) return false;
            out.push_back(std::move(node));
        }
        flushText();
        // The source ran out, which is a proper end only for the top level, where there is no
        // parent.
        if (parent) return failAt(openLine, "%[" + std::string(kindName(parent->kind)) + "] is not closed with %[end]");
        closer.clear();
        return true;
    }

    // These names must equal the words parseElement accepts, since %[end NAME] is compared with
    // them. A kind left out here would be called text, and its named %[end] would be refused.
    static const char *kindName(Kind k) {
        switch (k) {
            case Kind::Show: return "show";
            case Kind::If: return "if";
            case Kind::Each: return "each";
            case Kind::Link: return "link";
            case Kind::Form: return "form";
            case Kind::Field: return "field";
            case Kind::Secret: return "secret";
            case Kind::Button: return "button";
            default: return "text";
        }
    }

    // Works on a local index and moves pos_ and line_ only once the closing bracket is found.
    // Failures in here therefore name the line where the directive starts, while later failures
    // over its tokens name the line of its closing bracket.
    bool readDirective(std::vector<Token> &tokens) {
        int startLine = line_;
        std::size_t i = pos_ + 2;
        auto atEnd = [&] { return i >= src_.size(); };
        for (;;) {
            while (!atEnd() && (src_[i] == ' ' || src_[i] == '\t' || src_[i] == '\n' || src_[i] == '\r')) ++i;
            if (atEnd()) {
                line_ = startLine;
                return fail("unterminated %[");
            }
            if (src_[i] == ']') {
                advance(i + 1);
                return true;
            }
            // Quoted text is consumed whole, so a ] or a newline inside it does not end the
            // directive.
            if (src_[i] == '"') {
                std::string s;
                if (!readQuoted(i, s)) {
                    line_ = startLine;
                    return fail("unterminated quoted text");
                }
                tokens.push_back(Token{Token::Quoted, std::move(s), {}});
                continue;
            }
            std::size_t start = i;
            while (!atEnd() && src_[i] != ' ' && src_[i] != '\t' && src_[i] != '\n' && src_[i] != '\r' &&
                   src_[i] != ']' && src_[i] != '=' && src_[i] != '"')
                ++i;
            std::string word(src_.substr(start, i - start));
            if (!atEnd() && src_[i] == '=') {
                ++i;
                std::string value;
                // No space may stand around the equals sign: in class = "x" the word class ends at
                // the space, and the = is then followed by a space instead of a quote, which
                // fails.
                if (atEnd() || src_[i] != '"' || !readQuoted(i, value)) {
                    line_ = startLine;
                    return fail("attribute " + word + " needs a quoted value");
                }
                tokens.push_back(Token{Token::Attribute, std::move(word), std::move(value)});
                continue;
            }
            if (word.empty()) {
                line_ = startLine;
                return fail("unexpected character in directive");
            }
            tokens.push_back(Token{Token::Word, std::move(word), {}});
        }
    }

    // At src_[i] == '"': reads up to the closing quote (\" and \\ escape), leaves i after it.
    bool readQuoted(std::size_t &i, std::string &out) {
        for (++i; i < src_.size(); ++i) {
            char c = src_[i];
            if (c == '\\' && i + 1 < src_.size()) {
                // The character after a backslash is taken as it is, whichever it is: \n gives the
                // letter n, not a newline.
                out += src_[++i];
            } else if (c == '"') {
                ++i;
                return true;
            } else {
                out += c;
            }
        }
        return false;
    }

    // Splits a dotted path and checks each part: user.name gives the parts user and name, while
    // a..b, a. and 1a fail on an empty part or a leading digit.
    bool makeKey(const Token &t, Key &key, const char *what) {
        if (t.type != Token::Word) return fail(std::string(what) + " must be a key");
        key.path = t.text;
        std::size_t start = 0;
        for (;;) {
            std::size_t dot = key.path.find('.', start);
            std::string part = key.path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            bool ok = !part.empty() && !(part[0] >= '0' && part[0] <= '9');
            for (char c : part)
                ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
            if (!ok) return fail("\"" + key.path + "\" is not a key");
            key.parts.push_back(std::move(part));
            if (dot == std::string::npos) {
                // Numbered by occurrence, not by path: the same key written twice gets two
                // indexes. A rejected key takes none.
                key.index = nextKey_++;
                return true;
            }
            start = dot + 1;
        }
    }

    // Extra attributes; the element's own attributes cannot be replaced.
    bool takeAttributes(const std::vector<Token> &tokens, std::size_t from, Node &node) {
        static const char *reserved[] = {"name", "type", "value", "href", "action", "method"};
        for (std::size_t i = from; i < tokens.size(); ++i) {
            const Token &t = tokens[i];
            if (t.type != Token::Attribute) return fail("unexpected \"" + t.text + "\" in %[" + kindName(node.kind) + "]");
            bool nameOk = !t.text.empty();
            for (char c : t.text)
                nameOk = nameOk && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
            if (!nameOk) return fail("\"" + t.text + "\" is not an attribute name");
            // Compared without regard to case, since HTML attribute names ignore it: HREF is
            // refused like href.
            for (const char *r : reserved)
                if (equalsAsciiCaseless(t.text, r)) return fail("%[" + std::string(kindName(node.kind)) + "] sets " + r + " itself");
            // Each attribute brings its own leading space, so the collected string can directly
            // follow other text inside a tag. The value is escaped here, once, at parse time.
            node.attributes += ' ';
            node.attributes += t.text;
            node.attributes += "=\"";
            appendEscaped(node.attributes, t.value);
            node.attributes += '"';
        }
        return true;
    }

    // Only a is lowered, so b must be given in lower case. The cast matters because std::tolower
    // is undefined for negative char values.
    static bool equalsAsciiCaseless(const std::string &a, const char *b) {
        std::size_t n = std::char_traits<char>::length(b);
        if (a.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
        return true;
    }

    // The parse recurses once per open element: a bound on nesting keeps any template from
    // exhausting the stack (here and in every later walk of the tree).
    bool parseChildren(Node &node) {
        // Copied because directives nested in the body overwrite directiveLine_ before an unclosed
        // element is reported.
        const int opened = directiveLine_;
        if (depth_ >= kMaxNesting)
            return failAt(opened, "%[" + std::string(kindName(node.kind)) + "] nests deeper than the limit of " +
                                      std::to_string(kMaxNesting) + " open elements");
        // Restores the depth on every way out, including the failing returns below, so that
        // siblings do not count as nested.
        struct Deeper {
            int &depth;
            explicit Deeper(int &d) : depth(d) { ++depth; }
            ~Deeper() { --depth; }
        } deeper(depth_);
        std::string closer;
        if (!parseBody(node.children, &node, closer, opened)) return false;
        // The body ended at %[else] or %[end]; running out of source has already failed. After
        // %[else] a second body is read into elseChildren, and that one must stop at %[end].
        if (closer == "else") {
            if (node.kind != Kind::If) return fail("%[else] belongs to %[if]");
            if (!parseBody(node.elseChildren, &node, closer, opened)) return false;
            if (closer != "end") return fail("a second %[else]");
        }
        return true;
    }

    // Expects tokens[0] to be a word, which parseBody has checked. show, field, secret and button
    // are complete in one directive; if, each, link and form read on through their %[end]. On
    // failure the node may be half filled, and parseBody drops it.
    bool parseElement(const std::vector<Token> &tokens, Node &node) {
        const std::string &word = tokens[0].text;
        std::size_t n = tokens.size();
        // Taken before the children are parsed, so a parent's id is lower than those of the
        // elements inside it.
        node.id = nextId_++;
        if (word == "show") {
            node.kind = Kind::Show;
            if (n < 2 || !makeKey(tokens[1], node.key, "the shown value")) return fail("%[show KEY] needs a key");
            if (n == 3 && tokens[2].type == Token::Word && tokens[2].text == "raw")
                node.raw = true;
            else if (n != 2)
                return fail("%[show KEY] takes only the word raw after the key");
        } else if (word == "if") {
            node.kind = Kind::If;
            std::size_t k = 1;
            // The count keeps "not" usable as a key: %[if not] tests the key not, while %[if not
            // ready] negates ready.
            if (n > 2 && tokens[1].type == Token::Word && tokens[1].text == "not") {
                node.negate = true;
                k = 2;
            }
            if (n != k + 1 || !makeKey(tokens[k], node.key, "the condition")) return fail("%[if KEY] needs one key");
            if (!parseChildren(node)) return false;
        } else if (word == "each") {
            node.kind = Kind::Each;
            // The word each counts too: %[each rows as row] is 4 tokens, and "at i" makes it 6.
            if (!((n == 4 || n == 6) && tokens[2].type == Token::Word && tokens[2].text == "as"))
                return fail("%[each LIST as ITEM] or %[each LIST as ITEM at INDEX]");
            if (!makeKey(tokens[1], node.key, "the list") || !makeKey(tokens[3], node.itemKey, "the item")) return false;
            if (n == 6) {
                if (tokens[4].type != Token::Word || tokens[4].text != "at") return fail("%[each LIST as ITEM at INDEX]");
                if (!makeKey(tokens[5], node.indexKey, "the index")) return false;
            }
            if (node.itemKey.parts.size() != 1 || (!node.indexKey.empty() && node.indexKey.parts.size() != 1))
                return fail("the item and index of %[each] are plain names");
            if (!parseChildren(node)) return false;
        } else if (word == "link") {
            node.kind = Kind::Link;
            if (n < 2 || !makeKey(tokens[1], node.key, "the action")) return fail("%[link ACTION] needs an action");
            if (!takeAttributes(tokens, 2, node) || !parseChildren(node)) return false;
        } else if (word == "form") {
            node.kind = Kind::Form;
            std::size_t k = 1;
            // The action is optional: %[form save class="x"] has its attributes from token 2,
            // %[form class="x"] from token 1 and leaves the key unset.
            if (n > 1 && tokens[1].type == Token::Word) {
                if (!makeKey(tokens[1], node.key, "the action")) return false;
                k = 2;
            }
            if (!takeAttributes(tokens, k, node) || !parseChildren(node)) return false;
        } else if (word == "field" || word == "secret") {
            node.kind = word == "field" ? Kind::Field : Kind::Secret;
            if (n < 2 || !makeKey(tokens[1], node.key, "the value")) return fail("%[" + word + " KEY] needs a key");
            if (!takeAttributes(tokens, 2, node)) return false;
        } else if (word == "button") {
            node.kind = Kind::Button;
            if (n < 2 || !makeKey(tokens[1], node.key, "the action")) return fail("%[button ACTION] needs an action");
            std::size_t k = 2;
            node.text = "Submit";
            // Only quoted text directly after the action is the label; anywhere later
            // takeAttributes refuses it.
            if (n > 2 && tokens[2].type == Token::Quoted) {
                node.text = tokens[2].text;
                k = 3;
            }
            if (!takeAttributes(tokens, k, node)) return false;
        } else {
            return fail("unknown element %[" + word + "]");
        }
        // The ids from id to lastId cover exactly this element and those inside it. In %[if
        // a]%[show b]%[end]%[show c] the if has 0 to 1, the first show 1 to 1 and the second 2 to
        // 2.
        node.lastId = nextId_ - 1;
        return true;
    }
};

}  // namespace

// A null error pointer is allowed and drops the message; on success the string is left untouched.
std::unique_ptr<Template> parse(std::string_view source, std::string *error) {
    return Parser(source).run(error);
}

}  // namespace veltrane::tmpl
