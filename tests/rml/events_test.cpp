// Events: phases and propagation, mouse state, focus, drag, keys, form controls.
#include "fixture.h"

#include "ElementState.h"

#include <Rml/Controls.h>

#include <functional>

using namespace Rml;
using rml_test::RmlDocumentTest;

namespace {

class Recorder : public EventListener {
public:
    Recorder(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    void ProcessEvent(Event& e) override {
        static const char* phases[] = {"none", "capture", "target", "", "bubble"};
        log_.push_back(name_ + ":" + e.GetType() + ":" + phases[int(e.GetPhase())]);
        if (on_event) on_event(e);
    }
    std::function<void(Event&)> on_event;

private:
    std::vector<std::string>& log_;
    std::string name_;
};

class RmlEventsTest : public RmlDocumentTest {
protected:
    void SetUp() override {
        RmlDocumentTest::SetUp();
        rml_test::load_test_fonts();
        set_sheet(R"(
            body { margin: 0; font-family: DejaVu Sans; font-size: 16px; }
            div { display: block; }
            .button { width: 100px; height: 40px; tab-index: auto; }
            input { width: 200px; height: 30px; }
            select { display: block; width: 150px; height: 30px; }
            option { height: 20px; }
        )");
    }
    void move(float x, float y) { context->ProcessMouseMove(int(x), int(y), 0); }
    void click(float x, float y) {
        move(x, y);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    }
    void key(Input::KeyIdentifier k, int mods = 0) { context->ProcessKeyDown(k, mods); }
    // Listeners must outlive the elements they listen to, so the fixture keeps them.
    Recorder& recorder(const std::string& name) {
        return *recorders.emplace_back(std::make_unique<Recorder>(log, name));
    }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<Recorder>> recorders;
};

} // namespace

TEST_F(RmlEventsTest, CaptureTargetAndBubblePhases) {
    Element* outer = add(document, "div");
    Element* inner = add(outer, "div");
    Recorder& doc_capture = recorder("doc");
    Recorder& outer_capture = recorder("outer");
    Recorder& outer_bubble = recorder("outer");
    Recorder& inner_l = recorder("inner");
    Recorder& doc_bubble = recorder("doc");
    document->AddEventListener("click", &doc_capture, true);
    outer->AddEventListener("click", &outer_capture, true);
    outer->AddEventListener("click", &outer_bubble);
    inner->AddEventListener("click", &inner_l);
    document->AddEventListener("click", &doc_bubble);
    inner->Click();
    std::vector<std::string> expected{"doc:click:capture", "outer:click:capture", "inner:click:target",
                                      "outer:click:bubble", "doc:click:bubble"};
    EXPECT_EQ(log, expected);

    log.clear();
    outer_bubble.on_event = [](Event& e) { e.StopPropagation(); };
    EXPECT_FALSE(inner->DispatchEvent("click", {}));
    expected = {"doc:click:capture", "outer:click:capture", "inner:click:target", "outer:click:bubble"};
    EXPECT_EQ(log, expected);

    // Focus does not bubble: each element that joins the focus chain gets its own, outermost first.
    log.clear();
    outer->AddEventListener("focus", &outer_bubble);
    inner->AddEventListener("focus", &inner_l);
    ASSERT_TRUE(inner->Focus());
    EXPECT_EQ(log, (std::vector<std::string>{"outer:focus:target", "inner:focus:target"}));
}

TEST_F(RmlEventsTest, MouseHoverActiveAndClickParameters) {
    Element* panel = add(document, "div");
    panel->SetProperty("padding", "10px");
    Element* button = add(panel, "div", "", "button");
    Recorder& target = recorder("button");
    Recorder& parent = recorder("panel");
    for (const char* type : {"mouseover", "mouseout", "mousedown", "mouseup", "click"}) {
        button->AddEventListener(type, &target);
        panel->AddEventListener(type, &parent);
    }
    int button_param = -1;
    float mx = -1, my = -1;
    target.on_event = [&](Event& e) {
        if (e.GetType() == "click") {
            button_param = e.GetParameter<int>("button", -1);
            mx = e.GetParameter<float>("mouse_x", -1);
            my = e.GetParameter<float>("mouse_y", -1);
        }
    };
    context->Update();
    move(50, 30);
    EXPECT_TRUE(button->IsPseudoClassSet("hover"));
    EXPECT_TRUE(panel->IsPseudoClassSet("hover"));
    context->ProcessMouseButtonDown(0, 0);
    EXPECT_TRUE(button->IsPseudoClassSet("active"));
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_FALSE(button->IsPseudoClassSet("active"));
    move(300, 300);
    EXPECT_FALSE(button->IsPseudoClassSet("hover"));
    // The panel enters and leaves the hover chain with the button: it gets its own
    // mouseover and mouseout besides the button's bubbling ones.
    std::vector<std::string> expected{"panel:mouseover:target",  "button:mouseover:target", "panel:mouseover:bubble",
                                      "button:mousedown:target", "panel:mousedown:bubble",  "button:mouseup:target",
                                      "panel:mouseup:bubble",    "button:click:target",     "panel:click:bubble",
                                      "button:mouseout:target",  "panel:mouseout:bubble",   "panel:mouseout:target"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(button_param, 0);
    EXPECT_EQ(mx, 50.f);
    EXPECT_EQ(my, 30.f);

    // Pressing on one element and releasing on another is no click.
    log.clear();
    move(50, 30);
    context->ProcessMouseButtonDown(0, 0);
    move(5, 5);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "button:click:target"), 0);
}

