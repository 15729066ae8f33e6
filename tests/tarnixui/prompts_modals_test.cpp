/*
 * Drives the prompts, modals and tabbed modals through their public calls and checks what is
 * shown, what has focus and which callbacks ran. Prompts share one set of elements and one
 * context, so opening a second prompt replaces the first, and several tests are about which
 * callback that replacement runs. Changes to a modal's contents are made between its context's
 * open() and close(), and a presented frame then brings layout, focus and queued events up to date
 * before the checks. Callbacks mostly count calls in locals captured by reference, so a test can
 * tell one run from none or two.
 */
#include "test_support/ui_fixture.h"

#include <tarnixui/modals.h>
#include <tarnixui/prompts.h>

#include <Rml/ElementDocument.h>

#include <SDL.h>

#include <gtest/gtest.h>

namespace {

using namespace tarnixui;

class PromptTest : public tarnixui_test::UiTest {
protected:
    // The restart callback outlives a single prompt, so it is cleared here to keep the Restart
    // button from appearing in a later test.
    void TearDown() override {
        set_restart_callback(nullptr);
        UiTest::TearDown();
    }
    void frame() { present_frame(width, height); }
    bool displayed(Element* e) { return e->get_display() != 0; }
    // Presents a frame before reading, so the text is that of the updated element and not of the
    // state before the last change.
    std::string text_of(Element* label) {
        frame();
        return label->get_rml_element()->GetInnerRML();
    }
    Rml::Element* focused() { return get_rml_context()->GetFocusElement(); }
};

TEST_F(PromptTest, QuitPromptOffersRestartOnlyWithACallbackAndFocusesCancel) {
    // Fetched once and used for both openings: the second prompt changes the same elements and
    // doesn't create new ones.
    PromptElements p = get_prompt_elements();
    open_quit_game_prompt();
    frame();
    EXPECT_TRUE(is_context_shown(get_prompt_context_id()));
    EXPECT_FALSE(displayed(p.middle));
    EXPECT_EQ(text_of(p.first->get_label()), "Quit");
    EXPECT_EQ(text_of(p.last->get_label()), "Cancel");
    EXPECT_EQ(focused(), p.last->get_rml_element());
    close_prompt();
    // Set while no prompt is up, so the next opening is the one that has to show the middle
    // button.
    set_restart_callback([] {});
    open_quit_game_prompt();
    frame();
    EXPECT_TRUE(displayed(p.middle));
    EXPECT_EQ(text_of(p.middle->get_label()), "Restart");
    EXPECT_EQ(p.middle->get_style(), ButtonStyle::Warning);
    EXPECT_EQ(focused(), p.last->get_rml_element());
    // Buttons in row order: Quit, Restart, Cancel.
    Rml::Element* row = p.button_row->get_rml_element();
    EXPECT_EQ(row->GetChild(0), p.first->get_rml_element());
    EXPECT_EQ(row->GetChild(1), p.middle->get_rml_element());
    EXPECT_EQ(row->GetChild(2), p.last->get_rml_element());
    close_prompt();
}

// A confirm action that asks a follow-up question: the new prompt stays up,
// and its cancel runs when it is dismissed (staged files get cleaned up).
TEST_F(PromptTest, PromptOpenedFromAnActionStaysShownAndKeepsItsCancel) {
    int first_cancel = 0, second_cancel = 0;
    open_choice_prompt("Install?", "Two mods", "Install", "Cancel",
                       [&] {
                           open_choice_prompt("Overwrite?", "One exists", "Overwrite", "Cancel", [] {},
                                              [&] { ++second_cancel; });
                       },
                       [&] { ++first_cancel; });
    frame();
    // The follow-up opens inside this call, while the first prompt is still being answered. Hiding
    // the prompt after the action has run would take the new one down too.
    on_prompt_confirm();
    frame();
    EXPECT_TRUE(is_context_shown(get_prompt_context_id()));
    EXPECT_EQ(text_of(get_prompt_elements().header), "Overwrite?");
    EXPECT_EQ(first_cancel, 0) << "the answered prompt is not cancelled by its follow-up";
    on_prompt_cancel();
    EXPECT_EQ(second_cancel, 1);
    EXPECT_FALSE(is_context_shown(get_prompt_context_id()));
}

TEST_F(PromptTest, ReplacingAnInfoPromptRunsItsActionOnce) {
    int info = 0;
    open_info_prompt("Done", "Installed", "OK", [&] { ++info; });
    // Replacing the info prompt counts as answering it, so its action runs here. The two closes
    // below must leave the count at 1, which shows the stored action was dropped after its first
    // run.
    open_choice_prompt("Next?", "", "Yes", "No", [] {}, [] {});
    EXPECT_EQ(info, 1);
    close_prompt();
    open_notification("Working", "Please wait");
    close_prompt();
    EXPECT_EQ(info, 1);
    EXPECT_FALSE(is_context_shown(get_prompt_context_id()));
}

TEST_F(PromptTest, ShowingTwiceIsIdempotentAndHidingUnshownIsHarmless) {
    ContextId ctx = create_context();
    show_context(ctx);
    show_context(ctx);
    hide_context(ctx);
    EXPECT_FALSE(is_context_shown(ctx)) << "one entry, gone with one hide";
    hide_context(ctx);
    EXPECT_FALSE(is_context_shown(ctx));
}

class ModalTest : public PromptTest {
protected:
    // The event is only queued at first; the frame that follows handles it, so callers can check
    // the result as soon as this returns.
    void key(SDL_Keycode sym, SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scancode;
        queue_event(e);
        frame();
    }
};

TEST_F(ModalTest, EscapeClosesTheModalAndRunsItsOnClose) {
    Modal* modal = Modal::create(ModalType::Default);
    int closed = 0;
    modal->context.open();
    modal->set_on_close_callback([&] { ++closed; });
    Button* inside = modal->context.create_element<Button>(modal->body, "Inside", ButtonStyle::Primary, 48);
    modal->open();
    // Ends the building of the contents only. The modal stays shown until the Escape key below
    // closes it.
    modal->context.close();
    frame();
    ASSERT_TRUE(inside->focus());
    key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(is_context_shown(modal->context));
    EXPECT_FALSE(modal->is_open());
}

// State shared with the tab callbacks, which hold references to it: built records the index of
// each page as it is built, and allow_leave is the answer given when a tab is about to be left, so
// a test can change it midway.
struct TabbedFixture {
    TabbedModal* modal;
    std::vector<int> built;
    bool allow_leave = true;
};

TEST_F(ModalTest, VetoKeepsThePageAndHidingTheActiveTabMovesRightAndWraps) {
    TabbedFixture f{TabbedModal::create(ModalType::Default), {}, true};
    ContextId ctx = f.modal->context;
    ctx.open();
    for (int i = 0; i < 3; ++i)
        f.modal->add_tab("Tab " + std::to_string(i), "t" + std::to_string(i),
                         [&f, i](ContextId c, Element* body) {
                             f.built.push_back(i);
                             c.create_element<Label>(body, "Page", LabelStyle::Normal);
                         },
                         [&f](TabCloseContext) { return f.allow_leave; });
    f.modal->open();
    ctx.close();
    frame();
    // Pages are built when their tab becomes active, so opening builds page 0 and leaves 1 and 2
    // unbuilt.
    EXPECT_EQ(f.built, std::vector<int>{0});
    f.allow_leave = false;
    ctx.open();
    f.modal->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::TabRight}});
    ctx.close();
    frame();
    EXPECT_EQ(f.modal->get_active_tab(), 0);
    EXPECT_EQ(f.modal->get_tab_set()->get_active(), 0) << "the tab row is put back";
    EXPECT_EQ(f.built, std::vector<int>{0}) << "the page stays";
    ctx.open();
    // Closing the modal asks the active tab as well, so the same veto makes close() return false
    // and leaves the context shown.
    EXPECT_FALSE(f.modal->close());
    ctx.close();
    EXPECT_TRUE(is_context_shown(ctx));
    f.allow_leave = true;
    ctx.open();
    f.modal->set_active_tab(2);
    // Hiding the active tab 2 starts a search to the right: past the end it wraps to 0. Hiding 0
    // next gives 1, the last one visible, and hiding 1 leaves -1.
    f.modal->set_tab_visible("t2", false);
    EXPECT_EQ(f.modal->get_active_tab(), 0) << "right of the last tab wraps to the first";
    f.modal->set_tab_visible("t0", false);
    EXPECT_EQ(f.modal->get_active_tab(), 1);
    // Previous Tab with one visible tab keeps it.
    f.modal->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::TabLeft}});
    EXPECT_EQ(f.modal->get_active_tab(), 1);
    f.modal->set_tab_visible("t1", false);
    EXPECT_EQ(f.modal->get_active_tab(), -1);
    ctx.close();
    frame();
    EXPECT_TRUE(f.modal->body->get_children().empty()) << "no visible tab, no page";
}

