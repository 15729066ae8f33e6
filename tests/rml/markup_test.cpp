// Inner markup: text, entities, tags, custom elements and tolerance of bad input.
#include "fixture.h"

#include <Rml/Factory.h>

#include <algorithm>
#include <array>

using namespace Rml;
using rml_test::RmlDocumentTest;

namespace {

// Joins the text of the subtree in document order: a text element answers with its own text, other
// elements with that of their children. Tags leave no trace, so "<b>open" reads as "open".
// GetNumChildren() without an argument leaves out children appended outside the DOM, so their text
// is not part of the result.
String text_of(Element* e) {
    if (auto* t = dynamic_cast<ElementText*>(e)) return t->GetText();
    String out;
    for (int i = 0; i < e->GetNumChildren(); ++i) out += text_of(e->GetChild(i));
    return out;
}

// An inline element that colours its text by a flag attribute, like the UI's colour element.
class FlagColour : public Element {
public:
    explicit FlagColour(const String& tag) : Element(tag) {
        // Set on the element itself, so the made-up tag flows inside a line without needing a rule
        // in the sheet.
        SetProperty(PropertyId::Display, Property(int(Style::Display::Inline), Unit::KEYWORD));
    }
    void OnAttributeChange(const ElementAttributes& changed) override {
        Element::OnAttributeChange(changed);
        // Only the presence of the attribute counts, so the bare "warning" in the markup is
        // enough, whatever its value.
        if (changed.count("warning")) SetProperty(PropertyId::Color, Property(Colourb(255, 254, 0), Unit::COLOUR));
    }
};

class RecordingListener : public EventListener {
public:
    explicit RecordingListener(String v) : value(std::move(v)) {}
    void ProcessEvent(Event&) override { ++calls; }
    String value;
    int calls = 0;
};

// Owns the listeners it hands out and gives the caller a raw pointer, so an element that carries
// one must not use it after the instancer is gone.
class Instancer : public EventListenerInstancer {
public:
    EventListener* InstanceEventListener(const String& value, Element*) override {
        // The vector holds pointers to listeners, not the listeners themselves, so when it grows,
        // the addresses already handed out stay good.
        listeners.push_back(std::make_unique<RecordingListener>(value));
        return listeners.back().get();
    }
    std::vector<std::unique_ptr<RecordingListener>> listeners;
};

} // namespace

TEST_F(RmlDocumentTest, InnerRmlBuildsElementsAndText) {
    Element* p = add(document, "p");
    p->SetInnerRML("Controls the strength. <b>Setting this to zero&amp;more.</b><br /><br/>Note: &lt;x&gt; "
                   "&quot;q&quot; &#65;&#x42;");
    // The five are text, b, br, br, text: both spellings of the break make an element, and
    // entities do not split the text around them. This is an ASSERT because the lines below index
    // the children.
    ASSERT_EQ(p->GetNumChildren(), 5);
    EXPECT_EQ(p->GetChild(1)->GetTagName(), "b");
    EXPECT_EQ(p->GetChild(1)->GetComputedValues().font_weight, 700);
    EXPECT_EQ(p->GetChild(2)->GetTagName(), "br");
    EXPECT_EQ(p->GetChild(3)->GetTagName(), "br");
    // The breaks add nothing, so "more." runs straight into "Note:". The decimal &#65; and the
    // hexadecimal &#x42; give A and B.
    EXPECT_EQ(text_of(p), "Controls the strength. Setting this to zero&more.Note: <x> \"q\" AB");
    // Setting it again replaces the children.
    p->SetInnerRML("<i>only</i>");
    ASSERT_EQ(p->GetNumChildren(), 1);
    EXPECT_EQ(p->GetChild(0)->GetComputedValues().font_style, Style::FontStyle::Italic);
    EXPECT_EQ(p->GetInnerRML(), "<i>only</i>");
}

