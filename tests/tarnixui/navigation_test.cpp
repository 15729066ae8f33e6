// Keyboard and controller navigation through queued SDL events, a frame drawn
// after each.

#include "test_support/ui_fixture.h"
#include "core/seams.h"

#include <tarnixui/document.h>
#include <tarnixui/services.h>

#include <tarnix/runtime_state.h>

#include <Rml/Debugger.h>
#include <Rml/ElementDocument.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tarnixui;

// A focusable box of a fixed size that counts its clicks.
struct TestButton : Element {
    // The fixed size and the 2 px margin let a test work out the distances between buttons, which
    // the searches by geometry depend on. Without enable_focus the box could not be a target.
    TestButton(ResourceId id, Element* parent, float w = 100, float h = 40)
        : Element(id, parent, event_bit(EventType::Click), "button", false) {
        set_width(w, Unit::Px);
        set_height(h, Unit::Px);
        set_margin(2, Unit::Px);
        enable_focus();
    }
    void process_event(const Event& e) override {
        if (e.type == EventType::Click) ++clicks;
    }
    int clicks = 0;
};

// Nanoseconds. Time stands still unless a test moves it, so nothing timed can happen by accident
// on a slow machine.
std::int64_t fake_now = 0;
std::int64_t fake_clock() { return fake_now; }

class NavigationTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        set_ui_clock(fake_clock);
        fake_now = 0;
        // Services and the game state are shared by the whole process, so both are reset here and
        // again in TearDown, whatever the previous test left.
        register_services({});
        tarnix::game_state_value().store(tarnix::game_state::none);
        ctx = create_context();
        ctx.open();
        root = ctx.get_root_element();
    }
    void TearDown() override {
        // A test that stops before show() leaves its context open. Closing it here lets the next
        // SetUp open its own, and the failure names the cause.
        if (!try_close_current_context().is_null()) ADD_FAILURE() << "left open";
        set_ui_clock(nullptr);
        register_services({});
        tarnix::game_state_value().store(tarnix::game_state::none);
        UiTest::TearDown();
    }

    // Closes the building context, shows it and draws a first frame.
    void show() {
        // Creating elements needs the open context, so a test builds its whole tree before it
        // calls show().
        ctx.close();
        show_context(ctx);
        present_frame(width, height);
    }

    // The extra arguments follow the id and parent in the constructor. With none, a TestButton
    // keeps its default size of 100 by 40.
    template <typename T = TestButton, typename... A>
    T* add(Element* parent, A... args) {
        return ctx.create_element<T>(parent, args...);
    }
    Element* container(Element* parent, NavigationType type, bool row = false) {
        Element* c = ctx.create_element<Element>(parent, 0u, "div", false);
        if (row) {
            c->set_display(5);
            c->set_flex_direction(0);
        }
        // The navigation type does not lay out the children; row does that. A horizontal container
        // therefore needs both to match what is on screen.
        c->set_as_navigation_container(type);
        return c;
    }

    // Sends only the key press. Queued events take effect when a frame is drawn, so the frame here
    // lets a test check the focus right after the call.
    void key(SDL_Keycode sym, SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        queue_event(e);
        present_frame(width, height);
    }
    void down() { key(SDLK_DOWN, SDL_SCANCODE_DOWN); }
    void up() { key(SDLK_UP, SDL_SCANCODE_UP); }
    void left() { key(SDLK_LEFT, SDL_SCANCODE_LEFT); }
    void right() { key(SDLK_RIGHT, SDL_SCANCODE_RIGHT); }

    Rml::Element* focused() { return get_rml_context()->GetFocusElement(); }
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks after it
    // still run.
    void focus(Element* e) {
        ASSERT_TRUE(e->focus());
        present_frame(width, height);
    }

    ContextId ctx;
    Document* root = nullptr;
};

TEST_F(NavigationTest, VerticalContainerMovesStopsAtTheEndAndWrapsWhenAsked) {
    Element* list = container(root, NavigationType::Vertical);
    TestButton* a = add(list);
    TestButton* b = add(list);
    TestButton* c = add(list);
    show();
    focus(b);
    down();
    EXPECT_EQ(focused(), c->get_rml_element());
    down(); // the document takes the key; the focus stays
    EXPECT_EQ(focused(), c->get_rml_element());
    up();
    // Two steps, c to b and then b to a.
    up();
    EXPECT_EQ(focused(), a->get_rml_element());
    // Wrapping is switched on after the list was shown and counts from the next key: up now goes
    // from a, the first, to c, the last.
    list->set_nav_wrapping(true);
    up();
    EXPECT_EQ(focused(), c->get_rml_element());
    down();
    EXPECT_EQ(focused(), a->get_rml_element());
    EXPECT_EQ(ctx.get_last_focused_element(), a) << "the update pass recorded the move";
}

