// The controls page is made, updated and destroyed on the UI thread while
// player assignment asks the page that exists to rebuild from the main
// thread, and closes the assign-players modal from there while the UI thread
// draws it. Run under ThreadSanitizer: the page pointer is reached only under
// its lock and the request count is atomic, so no access races and no request
// reaches a page that is gone.

#include "controls_fixture.h"

#include <tarnixui/menus/controls_page.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace tarnixui;

class ControlsPageThreadsTest : public menus_test::ControlsUiTest {};

TEST_F(ControlsPageThreadsTest, RebuildRequestsWhilePagesComeAndGo) {
    ContextId ctx = create_context();
    std::atomic<bool> done{false};
    std::atomic<int> reached{0};
    // The event pump's side: player assignment closing its modal asks the
    // page to rebuild, through input mapping's UI seam.
    std::thread pump([&] {
        while (!done.load()) {
            ui.refresh_controls_page();
            if (has_active_controls_page()) reached.fetch_add(1);
            std::this_thread::yield();
        }
    });
    int rebuilt = 0;
    for (int round = 0; round < 2; ++round) {
        ctx.open();
        auto* page = ctx.create_element<ConfigPageControls>(ctx.get_root_element());
        const ResourceId first_row = page->get_rows().front()->get_resource_id();
        for (int pass = 0; pass < 2; ++pass) ctx.process_updates();
        // A rebuild replaced the rows when any request arrived in between.
        if (page->get_rows().front()->get_resource_id() != first_row) ++rebuilt;
        ctx.destroy_element(page);
        EXPECT_FALSE(has_active_controls_page());
        ctx.close();
    }
    done.store(true);
    pump.join();
    EXPECT_GT(reached.load(), 0);
    EXPECT_FALSE(queue_controls_page_render()); // no page left to reach
    RecordProperty("rebuilt_pages", rebuilt);
}

// Player assignment closes the assign-players modal from the event pump
// while the UI thread opens and draws it.
TEST_F(ControlsPageThreadsTest, ModalClosedFromThePumpWhileTheUiDrawsIt) {
    tarnixinput::set_single_player_mode(false);
    init_assign_players_modal();
    std::atomic<bool> done{false};
    std::thread pump([&] {
        while (!done.load()) {
            close_assign_players_modal();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        open_assign_players_modal();
        draw();
    }
    done.store(true);
    pump.join();
    close_assign_players_modal();
    EXPECT_FALSE(get_assign_players_modal()->is_shown());
    EXPECT_FALSE(is_context_shown(get_assign_players_modal_context_id()));
    tarnixinput::set_single_player_mode(true);
}

// Requests are counted, not lost: n requests before an update give one
// rebuild, and one more later gives another.
TEST_F(ControlsPageThreadsTest, RequestsBeforeOneUpdateGiveOneRebuild) {
    ContextId ctx = create_context();
    ctx.open();
    auto* page = ctx.create_element<ConfigPageControls>(ctx.get_root_element());
    ctx.process_updates();
    const ResourceId rows_before = page->get_rows().front()->get_resource_id();
    std::thread other([] {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(queue_controls_page_render());
    });
    other.join();
    ctx.process_updates();
    const ResourceId rows_after = page->get_rows().front()->get_resource_id();
    EXPECT_FALSE(rows_after == rows_before);
    ctx.process_updates(); // nothing new asked: the same rows stay
    EXPECT_EQ(page->get_rows().front()->get_resource_id(), rows_after);
    ctx.destroy_element(page);
    ctx.close();
}

} // namespace