namespace {
// Only what a target-phase listener sees, as the UI framework listens.
std::vector<std::string> target_phase(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& l : log)
        if (l.size() > 7 && l.compare(l.size() - 7, 7, ":target") == 0) out.push_back(l);
    return out;
}
} // namespace

TEST_F(RmlEventsTest, HoverChainEntersAndLeavesEachElement) {
    // A 100x40 button with 10px padding around a 60x20 label, which holds a 20x20 icon.
    Element* button = add(document, "div", "", "button");
    button->SetProperty("padding", "10px");
    button->SetProperty("box-sizing", "border-box");
    Element* label = add(button, "div");
    label->SetProperty("height", "20px");
    label->SetProperty("width", "60px");
    Element* icon = add(label, "div");
    icon->SetProperty("width", "20px");
    icon->SetProperty("height", "20px");
    Recorder& rb = recorder("button");
    Recorder& rl = recorder("label");
    Recorder& ri = recorder("icon");
    for (const char* type : {"mouseover", "mouseout"})
        button->AddEventListener(type, &rb), label->AddEventListener(type, &rl), icon->AddEventListener(type, &ri);
    context->Update();

    struct Step {
        float x, y;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        // Straight onto the icon from outside: all three enter, outermost first.
        {15, 15, {"button:mouseover:target", "label:mouseover:target", "icon:mouseover:target"}},
        // Onto the label beside the icon: only the icon leaves.
        {50, 15, {"icon:mouseout:target"}},
        // Into the button's padding: the label leaves, the pointer is still inside the button.
        {50, 5, {"label:mouseout:target"}},
        // Back onto the icon: label and icon enter again.
        {15, 15, {"label:mouseover:target", "icon:mouseover:target"}},
        // Out of everything: all leave, innermost first.
        {400, 300, {"icon:mouseout:target", "label:mouseout:target", "button:mouseout:target"}},
    };
    for (const Step& step : steps) {
        log.clear();
        move(step.x, step.y);
        EXPECT_EQ(target_phase(log), step.expected) << "at " << step.x << "," << step.y;
    }
}

TEST_F(RmlEventsTest, FocusChainTwoLevelsDeep) {
    // Two rows of a cell holding a focusable field; focus moves from one field to the other.
    Element* row1 = add(document, "div", "row1");
    Element* cell1 = add(row1, "div", "cell1");
    Element* field1 = add(cell1, "div", "field1", "button");
    Element* row2 = add(document, "div", "row2");
    Element* cell2 = add(row2, "div", "cell2");
    Element* field2 = add(cell2, "div", "field2", "button");
    std::vector<std::pair<Element*, std::string>> all{{row1, "row1"}, {cell1, "cell1"}, {field1, "field1"},
                                                      {row2, "row2"}, {cell2, "cell2"}, {field2, "field2"}};
    for (auto& [e, name] : all) {
        Recorder& r = recorder(name);
        e->AddEventListener("focus", &r);
        e->AddEventListener("blur", &r);
    }
    context->Update();
    ASSERT_TRUE(field1->Focus());
    EXPECT_EQ(log, (std::vector<std::string>{"row1:focus:target", "cell1:focus:target", "field1:focus:target"}));
    EXPECT_TRUE(row1->IsPseudoClassSet("focus"));
    log.clear();
    ASSERT_TRUE(field2->Focus());
    EXPECT_EQ(log, (std::vector<std::string>{"field1:blur:target", "cell1:blur:target", "row1:blur:target",
                                             "row2:focus:target", "cell2:focus:target", "field2:focus:target"}));
    EXPECT_FALSE(row1->IsPseudoClassSet("focus"));
    EXPECT_EQ(context->GetFocusElement(), field2);
    // Focus moving up within its own chain: only the ones below leave.
    log.clear();
    ASSERT_TRUE(row2->Focus());
    EXPECT_EQ(log, (std::vector<std::string>{"field2:blur:target", "cell2:blur:target"}));
    log.clear();
    row2->Blur();
    EXPECT_EQ(log, std::vector<std::string>{"row2:blur:target"});
    EXPECT_EQ(context->GetFocusElement(), nullptr);
}