TEST_F(NavigationTest, ClimbsIntoTheSiblingContainerNearestOrPrimary) {
    // The nearest box is the one with the smallest gap between any facing
    // edges: l2 and r2 are 10 px apart vertically, every other pair more.
    Element* columns = container(root, NavigationType::Horizontal, true);
    Element* left_column = container(columns, NavigationType::Vertical);
    Element* right_column = container(columns, NavigationType::Vertical);
    TestButton* l0 = add(left_column, 60.0f, 40.0f);
    TestButton* l1 = add(left_column, 60.0f, 40.0f);
    TestButton* l2 = add(left_column);
    TestButton* r0 = add(right_column);
    TestButton* r1 = add(right_column);
    TestButton* r2 = add(right_column);
    for (TestButton* r : {r0, r1, r2}) r->set_margin(12, Unit::Px);
    // set_margin covers all four sides, so the wider left margins have to be set after it. They
    // hold r0 and r1 50 px off the column's left edge, against 12 px for r2.
    r0->set_margin_left(50, Unit::Px);
    r1->set_margin_left(50, Unit::Px);
    (void)l0;
    (void)r0;
    show();
    focus(l2);
    right();
    EXPECT_EQ(focused(), r2->get_rml_element()) << "the nearest box in the next column";
    // By geometry r2 is nearer, so landing on r1 can only come from this flag. The focus first
    // goes back left because the flag matters when a move enters the column from outside.
    r1->set_as_primary_focus(true);
    left();
    EXPECT_EQ(focused(), l2->get_rml_element());
    right();
    EXPECT_EQ(focused(), r1->get_rml_element()) << "the primary focus wins over geometry";
    (void)l1;
}

TEST_F(NavigationTest, VerticalGridKeepsTheColumnOrTakesTheRowsLast) {
    Element* grid = container(root, NavigationType::VerticalGrid);
    Element* row1 = container(grid, NavigationType::HorizontalGrid, true);
    Element* row2 = container(grid, NavigationType::HorizontalGrid, true);
    Element* row3 = container(grid, NavigationType::HorizontalGrid, true);
    TestButton* r1[4];
    for (auto& b : r1) b = add(row1);
    TestButton* r2[4];
    for (auto& b : r2) b = add(row2);
    // Only indexes 0 and 1 exist in this row, so a move down from column 2 has no direct match.
    TestButton* r3[2];
    for (auto& b : r3) b = add(row3);
    show();
    focus(r1[2]);
    down();
    EXPECT_EQ(focused(), r2[2]->get_rml_element());
    down();
    EXPECT_EQ(focused(), r3[1]->get_rml_element()) << "a shorter row gives its last";
    // The column comes from where the focus is now and is not remembered: from r3[1] the move goes
    // to r2[1], not back to r2[2] where it came from.
    up();
    EXPECT_EQ(focused(), r2[1]->get_rml_element());
    right();
    EXPECT_EQ(focused(), r2[2]->get_rml_element());
}

TEST_F(NavigationTest, AutoContainerChoosesByGeometry) {
    Element* area = container(root, NavigationType::Auto);
    area->set_position(1);
    area->set_width(800, Unit::Px);
    area->set_height(400, Unit::Px);
    // Every box gets the same size and margin, so the differences between the given x and y are
    // the real distances.
    auto place = [&](float x, float y) {
        TestButton* b = add(area, 60.0f, 40.0f);
        b->set_position(0);
        b->set_left(x, Unit::Px);
        b->set_top(y, Unit::Px);
        return b;
    };
    // Spans x 100 to 160 and y 100 to 140. To the right, the two boxes at x 200 are both 40 px
    // away and the one at 400 is 240 px away, so the vertical offset, 10 px against 200 px, has to
    // settle it.
    TestButton* origin = place(100, 100);
    TestButton* near_far_down = place(200, 300); // left edge 40 from origin's right, far below
    TestButton* near_level = place(200, 110);    // same distance, vertically closer
    TestButton* farther = place(400, 100);
    TestButton* above = place(100, 10);
    (void)near_far_down;
    (void)farther;
    show();
    focus(origin);
    right();
    EXPECT_EQ(focused(), near_level->get_rml_element());
    // Back to the origin so that up is measured from it: the box above ends at y 50, 50 px over
    // the origin's top edge.
    focus(origin);
    up();
    EXPECT_EQ(focused(), above->get_rml_element());
}

