// Messages that wait for the prompt: queued notices, the damaged settings
// files' reports, and error boxes that cannot open or that must not stop the
// thread that draws.
#include "test_support/signal_stack_check.h"
#include "test_support/ui_fixture.h"

#include <tarnixui/notices.h>
#include <tarnixui/prompts.h>

#include <tarnix/damaged_files.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace tarnixui;
using namespace std::chrono_literals;

class NoticeTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tarnix::take_damaged_file_reports();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        set_error_box_presenter(nullptr);
        set_drawing_wait(nullptr);
        close_prompt();
        frame();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        UiTest::TearDown();
    }
    void frame() { present_frame(width, height); }
    bool prompt_shown() { return is_context_shown(get_prompt_context_id()); }
    std::string text_of(Element* label) {
        frame();
        return label->get_rml_element()->GetInnerRML();
    }
    // Frames until the prompt shows, within a limit (a box's thread hands its text over).
    bool frames_until_prompt() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!prompt_shown() && std::chrono::steady_clock::now() < end) {
            frame();
            std::this_thread::sleep_for(5ms);
        }
        return prompt_shown();
    }
};

TEST_F(NoticeTest, NoticesFromAnotherThreadShowOneAtATimeAndWaitForAShownPrompt) {
    open_info_prompt("Busy", "Another prompt", "OK", nullptr);
    int closed = 0;
    std::thread([&] {
        queue_notice("First", "one", [&] { ++closed; });
        queue_notice("Second", "two");
    }).join();
    frame();
    PromptElements p = get_prompt_elements();
    EXPECT_EQ(text_of(p.header), "Busy") << "a shown prompt is never replaced by a notice";
    on_prompt_cancel();
    frame();
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(text_of(p.header), "First");
    EXPECT_EQ(text_of(p.content), "one");
    EXPECT_EQ(text_of(p.last->get_label()), "OK");
    on_prompt_cancel();
    EXPECT_EQ(closed, 1);
    frame();
    EXPECT_EQ(text_of(p.header), "Second");
    on_prompt_cancel();
    frame();
    EXPECT_FALSE(prompt_shown());
}

TEST_F(NoticeTest, DamagedFileReportsBecomeOnePromptNamingEachFileAndItsCopy) {
    tarnix::report_damaged_file({"/s/general.json", "/s/general.json.damaged", true});
    tarnix::report_damaged_file({"/s/controls.json", "/s/controls.json.damaged", false});
    frame();
    ASSERT_TRUE(prompt_shown());
    PromptElements p = get_prompt_elements();
    EXPECT_EQ(text_of(p.header), "Some settings could not be read");
    EXPECT_EQ(text_of(p.content),
              "Could not read /s/general.json. It was kept as /s/general.json.damaged. Its backup was used "
              "instead.<br/><br/>Could not read /s/controls.json. It was kept as /s/controls.json.damaged. The "
              "defaults are used instead.");
    on_prompt_cancel();
    frame();
    EXPECT_FALSE(prompt_shown()) << "told once";
}

// The box that cannot open (as on an X server without core fonts): its text
// comes up in the prompt, and the caller, the drawing thread here, was not
// held while the box was tried.
TEST_F(NoticeTest, AnErrorBoxThatCannotOpenShowsItsTextInThePrompt) {
    static std::promise<void> release;
    release = {};
    std::shared_future<void> released = release.get_future().share();
    static std::shared_future<void> gate;
    gate = released;
    static std::atomic<bool> signal_stack;
    signal_stack = false;
    set_error_box_presenter([](const char*, const char*) {
        signal_stack = has_program_signal_stack();
        gate.wait();
        return -1;
    });
    frame();
    show_error_message("This is not a valid ROM file.");
    frame(); // returned while the box is still being tried
    EXPECT_FALSE(prompt_shown());
    release.set_value();
    ASSERT_TRUE(frames_until_prompt());
    PromptElements p = get_prompt_elements();
    EXPECT_EQ(text_of(p.content), "This is not a valid ROM file.");
    EXPECT_TRUE(signal_stack) << "the box's thread has its own signal stack";
}