TEST_F(RmlDocumentTest, CustomInlineElementFromInstancer) {
    ElementInstancerGeneric<FlagColour> instancer;
    // The factory is handed the address of a local, and the registration has to come before the
    // markup is parsed for the tag to reach this instancer.
    Factory::RegisterElementInstancer("flag-colour", &instancer);
    Element* p = add(document, "p");
    p->SetInnerRML("Only in <flag-colour warning>Original 2x</flag-colour> mode.");
    // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
    // factory pointing at a dead local. The element already made is not affected.
    Factory::RegisterElementInstancer("flag-colour", nullptr);
    ASSERT_EQ(p->GetNumChildren(), 3);
    Element* c = p->GetChild(1);
    ASSERT_NE(dynamic_cast<FlagColour*>(c), nullptr);
    EXPECT_TRUE(c->HasAttribute("warning"));
    // Nothing but OnAttributeChange sets this colour, so the check proves that parsing the markup
    // reached the hook.
    EXPECT_EQ(c->GetComputedValues().color, Colourb(255, 254, 0));
    EXPECT_EQ(c->GetComputedValues().display, Style::Display::Inline);
}

TEST_F(RmlDocumentTest, MarkupListenersComeFromTheInstancer) {
    // A local of the test body dies before the fixture takes the document down, so the div that
    // uses its listener has to be gone by the end of the body.
    Instancer instancer;
    Factory::RegisterEventListenerInstancer(&instancer);
    Element* p = add(document, "p");
    p->SetInnerRML("<div onclick=\"go:menu\">x</div>");
    Factory::RegisterEventListenerInstancer(nullptr);
    ASSERT_EQ(instancer.listeners.size(), 1u);
    EXPECT_EQ(instancer.listeners[0]->value, "go:menu");
    // The click is delivered before the call returns; the count is read straight after it.
    p->GetChild(0)->Click();
    EXPECT_EQ(instancer.listeners[0]->calls, 1);
    p->SetInnerRML(""); // the listeners die with the instancer
}

TEST_F(RmlDocumentTest, MalformedMarkupIsTolerated) {
    // Pairs raw markup with the text that must remain. A stray closing tag vanishes but leaves the
    // spaces on both sides, a "<" before a space and unknown entities stay as written, and a tag
    // whose quote never ends becomes text. Code point 0 and one beyond Unicode's last, 0x10FFFF,
    // both turn into U+FFFD, the bytes EF BF BD.
    struct Case {
        const char* rml;
        const char* text;
    } cases[] = {
        {"a </b> b", "a  b"},
        {"<b>open", "open"},
        {"x < y", "x < y"},
        {"&unknown; &#xZZ;", "&unknown; &#xZZ;"},
        {"<b attr='1>never", "<b attr='1>never"},
        {"<b><i>x</b>y</i>", "xy"},
        {"<!-- hidden -->shown", "shown"},
        {"&#0; &#99999999;", "\xEF\xBF\xBD \xEF\xBF\xBD"},
    };
    for (auto& c : cases) {
        Element* p = add(document, "p");
        p->SetInnerRML(c.rml);
        EXPECT_EQ(text_of(p), c.text) << c.rml;
    }
}

TEST_F(RmlDocumentTest, DeepNestingIsFlattened) {
    String rml;
    // None of the 5000 tags is closed, so without a limit the tree would be as deep as the markup.
    for (int i = 0; i < 5000; ++i) rml += "<span>";
    rml += "deep";
    Element* p = add(document, "p");
    p->SetInnerRML(rml);
    int depth = 0;
    // Follows the last child down to a leaf, counting steps; a p holding just one text would give
    // 1.
    for (Element* e = p; e->GetNumChildren() > 0; e = e->GetChild(e->GetNumChildren() - 1)) ++depth;
    // An upper bound, not the exact limit: a smaller depth passes too.
    EXPECT_LE(depth, 200);
    context->Update();
    // Flattening may move the text but not lose it. text_of recurses once per level, so it too
    // relies on the bounded depth.
    EXPECT_EQ(text_of(p), "deep");
}