TEST_F(NavigationTest, DisabledSubtreeIsSkipped) {
    Element* list = container(root, NavigationType::Vertical);
    TestButton* a = add(list);
    Element* group = container(list, NavigationType::Vertical);
    add(group);
    add(group);
    TestButton* c = add(list);
    // Only the group is disabled, not the two buttons in it; the search has to pass over them
    // because of their parent.
    group->set_enabled(false);
    show();
    focus(a);
    down();
    EXPECT_EQ(focused(), c->get_rml_element());
}

// The origin's container dropped out of the lists (its own flag off): the key
// is left alone instead of failing the search.
TEST_F(NavigationTest, OriginMissingFromItsContainerLeavesFocusAlone) {
    // There is another button inside the inner container and one after it, so staying on a means
    // that the search gave up, not that it had nowhere to go.
    Element* list = container(root, NavigationType::Vertical);
    Element* inner = container(list, NavigationType::Vertical);
    TestButton* a = add(inner);
    add(inner);
    add(list);
    // Without the engine's own directional moves, to see what the search does.
    for (std::uint32_t d = 0; d < 4; ++d) a->set_nav_none(NavDirection(d));
    show();
    focus(a);
    inner->set_enabled(false); // a itself stays enabled and focused
    down();
    EXPECT_EQ(focused(), a->get_rml_element());
}

TEST_F(NavigationTest, GridNeighbourWithoutEntriesLeavesFocusAlone) {
    Element* grid = container(root, NavigationType::VerticalGrid);
    Element* row1 = container(grid, NavigationType::HorizontalGrid, true);
    Element* row2 = container(grid, NavigationType::HorizontalGrid, true);
    TestButton* a = add(row1);
    add(row1);
    // A row whose only entry is a box reached by the tab-order fallback keeps
    // the row in the list; one with nothing navigable is dropped, so down
    // from row 1 climbs out.
    (void)row2;
    show();
    focus(a);
    // Nothing lies below row 1 once the empty row is dropped, and the climb ends at the top
    // without a target.
    down();
    EXPECT_EQ(focused(), a->get_rml_element());
}

struct ConfigProbe {
    int opened = 0;
};
// The callback captures nothing and reaches its counter through this global, so the test resets it
// before use.
ConfigProbe config_probe;

TEST_F(NavigationTest, EscapeAndF1OpenTheConfigMenuOnlyWhileAGameRuns) {
    add(root);
    show();
    config_probe = {};
    UiServices s;
    s.open_config = [] { ++config_probe.opened; };
    register_services(s);
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    key(SDLK_F1, SDL_SCANCODE_F1);
    EXPECT_EQ(config_probe.opened, 0) << "the launcher has no config toggle";
    // The same two keys are sent again, with only the game state changed, so the state alone makes
    // the difference.
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    key(SDLK_F1, SDL_SCANCODE_F1);
    // An ordinary key as a control: the count of 2 must come from Escape and F1 alone.
    key(SDLK_a, SDL_SCANCODE_A);
    EXPECT_EQ(config_probe.opened, 2);
}

TEST_F(NavigationTest, F8TogglesTheDebuggerOnlyInDeveloperMode) {
    add(root);
    show();
    // No get_debug_mode is registered at this point, which counts as developer mode being off.
    key(SDLK_F8, SDL_SCANCODE_F8);
    EXPECT_FALSE(Rml::Debugger::IsVisible());
    UiServices s;
    s.get_debug_mode = [] { return true; };
    register_services(s);
    key(SDLK_F8, SDL_SCANCODE_F8);
    EXPECT_TRUE(Rml::Debugger::IsVisible());
    // The second press hides the debugger again, so it is not left visible when the test ends.
    key(SDLK_F8, SDL_SCANCODE_F8);
    EXPECT_FALSE(Rml::Debugger::IsVisible());
}

// Keys typed into a text field stay there: no navigation, no menu actions but
// the toggle.
struct ActionProbe : Element {
    // Placed as the parent of the focused element, it records the actions and moves that come up
    // to it from the child.
    ActionProbe(ResourceId id, Element* parent)
        : Element(id, parent, event_bit(EventType::MenuAction) | event_bit(EventType::Navigate), "div", false) {}
    void process_event(const Event& e) override {
        if (e.type == EventType::MenuAction) actions.push_back(e.get<EventMenuAction>().action);
        if (e.type == EventType::Navigate) ++navigates;
    }
    std::vector<MenuAction> actions;
    int navigates = 0;
};