TEST_F(RmlEventsTest, HoverFollowsRemovalScrollAndLayout) {
    Element* view = add(document, "div");
    view->SetProperty("height", "100px");
    view->SetProperty("overflow-y", "auto");
    Element* a = add(view, "div", "a");
    a->SetProperty("height", "50px");
    Element* b = add(view, "div", "b");
    b->SetProperty("height", "50px");
    for (int i = 0; i < 4; ++i) add(view, "div")->SetProperty("height", "50px");
    Recorder& ra = recorder("a");
    Recorder& rb = recorder("b");
    for (const char* type : {"mouseover", "mouseout"}) a->AddEventListener(type, &ra), b->AddEventListener(type, &rb);
    context->Update();
    move(10, 10);
    EXPECT_EQ(log, std::vector<std::string>{"a:mouseover:target"});

    // Scrolling moves b under the pointer; the next update notices.
    log.clear();
    view->SetScrollTop(50);
    context->Update();
    EXPECT_EQ(context->GetHoverElement(), b);
    EXPECT_EQ(log, (std::vector<std::string>{"a:mouseout:target", "b:mouseover:target"}));
    EXPECT_FALSE(a->IsPseudoClassSet("hover"));

    // A layout change: a shrinks and b moves up under the pointer. As in RmlUi, an update
    // looks under the pointer before it lays out: the next one finds b there.
    view->SetScrollTop(0);
    context->Update();
    EXPECT_EQ(context->GetHoverElement(), a);
    log.clear();
    a->SetProperty("height", "5px");
    context->Update();
    EXPECT_EQ(context->GetHoverElement(), a);
    EXPECT_TRUE(log.empty());
    context->Update();
    EXPECT_EQ(context->GetHoverElement(), b);
    EXPECT_EQ(log, (std::vector<std::string>{"a:mouseout:target", "b:mouseover:target"}));

    // A hovered element that is removed gets its mouseout at the target only, as the
    // detached element it is in RmlUi, and its parent stays hovered. The element now
    // under the pointer, c, is hovered when the pointer next moves, not at the next update.
    Element* c = b->GetNextSibling();
    Recorder& rc = recorder("c");
    Recorder& rview = recorder("view");
    c->AddEventListener("mouseover", &rc);
    view->AddEventListener("mouseout", &rview);
    view->AddEventListener("mouseover", &rview);
    log.clear();
    ElementPtr kept = view->RemoveChild(b);
    EXPECT_EQ(log, std::vector<std::string>{"b:mouseout:target"});
    EXPECT_FALSE(kept->IsPseudoClassSet("hover"));
    EXPECT_TRUE(view->IsPseudoClassSet("hover"));
    context->Update();
    EXPECT_EQ(log, std::vector<std::string>{"b:mouseout:target"}) << "nothing at the next update";
    EXPECT_EQ(context->GetHoverElement(), view);
    move(11, 10);
    EXPECT_EQ(log, (std::vector<std::string>{"b:mouseout:target", "c:mouseover:target", "view:mouseover:bubble"}));
    EXPECT_EQ(context->GetHoverElement(), c);
}

TEST_F(RmlEventsTest, MouseDownFocusesTheNearestFocusAutoElement) {
    // A plain block (not tabbable, focus auto by inheritance) inside a tabbable button, and one
    // inside a focus: none panel.
    Element* button = add(document, "div", "button", "button");
    Element* label = add(button, "div", "label");
    label->SetProperty("height", "20px");
    Element* panel = add(document, "div", "panel");
    panel->SetProperty("height", "40px");
    panel->SetProperty("focus", "none");
    Element* inner = add(panel, "div", "inner");
    inner->SetProperty("height", "20px");
    context->Update();
    click(10, 10);
    EXPECT_EQ(context->GetFocusElement(), label);
    EXPECT_TRUE(button->IsPseudoClassSet("focus")) << "the button is in the focus chain";
    click(10, 50);
    EXPECT_EQ(context->GetFocusElement(), document) << "no element under a focus: none panel takes it";
    (void)inner;
}

TEST_F(RmlEventsTest, FocusMovesByClickTabAndReturnClicks) {
    Element* a = add(document, "div", "a", "button");
    Element* b = add(document, "div", "b", "button");
    Element* plain = add(a, "span");
    Element* c = add(document, "div", "c", "button");
    c->SetProperty("focus", "none");
    Recorder& la = recorder("a");
    Recorder& lb = recorder("b");
    for (const char* type : {"focus", "blur", "click", "keydown"})
        a->AddEventListener(type, &la), b->AddEventListener(type, &lb);
    context->Update();
    // A press inside a focuses the nearest tabbable element, a itself.
    EXPECT_TRUE(plain->IsVisible());
    click(10, 10);
    EXPECT_EQ(context->GetFocusElement(), a);
    EXPECT_TRUE(a->IsPseudoClassSet("focus"));
    log.clear();
    key(Input::KI_TAB);
    EXPECT_EQ(context->GetFocusElement(), b);
    EXPECT_FALSE(a->IsPseudoClassSet("focus"));
    key(Input::KI_RETURN);
    std::vector<std::string> expected{"a:keydown:target", "a:blur:target", "b:focus:target", "b:keydown:target",
                                      "b:click:target"};
    EXPECT_EQ(log, expected);
    // An element with focus none never takes it, and tabbing skips it.
    EXPECT_FALSE(c->Focus());
    key(Input::KI_TAB);
    EXPECT_EQ(context->GetFocusElement(), a);
    key(Input::KI_TAB, Input::KM_SHIFT);
    EXPECT_EQ(context->GetFocusElement(), b);
}

TEST_F(RmlEventsTest, ArrowKeysFollowNavProperties) {
    Element* a = add(document, "div", "a", "button");
    Element* b = add(document, "div", "b", "button");
    Element* d = add(document, "div", "d", "button");
    a->SetProperty("nav-down", "auto");
    b->SetProperty("nav-down", "#a");
    context->Update();
    ASSERT_TRUE(a->Focus());
    key(Input::KI_DOWN);
    EXPECT_EQ(context->GetFocusElement(), b);
    key(Input::KI_DOWN);
    EXPECT_EQ(context->GetFocusElement(), a);
    key(Input::KI_UP); // nav-up none
    EXPECT_EQ(context->GetFocusElement(), a);
    (void)d;
}

