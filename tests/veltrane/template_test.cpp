// Templates: parsing (with its errors), and the three walks of a request over a fake scope.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "veltrane/html.h"
#include "veltrane/render.h"
#include "veltrane/template.h"

using namespace veltrane::tmpl;

namespace {

// Keys hold strings; "true"/"" decide conditions; lists are lists of strings.
struct FakeScope : Scope {
    // One flat map serves shown values, conditions, loop items and posted fields. A bound item
    // stays here after its repetition ends, and later actions in a test still see it.
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;
    // A stack with the innermost repetition last. The pointers stay good while lists gains keys,
    // because std::map does not move its elements.
    std::vector<const std::vector<std::string> *> open;
    std::vector<std::string> invoked;
    std::vector<std::string> places;  // where each repetition walked: element number and indexes

    // Replacing '<' alone is enough to tell escaped output from raw. Other characters, quotes
    // included, pass through, and the expected pages below rely on that.
    void appendValue(std::string &out, const Key &key, bool escape) override {
        std::string v = values[key.path];
        if (escape) {
            for (char c : v) out += c == '<' ? std::string("&lt;") : std::string(1, c);
        } else {
            out += v;
        }
    }
    // An unset key counts as false, since operator[] creates it empty.
    bool test(const Key &key) override { return !values[key.path].empty(); }
    // The indexes text brings its own leading dot: element 1 inside iteration 0 is recorded as
    // "1.0". The pushed list stays the one bindItem reads until endEach pops it.
    std::size_t beginEach(const Key &list, int element, std::string_view indexes) override {
        places.push_back(std::to_string(element) + std::string(indexes));
        open.push_back(&lists[list.path]);
        return open.back()->size();
    }
    void bindItem(std::size_t i, const Key &item, const Key &index) override {
        values[item.path] = (*open.back())[i];
        // The index key is empty when the template has no "at INDEX" part.
        if (!index.empty()) values[index.path] = std::to_string(i);
    }
    void endEach() override { open.pop_back(); }
    void takeValue(const Key &key, std::string_view text) override { values[key.path] = std::string(text); }
    void invoke(const Key &action) override {
        // The suffix shows which iteration was bound when the action ran, as in "pick@b". Without
        // a key named "item" the path is recorded alone.
        invoked.push_back(action.path + (values.count("item") ? "@" + values["item"] : ""));
    }
};

std::unique_ptr<Template> mustParse(const std::string &src) {
    std::string error;
    auto t = parse(src, &error);
    // Not fatal, so a null template still reaches the caller, which has to check it as renderText
    // does.
    EXPECT_TRUE(t) << error;
    return t;
}

std::string renderText(const std::string &src, FakeScope &scope) {
    auto t = mustParse(src);
    std::string out;
    // Element ids are appended to this prefix, so link 5 in iteration 0 gets /A/P/s/3/5.0.
    if (t) render(*t, scope, "/A/P/s/3/", out);
    return out;
}

FormLookup lookupIn(const std::map<std::string, std::string> &form) {
    // The lambda keeps a reference to the form, so the map must outlive it. Passing a temporary
    // map and storing the result would leave it dangling.
    return [&form](std::string_view name) -> const std::string * {
        auto it = form.find(std::string(name));
        return it == form.end() ? nullptr : &it->second;
    };
}

}  // namespace