TEST(RmlStandaloneDocument, WorksOutsideAnyContext) {
    // A document that belongs to no context still builds trees and answers queries.
    ElementDocument doc("");
    Element* div = doc.AppendChild(doc.CreateElement("div"));
    div->SetInnerRML("a <b>b</b>");
    div->SetProperty("width", "10px");
    EXPECT_EQ(div->GetContext(), nullptr);
    EXPECT_EQ(div->GetOwnerDocument(), &doc);
    EXPECT_EQ(div->GetAbsoluteLeft(), 0.f);
    EXPECT_EQ(div->GetComputedValues().width.value, 10.f);
    EXPECT_FALSE(div->Focus());
    // Removal hands ownership back to the caller and clears the link to the document.
    ElementPtr removed = doc.RemoveChild(div);
    EXPECT_EQ(removed->GetOwnerDocument(), nullptr);
}

TEST_F(RmlDocumentTest, InsertBeforePlacesAmongTheDomChildren) {
    Element* p = add(document, "p");
    Element* b = add(p, "b");
    // The false puts this child outside the DOM: GetNumChildren() skips it, GetNumChildren(true)
    // counts it, and its index comes after the DOM children.
    Element* extra = p->AppendChild(document->CreateElement("i"), false);
    Element* a = p->InsertBefore(document->CreateElement("a"), b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetParentNode(), p);
    EXPECT_EQ(a->GetOwnerDocument(), document);
    EXPECT_EQ(p->GetNumChildren(), 2);
    EXPECT_EQ(p->GetNumChildren(true), 3);
    EXPECT_EQ(p->GetChild(0), a);
    EXPECT_EQ(p->GetChild(1), b);
    EXPECT_EQ(p->GetChild(2), extra);
    // A sibling that is not among the children appends; nothing to insert is refused.
    Element* c = p->InsertBefore(document->CreateElement("c"), extra);
    // The new element goes to the end of the DOM children, at index 2, which pushes extra on to
    // index 3.
    EXPECT_EQ(p->GetChild(2), c);
    EXPECT_EQ(p->InsertBefore(nullptr, b), nullptr);
    // Three DOM children and extra; the refused null added nothing.
    EXPECT_EQ(p->GetNumChildren(true), 4);
}

namespace {

// Elements made every way the engine's users make them, each with bytes of its own that
// the element's state must leave alone: by new with members after the element, as a
// member of an object made by the global new, and as a later base of an object.
constexpr unsigned char kMark = 0xA5;

struct WithMembers : Element {
    explicit WithMembers(const String& tag) : Element(tag) { marks.fill(kMark); }
    std::array<unsigned char, 200> marks;
};

// Marks on both sides of the element catch a write before its start as well as one past its end.
// They are filled after inner is constructed, so it is the later work that is checked.
struct Holder {
    Holder() {
        before.fill(kMark);
        after.fill(kMark);
    }
    std::array<unsigned char, 24> before;
    Element inner{"div"};
    std::array<unsigned char, 64> after;
};

struct FirstBase {
    virtual ~FirstBase() = default;
    std::array<unsigned char, 40> marks{};
};
// With FirstBase in front, the Element part does not begin where the object does. Deleting through
// an Element pointer must still find the start of the whole object.
struct SecondBase : FirstBase, Element {
    SecondBase() : Element("div") { marks.fill(kMark); }
};

template <size_t N>
bool all_marked(const std::array<unsigned char, N>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == kMark; });
}

} // namespace