TEST_F(RmlEventsTest, DragSequenceAndNoClickAfterDrag) {
    Element* handle = add(document, "div", "", "button");
    handle->SetProperty("drag", "drag");
    Element* child = add(handle, "span");
    (void)child;
    Recorder& r = recorder("h");
    for (const char* type : {"dragstart", "drag", "dragend", "click"}) handle->AddEventListener(type, &r);
    std::vector<float> xs;
    r.on_event = [&](Event& e) { xs.push_back(e.GetParameter<float>("mouse_x", -1)); };
    context->Update();
    move(10, 10);
    context->ProcessMouseButtonDown(0, 0);
    EXPECT_TRUE(log.empty()) << "a press alone starts no drag";
    move(20, 10);
    move(400, 300); // far outside: the drag goes on
    context->ProcessMouseButtonUp(0, 0);
    std::vector<std::string> expected{"h:dragstart:target", "h:drag:target", "h:drag:target", "h:dragend:target"};
    EXPECT_EQ(log, expected);
    // dragstart carries the press position, the drags the pointer's.
    EXPECT_EQ(xs, (std::vector<float>{10, 20, 400, 400}));
}

TEST_F(RmlEventsTest, WheelScrollsTheNearestScrollableAncestor) {
    Element* view = add(document, "div");
    view->SetProperty("height", "100px");
    view->SetProperty("overflow-y", "auto");
    for (int i = 0; i < 10; ++i) add(view, "div")->SetProperty("height", "50px");
    context->Update();
    move(10, 10);
    context->ProcessMouseWheel(Vector2f(0, 1), 0);
    EXPECT_EQ(view->GetScrollTop(), 40.f);
    context->ProcessMouseWheel(Vector2f(0, -5), 0);
    EXPECT_EQ(view->GetScrollTop(), 0.f);
}

TEST_F(RmlEventsTest, ElementsDestroyedByTheirOwnListenerAreSafe) {
    Element* list = add(document, "div");
    Element* row = add(list, "div", "", "button");
    add(row, "span");
    Recorder& r = recorder("row");
    Recorder& l = recorder("list");
    row->AddEventListener("click", &r);
    list->AddEventListener("click", &l);
    r.on_event = [&](Event&) { list->RemoveChild(row); };
    context->Update();
    click(10, 10);
    EXPECT_EQ(list->GetNumChildren(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"row:click:target", "list:click:bubble"}));
}

TEST_F(RmlEventsTest, TextInputEditsSelectsAndUsesTheClipboard) {
    auto* input = static_cast<ElementFormControlInput*>(add(document, "input"));
    ASSERT_NE(dynamic_cast<ElementFormControlInput*>(static_cast<Element*>(input)), nullptr);
    std::vector<std::string> values;
    Recorder& r = recorder("input");
    r.on_event = [&](Event& e) { values.push_back(e.GetParameter<std::string>("value", "?")); };
    input->AddEventListener("change", &r);
    context->Update();
    click(5, 5);
    ASSERT_EQ(context->GetFocusElement(), input);
    context->ProcessTextInput("helo");
    key(Input::KI_LEFT);
    context->ProcessTextInput("l");
    key(Input::KI_END);
    context->ProcessTextInput(" w\xC3\xB6rld");
    key(Input::KI_BACK);
    EXPECT_EQ(input->GetValue(), "hello w\xC3\xB6rl");
    EXPECT_EQ(input->GetAttribute<std::string>("value", ""), "hello w\xC3\xB6rl");
    key(Input::KI_LEFT);
    key(Input::KI_LEFT);
    key(Input::KI_LEFT); // steps over the two-byte character
    EXPECT_EQ(input->GetCaretIndex(), 7);
    key(Input::KI_HOME);
    key(Input::KI_RIGHT, Input::KM_SHIFT);
    key(Input::KI_RIGHT, Input::KM_SHIFT);
    key(Input::KI_C, Input::KM_CTRL);
    key(Input::KI_END);
    key(Input::KI_V, Input::KM_CTRL);
    EXPECT_EQ(input->GetValue(), "hello w\xC3\xB6rlhe");
    EXPECT_EQ(values.back(), "hello w\xC3\xB6rlhe");
    EXPECT_EQ(values.size(), 5u);

    input->SetAttribute("type", std::string("password"));
    EXPECT_EQ(input->GetDisplayText(), "************");
    GetSystemInterface()->SetClipboardText("unchanged");
    key(Input::KI_A, Input::KM_CTRL);
    key(Input::KI_C, Input::KM_CTRL);
    std::string clip;
    GetSystemInterface()->GetClipboardText(clip);
    EXPECT_EQ(clip, "unchanged");
    // Caret moves that would leave the text are not the input's: they go on to the document.
    Recorder& doc = recorder("doc");
    document->AddEventListener("keydown", &doc);
    log.clear();
    key(Input::KI_LEFT); // collapses the selection to its start
    key(Input::KI_UP);   // already at the start
    EXPECT_EQ(log, std::vector<std::string>{"doc:keydown:bubble"});
    log.clear();
    key(Input::KI_DOWN); // to the end
    key(Input::KI_DOWN); // off the end
    EXPECT_EQ(log, std::vector<std::string>{"doc:keydown:bubble"});
}

