/*
 * Checks the store of image bytes queued by name: the newest bytes replace older ones, and they
 * stay until release_image forgets them.
 */
#include "test_support/ui_fixture.h"

#include <tarnixui/named_images.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tarnixui;

std::vector<char> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(NamedImagesTest, TheLastBytesQueuedWinAndReleaseForgetsThem) {
    queue_image_from_bytes("?thumb", bytes("first"));
    EXPECT_EQ(take_named_image("?thumb"), bytes("first"));
    queue_image_from_bytes("?thumb", bytes("second"));
    queue_image_from_bytes("?thumb", bytes("third"));
    EXPECT_EQ(take_named_image("?thumb"), bytes("third"));
    // The result tells whether a texture was released, not whether bytes were dropped; the next
    // take shows that they were.
    EXPECT_FALSE(release_image("?thumb")) << "no engine running, no texture to release";
    EXPECT_FALSE(take_named_image("?thumb"));
    EXPECT_FALSE(take_named_image("?never"));
}

TEST(NamedImagesTest, QueuedFromAnotherThreadWhileLoading) {
    std::thread producer([] {
        for (int i = 0; i < 200; ++i) queue_image_from_bytes("?live", bytes(std::to_string(i)));
    });
    // What is taken depends on timing, so these results are ignored.
    for (int i = 0; i < 200; ++i) take_named_image("?live");
    producer.join();
    // The loop may already have taken the last bytes, so this relies on a take leaving them in
    // place.
    EXPECT_EQ(take_named_image("?live"), bytes("199"));
    release_image("?live");
}

class NamedImagesUiTest : public tarnixui_test::UiTest {};

TEST_F(NamedImagesUiTest, ReleaseReachesTheEngineUnderTheUiMutex) {
    queue_image_from_bytes("?shown", bytes("png"));
    EXPECT_FALSE(release_image("?shown")) << "nothing loaded it yet";
    EXPECT_FALSE(take_named_image("?shown"));
}

} // namespace