// The search never spins: no visible tab, or a start of -1, ends after one pass.
TEST_F(ModalTest, FindVisibleTabEndsWithoutAVisibleTabOrAnActiveOne) {
    TabbedModal* modal = TabbedModal::create(ModalType::Default);
    modal->context.open();
    for (int i = 0; i < 3; ++i) modal->add_tab("T", "t" + std::to_string(i), [](ContextId, Element*) {});
    TabSet* set = modal->get_tab_set();
    // From -1 a step right lands on 0, while a step left has to start at the last tab, giving 2
    // and not an index below zero. From 0 a step left wraps to 2 as well.
    EXPECT_EQ(set->find_visible_tab(-1, 1), 0);
    EXPECT_EQ(set->find_visible_tab(-1, -1), 2);
    EXPECT_EQ(set->find_visible_tab(0, -1), 2);
    for (int i = 0; i < 3; ++i) set->set_tab_visible(i, false);
    EXPECT_EQ(set->find_visible_tab(-1, 1), -1);
    // The start tab is itself hidden, so a full pass that comes back to it must report -1 and not
    // the start index.
    EXPECT_EQ(set->find_visible_tab(1, 1), -1);
    EXPECT_EQ(set->find_visible_tab(-1, -1), -1);
    // With no tab to move to, both actions must leave the active index at -1 and not use it to
    // look up a tab.
    modal->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::TabRight}});
    modal->handle_event(Event{EventType::MenuAction, EventMenuAction{MenuAction::TabLeft}});
    EXPECT_EQ(set->get_active(), -1);
    modal->context.close();
}

} // namespace