TEST_F(RmlEventsTest, TextInputKeepsItsKeysFromListenersAbove) {
    // A page listening for its menu keys, with a text field inside it.
    Element* page = add(document, "div", "page");
    auto* input = static_cast<ElementFormControlInput*>(add(page, "input"));
    input->SetAttribute("value", std::string("abc"));
    Recorder& rp = recorder("page");
    Recorder& ri = recorder("input");
    page->AddEventListener("keydown", &rp);
    page->AddEventListener("click", &rp);
    input->AddEventListener("change", &ri);
    std::vector<bool> linebreaks;
    ri.on_event = [&](Event& e) { linebreaks.push_back(e.GetParameter<bool>("linebreak", false)); };
    context->Update();
    ASSERT_TRUE(input->Focus());
    EXPECT_EQ(input->GetCaretIndex(), 3) << "focus puts the caret after the text";
    key(Input::KI_LEFT);
    for (Input::KeyIdentifier k :
         {Input::KI_F, Input::KI_RETURN, Input::KI_ESCAPE, Input::KI_BACK, Input::KI_UP, Input::KI_NUMPADENTER}) {
        key(k);
        EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](auto& l) { return l.rfind("page:", 0) == 0; }))
            << "key " << int(k) << " reached the page";
    }
    // Return commits with a change marked as a line break, and clicks nothing.
    EXPECT_EQ(linebreaks, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(input->GetValue(), "ac");
    EXPECT_EQ(input->GetCaretIndex(), 0);
    log.clear();
    key(Input::KI_TAB);
    EXPECT_EQ(log, std::vector<std::string>{"page:keydown:bubble"});
}

TEST_F(RmlEventsTest, TextInputCarriesItsTypeAsAClassAndPlacesTheCaretByThePointer) {
    set_sheet(R"(
        body { margin: 0; font-family: DejaVu Sans; font-size: 16px; }
        input { display: block; width: 200px; height: 30px; }
        input.text { width: 150px; }
        input.password { width: 120px; }
    )");
    auto* input = static_cast<ElementFormControlInput*>(add(document, "input"));
    context->Update();
    EXPECT_TRUE(input->IsClassSet("text"));
    EXPECT_FLOAT_EQ(input->GetBox().GetSize().x, 150.f);
    input->SetAttribute("type", std::string("password"));
    context->Update();
    EXPECT_FALSE(input->IsClassSet("text"));
    EXPECT_TRUE(input->IsClassSet("password"));
    EXPECT_FLOAT_EQ(input->GetBox().GetSize().x, 120.f);

    // A press just right of each character boundary puts the caret at that boundary.
    input->SetAttribute("type", std::string("text"));
    input->SetValue("WiW\xC3\xB6i");
    context->Update();
    const int boundaries[] = {0, 1, 2, 3, 5, 6};
    // Advances of DejaVu Sans at 16px, rounded to 1/64: W 15.83, i 4.45, \xC3\xB6 9.78.
    const float xs[] = {0, 15.83f, 20.28f, 36.11f, 45.89f, 50.34f};
    Vector2f content = input->GetAbsoluteOffset(BoxArea::Content);
    for (int i = 0; i < 6; ++i) {
        click(content.x + xs[i] + 1, content.y + 5);
        EXPECT_EQ(input->GetCaretIndex(), boundaries[i]) << "boundary " << i;
    }
}

TEST_F(RmlEventsTest, SelectOpensChoosesAndReportsValues) {
    auto* select = static_cast<ElementFormControlSelect*>(add(document, "select"));
    for (const char* v : {"a", "b", "c"}) {
        Element* o = add(select, "option");
        o->SetAttribute("value", std::string(v));
        o->SetInnerRML(std::string("Option ") + v);
    }
    EXPECT_EQ(select->GetNumChildren(), 0) << "options live in the internal list box";
    EXPECT_EQ(select->GetNumOptions(), 3);
    Element* value = nullptr;
    Element* box = nullptr;
    for (int i = 0; i < select->GetNumChildren(true); ++i) {
        if (select->GetChild(i)->GetTagName() == "selectvalue") value = select->GetChild(i);
        if (select->GetChild(i)->GetTagName() == "selectbox") box = select->GetChild(i);
    }
    ASSERT_TRUE(value && box);
    select->SetValue("b");
    EXPECT_EQ(select->GetSelection(), 1);
    EXPECT_EQ(value->GetInnerRML(), "Option b");
    EXPECT_TRUE(select->GetOption(1)->IsPseudoClassSet("checked"));

    std::vector<std::string> changes;
    Recorder& r = recorder("select");
    r.on_event = [&](Event& e) { changes.push_back(e.GetParameter<std::string>("value", "?")); };
    select->AddEventListener("change", &r);
    context->Update();
    click(20, 15);
    EXPECT_TRUE(select->IsSelectBoxVisible());
    EXPECT_TRUE(value->IsClassSet("checked"));
    context->Update();
    // The list opens below the select: option c is the third 20px row.
    Element* c = select->GetOption(2);
    Vector2f pos = c->GetAbsoluteOffset();
    EXPECT_FLOAT_EQ(pos.y, 30 + 40.f);
    click(pos.x + 5, pos.y + 5);
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_FALSE(value->IsClassSet("checked"));
    EXPECT_EQ(changes, std::vector<std::string>{"c"});
    EXPECT_EQ(select->GetAttribute<std::string>("value", ""), "c");
}

namespace {
class CursorRecorder : public SystemInterface {
public:
    void SetMouseCursor(const String& name) override { cursors.push_back(name); }
    std::vector<String> cursors;
};
} // namespace

TEST_F(RmlEventsTest, PointerShapeAndDisabledState) {
    CursorRecorder system;
    SetSystemInterface(&system);
    Element* button = add(document, "div", "", "button");
    button->SetProperty("cursor", "pointer");
    set_sheet("body { margin: 0; } div { display: block; } .button { width: 100px; height: 40px; } .button:disabled { "
              "width: 50px; }");
    context->Update();
    move(10, 10);
    move(300, 300);
    EXPECT_EQ(system.cursors, (std::vector<String>{"pointer", ""}));
    button->SetAttribute("disabled", true);
    EXPECT_TRUE(button->IsPseudoClassSet("disabled"));
    EXPECT_EQ(button->GetComputedValues().width.value, 50.f);
    button->RemoveAttribute("disabled");
    EXPECT_EQ(button->GetComputedValues().width.value, 100.f);
    SetSystemInterface(nullptr);
}