TEST_F(RmlDocumentTest, ElementsMadeEveryWayKeepTheirOwnBytes) {
    set_sheet("div { display: block; width: 50px; height: 10px; }");
    auto* with_members = static_cast<WithMembers*>(document->AppendChild(std::make_unique<WithMembers>("div")));
    // The static_cast moves the pointer from the Element part back to the start of the SecondBase.
    auto* second = static_cast<SecondBase*>(document->AppendChild(std::make_unique<SecondBase>()));
    auto holder = std::make_unique<Holder>();
    WithMembers on_stack("div");
    // The casts give the list one type. Two of these elements are in the document; the one in
    // holder and the one on the stack are never attached, yet must take the same calls.
    for (Element* e : {static_cast<Element*>(with_members), static_cast<Element*>(second), &holder->inner,
                       static_cast<Element*>(&on_stack)}) {
        e->SetInnerRML("some <b>text</b> in a box");
        e->SetAttribute("title", String("a title long enough to live outside the string itself"));
        e->SetClassNames("one two three");
    }
    context->Update();
    for (Element* e : {static_cast<Element*>(with_members), static_cast<Element*>(second)}) {
        EXPECT_EQ(e->GetOffsetWidth(), 50.f);
        EXPECT_EQ(e->GetOffsetHeight(), 10.f);
    }
    // Blocks stack in the order appended, so second starts below the 10px height of with_members.
    EXPECT_FLOAT_EQ(second->GetAbsoluteTop(), 10.f);
    EXPECT_TRUE(all_marked(with_members->marks));
    EXPECT_TRUE(all_marked(second->marks));
    EXPECT_TRUE(all_marked(holder->before));
    EXPECT_TRUE(all_marked(holder->after));
    EXPECT_TRUE(all_marked(on_stack.marks));
    EXPECT_EQ(holder->inner.GetAttribute<String>("title", ""), "a title long enough to live outside the string itself");
    EXPECT_TRUE(second->IsClassSet("two"));
    // Given back through the base, as the tree does.
    ElementPtr removed = document->RemoveChild(second);
    EXPECT_EQ(removed->GetNumChildren(), 3); // "some ", b, " in a box"
}

// An element's first children live inside the element and later ones on the heap: the
// order must survive inserts and removals on both sides of that boundary.
TEST_F(RmlDocumentTest, ChildrenKeepTheirOrderThroughInsertsAndRemovals) {
    Element* p = add(document, "p");
    std::vector<Element*> dom, extra; // the order expected, DOM children and the others
    // Compares the tree with the two expected lists, DOM children first and the others after them.
    // The counts are asserted first, so that the indexes used below are in range; a failing ASSERT
    // leaves only this lambda.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(p->GetNumChildren(), int(dom.size()));
        ASSERT_EQ(p->GetNumChildren(true), int(dom.size() + extra.size()));
        for (size_t i = 0; i < dom.size(); ++i) EXPECT_EQ(p->GetChild(int(i)), dom[i]) << i;
        for (size_t i = 0; i < extra.size(); ++i) EXPECT_EQ(p->GetChild(int(dom.size() + i)), extra[i]) << i;
        for (Element* c : dom) EXPECT_EQ(c->GetParentNode(), p);
    };
    auto append = [&](const char* tag) { dom.push_back(p->AppendChild(document->CreateElement(tag))); };
    auto before = [&](size_t at, const char* tag) {
        // The arguments are evaluated before the vector changes, so dom[at] is still the old
        // sibling when the tree inserts in front of it.
        dom.insert(dom.begin() + std::ptrdiff_t(at), p->InsertBefore(document->CreateElement(tag), dom[at]));
    };
    auto remove = [&](size_t at) {
        // out owns the removed element and destroys it when the lambda ends, so its pointer must
        // also leave dom.
        ElementPtr out = p->RemoveChild(dom[at]);
        EXPECT_EQ(out.get(), dom[at]);
        EXPECT_EQ(out->GetParentNode(), nullptr);
        dom.erase(dom.begin() + std::ptrdiff_t(at));
    };
    append("a");
    extra.push_back(p->AppendChild(document->CreateElement("x"), false));
    check("one of each");
    before(0, "b"); // the third child: the list leaves the element
    check("inserted at the front");
    append("c");
    before(1, "d");
    before(3, "e");
    // In order b, d, a, e, c, with x last, outside the DOM.
    check("six children");
    for (int i = 0; i < 6; ++i) append("f");
    check("twelve children");
    remove(0);
    remove(4);
    remove(dom.size() - 1);
    check("removed at the front, the middle and the end");
    while (dom.size() > 1) remove(dom.size() / 2);
    check("down to one");
    // The loop removes index size / 2, which is at least 1, so the first child, d, is the one
    // left. The list becomes g, d, h, and x makes four.
    before(0, "g");
    append("h");
    check("grown again");
    ElementPtr whole = document->RemoveChild(p); // children go with their parent
    EXPECT_EQ(whole->GetNumChildren(true), 4);
}