// Drawing paused for more than a second (as while a game starts) and taken up
// again just after the report: the prompt still stands in for the box.
TEST_F(NoticeTest, ABoxThatCannotOpenWaitsAMomentForTheUiToDrawAgain) {
    set_error_box_presenter([](const char*, const char*) { return -1; });
    frame();
    std::this_thread::sleep_for(1200ms);
    show_error_message("Error opening stored ROM! Please restart this program.");
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(frames_until_prompt());
    EXPECT_EQ(text_of(get_prompt_elements().content), "Error opening stored ROM! Please restart this program.");
}

// A caller that ends the program next waits until the player has closed the
// box, or the prompt that stands in for it.
TEST_F(NoticeTest, AWaitingErrorReturnsOnceItsPromptIsClosed) {
    set_error_box_presenter([](const char*, const char*) { return -1; });
    frame();
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        show_error_message_and_wait("Fatal error in the game.");
        returned = true;
    });
    ASSERT_TRUE(frames_until_prompt());
    PromptElements p = get_prompt_elements();
    EXPECT_EQ(text_of(p.content), "Fatal error in the game.");
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    on_prompt_cancel();
    caller.join();
    EXPECT_TRUE(returned);
}

// Raised on the thread that draws the UI (which no prompt can help, since it
// waits), the box still runs on a thread of its own, as every box.
TEST_F(NoticeTest, AnErrorBoxThatOpensShowsNoPrompt) {
    static std::atomic<int> boxes;
    static std::thread::id box_thread;
    static bool signal_stack;
    boxes = 0;
    set_error_box_presenter([](const char*, const char*) {
        box_thread = std::this_thread::get_id();
        signal_stack = has_program_signal_stack();
        ++boxes;
        return 0;
    });
    frame(); // this thread draws the UI
    show_error_message_and_wait("Shown in the box.");
    EXPECT_EQ(boxes, 1);
    EXPECT_NE(box_thread, std::this_thread::get_id());
    EXPECT_TRUE(signal_stack);
    for (int i = 0; i < 5; i++) frame();
    EXPECT_FALSE(prompt_shown());
}

// On the thread that draws the UI, inside its frame (the UI mutex held, twice
// here), a waiting error lets go of the mutex while its box is open, the frames
// drawn meanwhile through the renderer's drawing wait, and holds it again as
// before once the box is closed.
TEST_F(NoticeTest, OnTheDrawingThreadTheBoxIsWaitedForWithFramesDrawnAndTheMutexLetGo) {
    static std::promise<void> close_box;
    close_box = {};
    static std::shared_future<void> closed;
    closed = close_box.get_future().share();
    set_error_box_presenter([](const char*, const char*) {
        closed.wait();
        return 0;
    });
    static int frames, taken_meanwhile, frame_width, frame_height;
    frames = taken_meanwhile = 0;
    frame_width = width;
    frame_height = height;
    set_drawing_wait([](const std::function<bool()>& waiting) {
        // Another thread takes the UI mutex meanwhile, as the event loop does.
        std::thread([] {
            if (ui_mutex().try_lock()) {
                ++taken_meanwhile;
                ui_mutex().unlock();
            }
        }).join();
        while (waiting()) {
            present_frame(frame_width, frame_height);
            if (++frames == 3) close_box.set_value();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    });
    frame();
    const auto taken_elsewhere = [] {
        bool taken = false;
        std::thread([&] {
            taken = ui_mutex().try_lock();
            if (taken) ui_mutex().unlock();
        }).join();
        return taken;
    };
    {
        std::lock_guard lock(ui_mutex());
        {
            std::lock_guard again(ui_mutex());
            show_error_message_and_wait("Fatal error - in the frame.");
        }
        EXPECT_FALSE(taken_elsewhere()) << "both holds taken again";
    }
    EXPECT_TRUE(taken_elsewhere());
    EXPECT_EQ(taken_meanwhile, 1) << "the UI mutex was held while the box was open";
    EXPECT_EQ(frames, 3);
    EXPECT_FALSE(prompt_shown());
}

} // namespace