TEST_F(RmlEventsTest, ScrollbarShowsRangeAndDrags) {
    set_sheet(R"(
        body { margin: 0; } div { display: block; }
        .view { width: 200px; height: 100px; overflow-y: auto; }
        scrollbarvertical { width: 10px; }
        scrollbarvertical sliderbar { width: 10px; }
    )");
    Element* view = add(document, "div", "", "view");
    Element* fits = add(document, "div", "", "view");
    add(fits, "div")->SetProperty("height", "50px");
    for (int i = 0; i < 8; ++i) add(view, "div")->SetProperty("height", "50px");
    context->Update();
    auto bar_of = [](Element* e) -> Element* {
        for (int i = e->GetNumChildren(); i < e->GetNumChildren(true); ++i)
            if (e->GetChild(i)->GetTagName() == "scrollbarvertical") return e->GetChild(i);
        return nullptr;
    };
    Element* bar = bar_of(view);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar_of(fits) && bar_of(fits)->GetState().in_layout) << "content that fits needs no bar";
    Element* slider = nullptr;
    for (int i = 0; i < bar->GetNumChildren(true); ++i)
        if (bar->GetChild(i)->GetTagName() == "sliderbar") slider = bar->GetChild(i);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(view->GetScrollHeight(), 400.f) << "the bar adds nothing to the range";
    EXPECT_EQ(bar->GetAbsoluteLeft(), 190.f);
    EXPECT_EQ(slider->GetBox().GetSize(BoxArea::Border).y, 25.f); // 100 * 100 / 400
    view->SetScrollTop(150);
    EXPECT_EQ(slider->GetAbsoluteTop(), 37.5f); // 75 * 150 / 300
    EXPECT_EQ(bar->GetAbsoluteTop(), 0.f) << "the bar stays while the content scrolls";
    // Dragging the slider by 25px moves a third of its 75px travel: 100px of content.
    move(195, 40);
    ASSERT_EQ(context->GetHoverElement(), slider);
    context->ProcessMouseButtonDown(0, 0);
    move(195, 65);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(view->GetScrollTop(), 250.f);
    // A press on the track above the slider pages up.
    move(195, 5);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(view->GetScrollTop(), 150.f);
}

TEST_F(RmlEventsTest, HorizontalScrollbarAlongTheBottom) {
    set_sheet(R"(
        body { margin: 0; } div { display: block; }
        .strip { width: 100px; height: 60px; overflow-x: auto; overflow-y: hidden; }
        scrollbarhorizontal { height: 8px; }
    )");
    Element* strip = add(document, "div", "", "strip");
    add(strip, "div")->SetProperty("width", "400px");
    context->Update();
    Element* bar = nullptr;
    for (int i = strip->GetNumChildren(); i < strip->GetNumChildren(true); ++i)
        if (strip->GetChild(i)->GetTagName() == "scrollbarhorizontal") bar = strip->GetChild(i);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetAbsoluteTop(), 52.f);
    EXPECT_EQ(bar->GetBox().GetSize().x, 100.f);
    move(5, 56);
    context->ProcessMouseButtonDown(0, 0);
    move(30, 56); // a third of the 75px travel
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(strip->GetScrollLeft(), 100.f);
    EXPECT_EQ(bar->GetAbsoluteLeft(), 0.f);
}

namespace {

// A select of three options over a positioned panel, and a button after both.
class RmlSelectTest : public RmlEventsTest {
protected:
    void SetUp() override {
        RmlEventsTest::SetUp();
        select = static_cast<ElementFormControlSelect*>(add(document, "select"));
        for (const char* v : {"a", "b", "c"}) {
            Element* o = add(select, "option");
            o->SetAttribute("value", std::string(v));
            o->SetInnerRML(std::string("<span id=\"label-") + v + "\">Option " + v + "</span>");
        }
        panel = add(document, "div", "panel");
        panel->SetProperty("position", "relative");
        panel->SetProperty("height", "100px");
        button = add(document, "div", "after", "button");
        for (int i = 0; i < select->GetNumChildren(true); ++i)
            if (select->GetChild(i)->GetTagName() == "selectvalue") value = select->GetChild(i);
        Recorder& r = recorder("select");
        r.on_event = [&](Event& e) { changes.push_back(e.GetParameter<std::string>("value", "?")); };
        select->AddEventListener("change", &r);
        context->Update();
    }
    // What the select shows, as text.
    std::string shown() {
        context->Update();
        std::string out;
        collect_text(value, out);
        return out;
    }
    static void collect_text(Element* e, std::string& out) {
        if (auto* t = dynamic_cast<ElementText*>(e)) out += t->GetText();
        for (int i = 0; i < e->GetNumChildren(true); ++i) collect_text(e->GetChild(i), out);
    }
    std::string option_text(int i) {
        std::string out;
        collect_text(select->GetOption(i), out);
        return out;
    }

    ElementFormControlSelect* select = nullptr;
    Element* panel = nullptr;
    Element* button = nullptr;
    Element* value = nullptr;
    std::vector<std::string> changes;
};

} // namespace

