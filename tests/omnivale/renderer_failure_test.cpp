// A renderer that fails to start: the message that the player sees, then the
// error that ends the Game Start Thread. Each case runs in a child process,
// since the event threads start only once per process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fake_renderer.h"
#include "omnivale/events.h"
#include "omnivale/renderer.h"
#include "test_rdram.h"

namespace {

using omnivale::renderer::GraphicsApi;
using omnivale::renderer::SetupResult;

// The factory's parameters have no place for a setup result, so start_with leaves it here for
// make_failing_context to read.
SetupResult failure = SetupResult::Success;

std::unique_ptr<omnivale::renderer::RendererContext> make_failing_context(std::uint8_t*, omnivale::WindowHandle, bool) {
    return std::make_unique<ovtest::FakeRendererContext>(failure, GraphicsApi::Vulkan);
}

// Invalid, yet reporting success.
class InvalidContext final : public omnivale::renderer::RendererContext {
public:
    // The expected message names Vulkan, so the context has to report it as its chosen API.
    InvalidContext() { chosen_graphics_api_ = GraphicsApi::Vulkan; }
    bool is_valid() override { return false; }
    bool apply_config(const omnivale::renderer::GraphicsConfig&, const omnivale::renderer::GraphicsConfig&) override {
        return false;
    }
    void process_display_list(const omnivale::OSTask&) override {}
    void present_placeholder(std::uint32_t) override {}
    void present_screen() override {}
    void shut_down() override {}
};

std::unique_ptr<omnivale::renderer::RendererContext> make_invalid_context(std::uint8_t*, omnivale::WindowHandle, bool) {
    return std::make_unique<InvalidContext>();
}
std::unique_ptr<omnivale::renderer::RendererContext> make_no_context(std::uint8_t*, omnivale::WindowHandle, bool) {
    return nullptr;
}

// Runs only as the body of a death test, since it never returns. The exit code tells the outcome:
// 2 when init_events threw a runtime_error, whose text goes to stderr behind "thrown: ", and 0
// when it came back normally.
void start_with(SetupResult result,
                decltype(omnivale::renderer::Callbacks::create_render_context) factory = make_failing_context) {
    failure = result;
    omnivale::renderer::set_callbacks({factory, nullptr});
    try {
        omnivale::init_events(ovtest::rdram(), {});
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "thrown: %s\n", e.what());
        std::fflush(stderr);
        // Leaves without running static destructors or exit handlers, which could otherwise meet
        // threads that are still running. Buffered output may be lost this way, hence the flush
        // before it.
        std::_Exit(2);
    }
    std::_Exit(0);
}

TEST(OmnivaleRendererFailureDeathTest, EachSetupResultHasItsMessage) {
    // In this style each death test starts the test program anew and runs this test up to its own
    // statement, so the child inherits no threads from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* prefix = "An error has been encountered on startup: ";
    // The expected texts are regular expressions: the dots of the messages are escaped, while "\n"
    // is a real line break.
    const char* hint = "\nPlease make sure your GPU drivers and your OS are up to date\\.";
    struct Case {
        SetupResult result;
        std::string message;
    };
    for (const Case& c :
         {Case{SetupResult::DynamicLibrariesNotFound,
               "Failed to load dynamic libraries\\. Make sure the DLLs are next to the tarnix executable\\."},
          Case{SetupResult::InvalidGraphicsApi,
               "Vulkan is not supported on this platform\\. Please select a different graphics API\\."},
          Case{SetupResult::GraphicsApiFailure, std::string("Unable to initialize Vulkan\\.") + hint},
          Case{SetupResult::GraphicsDeviceNotFound,
               std::string("Unable to find compatible graphics device\\.") + hint}}) {
        // The pattern may match anywhere in the child's stderr, but it fixes the order: prefix,
        // message, hint if there is one, then on the next line the error caught in start_with.
        EXPECT_EXIT(start_with(c.result), testing::ExitedWithCode(2),
                    std::string(prefix) + c.message + "\nthrown: Failed to initialize the renderer");
    }
    // A result without a message: only the error.
    EXPECT_EXIT(start_with(static_cast<SetupResult>(9)), testing::ExitedWithCode(2),
                "^thrown: Failed to initialize the renderer\n$");
    // A context that is invalid but claims success, and no context at all,
    // are the graphics API failing to start.
    const std::string api_failure =
        std::string(prefix) + "Unable to initialize Vulkan\\." + hint + "\nthrown: Failed to initialize the renderer";
    EXPECT_EXIT(start_with(SetupResult::Success, make_invalid_context), testing::ExitedWithCode(2), api_failure);
    // Without a context there is no chosen API to ask for, so the Vulkan in the expected message
    // has to come from the configuration. It is set inside the death test's statement and so
    // changes only the child.
    omnivale::renderer::GraphicsConfig vulkan;
    vulkan.api_option = static_cast<std::int32_t>(GraphicsApi::Vulkan);
    EXPECT_EXIT(
        {
            omnivale::renderer::set_graphics_config(vulkan);
            start_with(SetupResult::Success, make_no_context);
        },
        testing::ExitedWithCode(2), api_failure);
}

} // namespace
