// Prompts opened from a second thread while the present thread draws.

#include "test_support/ui_fixture.h"

#include <tarnixui/prompts.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace tarnixui;

class PromptThreadsTest : public tarnixui_test::UiTest {};

TEST_F(PromptThreadsTest, OpeningFromAnotherThreadWhileDrawing) {
    std::atomic<bool> stop{false};
    std::atomic<int> actions{0};
    std::thread opener([&] {
        for (int i = 0; i < 40; ++i) {
            switch (i % 4) {
            case 0: open_info_prompt("Info", "Text " + std::to_string(i), "OK", [&] { ++actions; }); break;
            case 1: open_choice_prompt("Choose", "One", "Yes", "No", [] {}, [&] { ++actions; }); break;
            case 2: open_notification("Note", "Wait"); break;
            default: close_prompt(); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
    });
    int frames = 0;
    // A present waits for the display between frames; so does this one, or it
    // would take the UI mutex back before the other thread gets a turn.
    while (!stop) {
        present_frame(width, height);
        ++frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    opener.join();
    close_prompt();
    present_frame(width, height);
    EXPECT_GT(frames, 0);
    // Each info prompt is replaced by a choice (its action runs), each choice
    // by a notification (its cancel runs): 20 in all.
    EXPECT_EQ(actions.load(), 20);
}

} // namespace