TEST_F(RmlSelectTest, AChoiceByClickOverAPositionedSiblingKeepsTheFocus) {
    click(20, 15);
    ASSERT_TRUE(select->IsSelectBoxVisible());
    EXPECT_TRUE(value->IsPseudoClassSet("checked"));
    context->Update();
    // Option b's row lies over the positioned panel; the open list is hit first.
    Vector2f b = select->GetOption(1)->GetAbsoluteOffset();
    ASSERT_GE(b.y, panel->GetAbsoluteOffset().y);
    click(b.x + 5, b.y + 5);
    EXPECT_EQ(changes, std::vector<std::string>{"b"});
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_FALSE(value->IsPseudoClassSet("checked"));
    EXPECT_EQ(context->GetFocusElement(), select);
    EXPECT_EQ(shown(), option_text(1));
    // The copy claims none of the option's ids.
    EXPECT_EQ(document->GetElementById("label-b"), select->GetOption(1)->GetChild(0));
}

// As RmlUi lays out and runs a select: the open list lies below the select's border box,
// as wide as it, with the options stacked inside its edges; a click on an option chooses
// it and stops there (the select hears it only in the capture phase, its value element not
// at all), a click on the value element opens the list and goes on to the document, and
// Enter clicks the select itself.
TEST_F(RmlSelectTest, OptionBoxesAndTheClicksOfAChoiceByMouseAndByKeys) {
    set_sheet(R"(
        body { margin: 0; font-family: DejaVu Sans; font-size: 16px; }
        div { display: block; }
        .button { width: 100px; height: 40px; tab-index: auto; }
        select { display: block; width: 150px; height: 30px; border-width: 3px; padding: 2px; }
        selectbox { border-width: 1px; padding: 4px; margin-top: 2px; }
        option { height: 20px; }
    )");
    context->Update();
    Recorder& capture = recorder("select");
    Recorder& bubble = recorder("select");
    Recorder& shown = recorder("value");
    Recorder& doc = recorder("doc");
    select->AddEventListener("click", &capture, true);
    select->AddEventListener("click", &bubble);
    value->AddEventListener("click", &shown);
    document->AddEventListener("click", &doc);

    click(20, 15); // nothing chosen yet: the value element is empty, the select is hit
    EXPECT_EQ(log, (std::vector<std::string>{"select:click:target", "select:click:target", "doc:click:bubble"}));
    ASSERT_TRUE(select->IsSelectBoxVisible());
    context->Update();
    // The select's border box is 160 by 40; the list starts 2 below it, 160 wide, and its
    // options sit inside its border and padding (5), 150 wide.
    for (int i = 0; i < 3; ++i) {
        Element* option = select->GetOption(i);
        Vector2f at = option->GetAbsoluteOffset(BoxArea::Border);
        EXPECT_FLOAT_EQ(at.x, 5) << i;
        EXPECT_FLOAT_EQ(at.y, 40 + 2 + 5 + 20.f * float(i)) << i;
        EXPECT_FLOAT_EQ(option->GetBox().GetSize(BoxArea::Border).x, 150) << i;
    }

    log.clear();
    Vector2f b = select->GetOption(1)->GetAbsoluteOffset();
    click(b.x + 5, b.y + 5);
    EXPECT_EQ(log, (std::vector<std::string>{"select:click:capture", "select:change:target"}));
    EXPECT_EQ(changes, std::vector<std::string>{"b"});
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_EQ(context->GetFocusElement(), select);

    // By keys: Enter clicks the select (its target), Down steps, Enter clicks again.
    log.clear();
    key(Input::KI_RETURN);
    EXPECT_EQ(log, (std::vector<std::string>{"select:click:target", "select:click:target", "doc:click:bubble"}));
    EXPECT_TRUE(select->IsSelectBoxVisible());
    key(Input::KI_DOWN);
    log.clear();
    key(Input::KI_RETURN);
    EXPECT_EQ(log, (std::vector<std::string>{"select:click:target", "select:click:target", "doc:click:bubble"}));
    // Now that c is shown, a click on its copy in the value element goes on through both.
    context->Update();
    log.clear();
    Vector2f v = value->GetAbsoluteOffset();
    click(v.x + 2, v.y + 2);
    EXPECT_EQ(log, (std::vector<std::string>{"select:click:capture", "value:click:bubble", "select:click:bubble",
                                             "doc:click:bubble"}));
    EXPECT_TRUE(select->IsSelectBoxVisible());
    key(Input::KI_RETURN);
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_EQ(changes, (std::vector<std::string>{"b", "c"}));
}