TEST_F(NavigationTest, TypingInAFieldKeepsShortcutsAwayButEscape) {
    ActionProbe* probe = add<ActionProbe>(root);
    Element* field = ctx.create_element<Element>(probe, 0u, "input", false);
    field->set_attribute("type", "text");
    field->set_width(200, Unit::Px);
    field->enable_focus();
    Element* plain = add(probe);
    show();
    focus(field);
    // With the field focused, f and Return reach the probe as nothing at all; Escape alone
    // arrives, as Toggle.
    key(SDLK_f, SDL_SCANCODE_F);
    key(SDLK_RETURN, SDL_SCANCODE_RETURN);
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(probe->actions, std::vector<MenuAction>{MenuAction::Toggle});
    focus(plain);
    key(SDLK_f, SDL_SCANCODE_F);
    key(SDLK_RIGHT, SDL_SCANCODE_RIGHT);
    // The list is not cleared in between, so Toggle is still the first entry and the f pressed on
    // the plain button adds Apply.
    EXPECT_EQ(probe->actions, (std::vector<MenuAction>{MenuAction::Toggle, MenuAction::Apply}));
    // The one move is the Right key pressed on the plain button.
    EXPECT_EQ(probe->navigates, 1);
}

// A widget that acts on Navigate (a slider taking left and right) keeps the
// key from the document's search; one that ignores it lets the focus move.
struct Slider : Element {
    Slider(ResourceId id, Element* parent, bool consumes)
        : Element(id, parent, event_bit(EventType::Navigate), "div", false), consumes(consumes) {
        set_width(100, Unit::Px);
        set_height(40, Unit::Px);
        enable_focus();
        // Turns off the engine's own move in all four directions, so that a change of focus can
        // only come from the document's search.
        for (std::uint32_t d = 0; d < 4; ++d) set_nav_none(NavDirection(d));
    }
    void process_event(const Event& e) override {
        if (e.type != EventType::Navigate) return;
        // Counted before the consumes check, so a slider that lets the key pass still shows that
        // it was offered first.
        ++moves;
        if (consumes) consume_navigation();
    }
    bool consumes;
    int moves = 0;
};

TEST_F(NavigationTest, WidgetThatConsumesNavigateStopsTheKey) {
    Element* row = container(root, NavigationType::Horizontal, true);
    Slider* taking = ctx.create_element<Slider>(row, true);
    Slider* passing = ctx.create_element<Slider>(row, false);
    TestButton* last = add(row);
    show();
    focus(taking);
    right();
    EXPECT_EQ(taking->moves, 1);
    EXPECT_EQ(focused(), taking->get_rml_element());
    // The passing slider stands between the other two, so a move on to the right has to land on
    // the last button.
    focus(passing);
    right();
    EXPECT_EQ(passing->moves, 1);
    EXPECT_EQ(focused(), last->get_rml_element());
}

