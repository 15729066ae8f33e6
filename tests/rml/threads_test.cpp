// Registrations from one thread while another parses style sheets.
#include <Rml/Core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Rml;

namespace {
// Refuses every value; the test needs only its address to register.
class NoParser : public PropertyParser {
public:
    bool ParseValue(Property&, const String&, const ParameterMap&) const override { return false; }
};
} // namespace

TEST(RmlThreads, ParsersRegisterWhileSheetsParse) {
    Initialise();
    // Static because the registered pointer outlives this test body.
    static NoParser parser;
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        for (int i = 0; i < 2000; ++i) StyleSheetSpecification::RegisterParser("p" + std::to_string(i), &parser);
        done = true;
    });
    int parsed = 0;
    // Parsing goes on until the last registration, and for at least ten successful loads if the
    // registrar finishes first; a failed load adds 0.
    while (!done || parsed < 10) {
        StyleSheetContainer sheet;
        parsed += sheet.LoadStyleSheetContainer(
            "div { width: 10px; color: #fff; transform: translate(1px, 2px); opacity: 0.5; }", "t.rcss");
    }
    // Joined before the lookup, so p1999, the last name, is registered.
    registrar.join();
    EXPECT_GE(parsed, 10);
    EXPECT_EQ(StyleSheetSpecification::GetParser("p1999"), &parser);
}