TEST_F(RmlSelectTest, KeysStepOpenAndLeaveEscapeAlone) {
    ASSERT_TRUE(select->Focus());
    Recorder& doc = recorder("doc");
    document->AddEventListener("keydown", &doc);
    key(Input::KI_DOWN); // closed: chooses at once
    EXPECT_EQ(select->GetSelection(), 0);
    key(Input::KI_DOWN);
    EXPECT_EQ(changes, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_EQ(shown(), option_text(1));
    key(Input::KI_RETURN);
    EXPECT_TRUE(select->IsSelectBoxVisible());
    key(Input::KI_UP);
    EXPECT_EQ(shown(), option_text(0));
    log.clear();
    key(Input::KI_ESCAPE);
    EXPECT_EQ(log, std::vector<std::string>{"doc:keydown:bubble"}) << "Escape goes on";
    EXPECT_TRUE(select->IsSelectBoxVisible());
    EXPECT_EQ(select->GetValue(), "a");
    key(Input::KI_RETURN);
    EXPECT_FALSE(select->IsSelectBoxVisible());
    // Blur closes the list and keeps the value.
    key(Input::KI_RETURN);
    ASSERT_TRUE(button->Focus());
    EXPECT_FALSE(select->IsSelectBoxVisible());
    EXPECT_EQ(select->GetValue(), "a");
}

TEST_F(RmlSelectTest, TheShownValueFollowsTheOptionsText) {
    select->SetSelection(2);
    EXPECT_EQ(shown(), "Option c");
    select->GetOption(2)->SetInnerRML("Renamed");
    EXPECT_EQ(shown(), "Renamed");
    // An option marked selected after it was added gives the initial value.
    auto* late = static_cast<ElementFormControlSelect*>(add(document, "select"));
    for (const char* v : {"x", "y"}) {
        Element* o = add(late, "option");
        o->SetAttribute("value", std::string(v));
        o->SetInnerRML(v);
    }
    late->GetOption(1)->SetAttribute("selected", std::string(""));
    context->Update();
    EXPECT_EQ(late->GetValue(), "y");
    EXPECT_TRUE(late->GetOption(1)->IsPseudoClassSet("checked"));
}

TEST_F(RmlSelectTest, AClosedListIsSkippedByNavigation) {
    // Navigation asks each element whether it is visible, without looking at its ancestors.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(select->GetOption(i)->IsVisible()) << "option " << i;
    select->ShowSelectBox();
    EXPECT_TRUE(select->GetOption(1)->IsVisible());
    select->HideSelectBox();
    ASSERT_TRUE(select->Focus());
    key(Input::KI_TAB);
    EXPECT_EQ(context->GetFocusElement(), button);
    // A press where the closed list would be lands on the panel below it.
    Vector2f b = select->GetOption(1)->GetAbsoluteOffset();
    click(b.x + 5, b.y + 5);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(context->GetHoverElement(), panel);
}

TEST_F(RmlEventsTest, ScrollingFiresScroll) {
    Element* view = add(document, "div");
    view->SetProperty("height", "100px");
    view->SetProperty("overflow-y", "auto");
    for (int i = 0; i < 10; ++i) add(view, "div")->SetProperty("height", "50px");
    Recorder& r = recorder("view");
    view->AddEventListener("scroll", &r);
    context->Update();
    view->SetScrollTop(30);
    EXPECT_EQ(log, std::vector<std::string>{"view:scroll:target"});
    view->SetScrollTop(30); // no move, no event
    EXPECT_EQ(log.size(), 1u);
    move(10, 10);
    context->ProcessMouseWheel(Vector2f(0, 1), 0);
    EXPECT_EQ(log.size(), 2u) << "one scroll per wheel step";
    context->ProcessMouseWheel(Vector2f(0, 100), 0);
    view->SetScrollTop(10000); // already at the end
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(RmlEventsTest, ShowFiresShowAndFocusesTheDocument) {
    ElementDocument* other = context->CreateDocument("body");
    other->SetStyleSheetContainer(document->GetStyleSheetContainer());
    Element* first = other->AppendChild(other->CreateElement("div"));
    first->SetClassNames("button");
    Recorder& r = recorder("other");
    other->AddEventListener("show", &r);
    other->AddEventListener("hide", &r);
    other->Show();
    EXPECT_EQ(log, std::vector<std::string>{"other:show:target"});
    EXPECT_EQ(context->GetFocusElement(), other) << "the document, not its first tabbable element";
    other->Hide();
    EXPECT_EQ(log.back(), "other:hide:target");
    // An element marked autofocus takes the focus instead.
    Element* second = other->AppendChild(other->CreateElement("div"));
    second->SetClassNames("button");
    second->SetAttribute("autofocus", std::string(""));
    context->Update();
    other->Show();
    EXPECT_EQ(context->GetFocusElement(), second);
}

TEST_F(RmlEventsTest, SmallApiPieces) {
    // The focus leaf: the focused element for anything on its chain, else the element itself.
    Element* row = add(document, "div");
    Element* field = add(row, "div", "", "button");
    Element* other = add(document, "div");
    context->Update();
    ASSERT_TRUE(field->Focus());
    EXPECT_EQ(document->GetFocusLeafNode(), field);
    EXPECT_EQ(row->GetFocusLeafNode(), field);
    EXPECT_EQ(other->GetFocusLeafNode(), other);
    // A keyword property from its enum value.
    other->SetProperty(PropertyId::Display, Property(Style::Display::None));
    context->Update();
    EXPECT_FALSE(other->IsVisible());
    EXPECT_EQ(Colourb(), Colourb(0, 0, 0, 255));
    // Document paths with backslashes.
    struct Case {
        const char* url;
        const char* source;
        const char* resolved;
    };
    const Case cases[] = {
        {"C:\\game\\ui\\menu.rml", "icons\\a.svg", "C:/game/ui/icons/a.svg"},
        {"ui/menu.rml", "..\\b.png", "ui/../b.png"},
        {"ui\\menu.rml", "D:\\x.png", "D:/x.png"},
        {"ui/pages", "c.svg", "ui/pages/c.svg"},
    };
    for (const Case& c : cases) {
        document->SetSourceURL(c.url);
        EXPECT_EQ(document->ResolvePath(c.source), c.resolved) << c.url << " + " << c.source;
    }
}
