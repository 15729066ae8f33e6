// Messages that wait for the prompt: queued notices and the damaged settings
// files' reports.
#include "ui_fixture.h"

#include <tarnixui/notices.h>
#include <tarnixui/prompts.h>

#include <tarnix/damaged_files.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tarnixui;

class NoticeTest : public tarnixui_test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        tarnix::take_damaged_file_reports();
    }
    void TearDown() override {
        close_prompt();
        frame();
        UiTest::TearDown();
    }
    void frame() { present_frame(width, height); }
    bool prompt_shown() { return is_context_shown(get_prompt_context_id()); }
    std::string text_of(Element* label) {
        frame();
        return label->get_rml_element()->GetInnerRML();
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

} // namespace