// The controller: a fake profile binds Accept to A, Back to B and the tab
// switches to the shoulders; the clock is the test's.
class ControllerTest : public NavigationTest {
protected:
    // The base SetUp registers empty services, so these must be registered after it. The base
    // TearDown clears them again.
    void SetUp() override {
        NavigationTest::SetUp();
        UiServices s;
        // Only player 0 with kind 0 has a profile, number 0; -1 stands for none.
        s.get_player_profile = [](std::int32_t player, std::int32_t kind) { return player == 0 && kind == 0 ? 0 : -1; };
        s.get_input_binding = [](std::int32_t profile, std::uint32_t input, std::uint32_t slot) {
            static const std::map<std::uint32_t, int> buttons{{19, SDL_CONTROLLER_BUTTON_A},
                                                              {20, SDL_CONTROLLER_BUTTON_B},
                                                              {22, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
                                                              {23, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}};
            auto it = buttons.find(input);
            // An input without a button here, another profile or any slot but the first gets a
            // default view, which binds nothing.
            if (profile != 0 || slot != 0 || it == buttons.end()) return InputBindingView{};
            return InputBindingView{3, it->second};
        };
        register_services(s);
    }
    // Takes a fraction of full deflection: 0.6 becomes 19660 of 32767. Unlike key(), this and
    // button() only queue the event, which takes effect with the next frame_at().
    void axis(int which, double value) {
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.axis = std::uint8_t(which);
        e.caxis.value = std::int16_t(value * 32767);
        queue_event(e);
    }
    void button(int b, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.button = std::uint8_t(b);
        queue_event(e);
    }
    void frame_at(std::int64_t ms) {
        // Milliseconds to the clock's nanoseconds, so 500 becomes 500,000,000. The time is set
        // before the frame because the frame reads the clock.
        fake_now = ms * 1'000'000;
        present_frame(width, height);
    }
};

TEST_F(ControllerTest, StickRepeatsAfter500MsThenEvery50Ms) {
    Element* list = container(root, NavigationType::Vertical);
    std::vector<TestButton*> items;
    // Twelve items leave room for the five expected steps, so the end of the list cannot hide a
    // step too many.
    for (int i = 0; i < 12; ++i) items.push_back(add(list, 100.0f, 20.0f));
    show();
    focus(items[0]);
    auto index = [&] {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i]->get_rml_element() == focused()) return int(i);
        // When the focus has left the list, -1 makes the comparison fail.
        return -1;
    };
    axis(SDL_CONTROLLER_AXIS_LEFTY, 0.6);
    // The push itself moves once, at time 0; the 500 ms wait for the first repeat starts here.
    frame_at(0);
    EXPECT_EQ(index(), 1);
    frame_at(499);
    EXPECT_EQ(index(), 1);
    frame_at(500);
    EXPECT_EQ(index(), 2);
    frame_at(549);
    EXPECT_EQ(index(), 2);
    frame_at(550);
    EXPECT_EQ(index(), 3);
    frame_at(800); // at most one repeat per frame
    EXPECT_EQ(index(), 4);
    axis(SDL_CONTROLLER_AXIS_LEFTY, 0.3); // between the thresholds: still held
    frame_at(850);
    EXPECT_EQ(index(), 5);
    axis(SDL_CONTROLLER_AXIS_LEFTY, 0.0);
    // The stick is back at rest. Both frames come long after a repeat would have been due, and
    // neither may add a step.
    frame_at(2000);
    frame_at(3000);
    EXPECT_EQ(index(), 5);
}

TEST_F(ControllerTest, AcceptClicksTheFocusedButtonOnce) {
    TestButton* a = add(root);
    TestButton* b = add(root);
    show();
    focus(b);
    button(SDL_CONTROLLER_BUTTON_A, true);
    frame_at(10);
    button(SDL_CONTROLLER_BUTTON_A, false);
    frame_at(20);
    // Almost two seconds after the release; a button still taken as held would have clicked again
    // by now.
    frame_at(2000);
    EXPECT_EQ(b->clicks, 1);
    EXPECT_EQ(a->clicks, 0);
}

TEST_F(ControllerTest, BackAndTabButtonsArriveAsMenuActions) {
    ActionProbe* probe = add<ActionProbe>(root);
    // Gives the focus a place inside the probe, so that the actions pass through it.
    TestButton* inside = add(probe);
    show();
    focus(inside);
    // Press and release each get a frame of their own, so every button starts from rest. Exactly
    // three actions in this order also show that the releases add none.
    for (int b : {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
        button(b, true);
        frame_at(10);
        button(b, false);
        frame_at(20);
    }
    EXPECT_EQ(probe->actions,
              (std::vector<MenuAction>{MenuAction::Back, MenuAction::TabLeft, MenuAction::TabRight}));
}

TEST_F(ControllerTest, MouseMotionSwitchesModeFrom100Pixels) {
    add(root);
    show();
    auto motion = [&](int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        queue_event(e);
        // One frame per motion, so each is judged alone and not merged with the next.
        present_frame(width, height);
    };
    key(SDLK_a, SDL_SCANCODE_A); // keyboard mode, not from a controller
    motion(99, 0);
    EXPECT_FALSE(is_mouse_active());
    motion(0, 100);
    EXPECT_TRUE(is_mouse_active());
    // An ordinary key ends mouse mode, which gives the Escape checks below their contrast.
    key(SDLK_a, SDL_SCANCODE_A);
    EXPECT_FALSE(is_mouse_active());
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    // A jump well past the threshold turns mouse mode on, so that the second Escape is pressed in
    // mouse mode and not in keyboard mode.
    motion(300, 300);
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(is_mouse_active()) << "Escape does not leave mouse mode";
}

} // namespace