TEST(TemplateParse, RejectsMalformedTemplatesWithLine) {
    struct Case {
        const char *src;
        const char *message;
    } cases[] = {
        {"a\n%[show]", "line 2: %[show KEY] needs a key"},
        {"%[if x]open", "line 1: %[if] is not closed with %[end]"},
        {"a\n%[if x]\nb\n%[each l as i]\n%[end]\nc\n", "line 2: %[if] is not closed with %[end]"},  // where it opens
        {"%[if x]\n%[else]\n%[link go\n]\nb", "line 3: %[link] is not closed with %[end]"},
        {"%[end]", "line 1: %[end] without an open element"},
        {"%[each xs as]%[end]", "line 1: %[each LIST as ITEM] or %[each LIST as ITEM at INDEX]"},
        {"%[if x]a%[end each]", "line 1: %[end each] closes %[if]"},
        {"%[link go]a%[else]b%[end]", "line 1: %[else] belongs to %[if]"},
        {"%[show 1abc]", "line 1: \"1abc\" is not a key"},
        {"%[show a..b]", "line 1: \"a..b\" is not a key"},
        {"%[field name href=\"x\"]", "line 1: %[field] sets href itself"},
        {"%[frobnicate x]", "line 1: unknown element %[frobnicate]"},
        {"\n\n%[show x", "line 3: unterminated %["},
        {"%[button go \"label]", "line 1: unterminated quoted text"},
        {"%[if x]a%[else]b%[else]c%[end]", "line 1: a second %[else]"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(parse(c.src, &error), nullptr) << c.src;
        EXPECT_EQ(error, c.message) << c.src;
    }
}

TEST(TemplateRender, HtmlEscaping) {
    const struct {
        // Strings rather than char pointers, so that a text can hold a NUL. That case passes its
        // length of 4, without which the constructor would stop after "a".
        std::string text, html;
    } cases[] = {
        {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
        {std::string("a\0b<", 4), "a&#xFFFD;b&lt;"},  // a NUL byte, which a page cannot carry
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto &c : cases) EXPECT_EQ(veltrane::escapeHtml(c.text), c.html);
}

TEST(TemplateRender, BindingsConditionsAndEscaping) {
    FakeScope s;
    s.values = {{"title", "<b>Hi</b>"}, {"on", "yes"}, {"off", ""}};
    EXPECT_EQ(renderText("<h1>%[show title]</h1>%[show title raw]", s), "<h1>&lt;b>Hi&lt;/b></h1><b>Hi</b>");
    // "yes" picks A, the empty value picks the else branch D, and "not" turns the same empty value
    // into E.
    EXPECT_EQ(renderText("%[if on]A%[else]B%[end]%[if off]C%[else]D%[end]%[if not off]E%[end]", s), "ADE");
    // A doubled percent sign becomes one just before a bracket, where it keeps the element as
    // plain text. In "100%%" both signs stay, and so does the single one at the end.
    EXPECT_EQ(renderText("100%% %%[show title] 50%", s), "100%% %[show title] 50%");
}

TEST(TemplateRender, ElementsCarryDeterministicIds) {
    FakeScope s;
    s.lists["items"] = {"a", "b"};
    s.values["name"] = "x\"y";
    std::string page = renderText(
        "%[form save class=\"f\"]%[field name]%[secret pw]%[button save \"Go <now>\"]%[end]"
        "%[each items as item at i]%[link pick]%[show item]%[show i]%[end]%[end]",
        s);
    // Numbers follow template order: form 0, field 1, secret 2, button 3, each 4, link 5. The each
    // uses up a number though it writes no tag, and elements inside it add the iteration index.
    // The secret is written without a value. The bare quote in the field value comes from
    // FakeScope, which escapes '<' alone.
    EXPECT_EQ(page,
              "<form method=\"post\" action=\"/A/P/s/3/0\" class=\"f\">"
              "<input type=\"text\" name=\"1\" value=\"x\"y\">"
              "<input type=\"password\" name=\"2\">"
              "<input type=\"submit\" name=\"3\" value=\"Go &lt;now&gt;\"></form>"
              "<a href=\"/A/P/s/3/5.0\">a0</a><a href=\"/A/P/s/3/5.1\">b1</a>");
    // Rendering again gives the same ids.
    EXPECT_EQ(page, renderText(
        "%[form save class=\"f\"]%[field name]%[secret pw]%[button save \"Go <now>\"]%[end]"
        "%[each items as item at i]%[link pick]%[show item]%[show i]%[end]%[end]", s));
}

TEST(TemplateActions, LinksInRepetitionsRunWithTheirItem) {
    FakeScope s;
    s.lists["items"] = {"a", "b", "c"};
    auto t = mustParse("%[each items as item]%[link pick]x%[end]%[end]%[link top]y%[end]");
    std::map<std::string, std::string> form;
    // Element ids: each 0, link 1 (per iteration 1.0, 1.1, 1.2), link 2.
    EXPECT_TRUE(invokeAction(*t, s, "1.1", lookupIn(form)));
    EXPECT_TRUE(invokeAction(*t, s, "2", lookupIn(form)));
    // The link outside the repetition reports "@b" because the first call left item bound to the
    // element at index 1.
    EXPECT_EQ(s.invoked, (std::vector<std::string>{"pick@b", "top@b"}));
    // Ids that name no shown element run nothing.
    for (const char *bad : {"1", "1.3", "1.1.0", "0.0", "0", "2.0", "9", "", "x", "01.1", "1.-1", "1.1."})
        EXPECT_FALSE(invokeAction(*t, s, bad, lookupIn(form))) << bad;
    // Among the rejected ids, "1" lacks its iteration index, "1.3" is past the last of three
    // items, "1.1.0" has an index too many, "0" is the each itself, "2.0" indexes a link outside
    // the repetition, and "01.1" is another spelling of a good id.
    EXPECT_EQ(s.invoked.size(), 2u);
}

// The scope is told where each repetition stands on the page (element number, then the
// indexes of the iterations around it), the same when writing the page and when finding an
// element's action: that is how it gives an action the rows the page showed.
TEST(TemplateActions, RepetitionsNameTheirPlaceAlike) {
    FakeScope s;
    s.lists["rows"] = {"a", "b"};
    s.lists["cells"] = {"x", "y"};
    const std::string src = "%[each rows as row]%[each cells as cell]%[link pick]z%[end]%[end]%[end]";
    renderText(src, s);
    // The outer each is element 0 with no index around it. The inner one, element 1, is walked
    // once for each row.
    EXPECT_EQ(s.places, (std::vector<std::string>{"0", "1.0", "1.1"}));
    s.places.clear();
    auto t = mustParse(src);
    std::map<std::string, std::string> form;
    // Link 2, row index 1, cell index 0, which binds row "b" and cell "x".
    EXPECT_TRUE(invokeAction(*t, s, "2.1.0", lookupIn(form)));
    // Finding the action enters the inner repetition for row 1 alone; row 0 is passed over without
    // asking the scope for its cells.
    EXPECT_EQ(s.places, (std::vector<std::string>{"0", "1.1"}));
    EXPECT_EQ(s.invoked, (std::vector<std::string>{"pick"}));
    EXPECT_EQ(s.values["row"], "b");
    EXPECT_EQ(s.values["cell"], "x");
}

TEST(TemplateActions, HiddenElementsCannotBeTriggered) {
    FakeScope s;
    s.values["admin"] = "";
    auto t = mustParse("%[if admin]%[link wipe]w%[end]%[else]%[link view]v%[end]%[end]");
    std::map<std::string, std::string> form;
    // The if is element 0, wipe 1 and view 2. Elements in the branch not shown keep their numbers,
    // so ids do not shift with the condition, but their actions do not run.
    EXPECT_FALSE(invokeAction(*t, s, "1", lookupIn(form)));
    EXPECT_TRUE(invokeAction(*t, s, "2", lookupIn(form)));
    EXPECT_EQ(s.invoked, (std::vector<std::string>{"view"}));
}

TEST(TemplateActions, FormsTakeValuesThenRunThePressedButton) {
    FakeScope s;
    s.lists["rows"] = {"r0", "r1"};
    auto t = mustParse(
        "%[form fallback]%[field user.name]%[secret pw]"
        "%[each rows as item]%[field note]%[button remove]%[end]%[button save]%[end]");
    // Element ids: form 0, field 1, secret 2, each 3, field 4, button 5, button 6.
    std::map<std::string, std::string> form = {{"1", "ann"}, {"2", "pw"}, {"4.1", "n1"}, {"5.1", "x"}};
    // A field in a repetition is posted under its number and iteration, so "4.1" is the note of
    // row r1.
    takeValues(*t, s, lookupIn(form));
    EXPECT_EQ(s.values["user.name"], "ann");
    EXPECT_EQ(s.values["pw"], "pw");
    EXPECT_EQ(s.values["note"], "n1");
    // The id names the form, and the posted names decide which button runs: "5.1" is the remove
    // button of row r1.
    EXPECT_TRUE(invokeAction(*t, s, "0", lookupIn(form)));
    form = {{"6", "Submit"}};
    // The save button stands outside the repetition; "@r1" in its record is the item left bound by
    // the earlier walks.
    EXPECT_TRUE(invokeAction(*t, s, "0", lookupIn(form)));
    form = {};
    // With no button among the posted names, the form's own action runs.
    EXPECT_TRUE(invokeAction(*t, s, "0", lookupIn(form)));
    EXPECT_EQ(s.invoked, (std::vector<std::string>{"remove@r1", "save@r1", "fallback@r1"}));
}
