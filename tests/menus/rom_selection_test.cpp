// Choosing a ROM: every result of the runtime's check has its text (or none),
// and a pick through the file picker seam reports a refusal and completes once.

#include "core/seams.h"

#include <tarnixui/file_dialog.h>
#include <tarnixui/menus/rom_selection.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tarnix::RomValidationError;
using tarnixui::rom_selection_message;

// Checks the text given for the results of the ROM check, first by direct calls and then through a
// picker whose answer is fixed in advance. The fake is installed as the file picker backend,
// select_rom_file asks it for a path, and the test reads the message from captured stdout while a
// callback gathers the outcome. A fake told to fail adds no path to the list, so it stands for a
// pick that yields nothing.
class FakePicker final : public tarnixui::FilePickerBackend {
public:
    FakePicker(bool succeed, std::filesystem::path path) : succeed(succeed), path(std::move(path)) {}
    bool start(std::string&) override { return true; }
    bool pick(bool, std::list<std::filesystem::path>& chosen, std::string&) override {
        if (succeed) chosen.push_back(path);
        return succeed;
    }
    bool succeed;
    std::filesystem::path path;
};

TEST(RomSelection, EveryResultHasItsText) {
    struct Case {
        RomValidationError result;
        std::optional<std::string> text;
    };
    // The last row casts 9, which has no named row here, so a code outside the listed ones must
    // give nullopt, just as Good does.
    const std::vector<Case> cases = {
        {RomValidationError::Good, std::nullopt},
        {RomValidationError::FailedToOpen, "Failed to open ROM file."},
        {RomValidationError::NotARom, "This is not a valid ROM file."},
        {RomValidationError::IncorrectRom, "This ROM is not the correct game."},
        {RomValidationError::NotYet, "This game isn't supported yet."},
        {RomValidationError::IncorrectVersion, "This ROM is the correct game, but the wrong version.\nThis project "
                                               "requires the NTSC-U N64 version of the game."},
        {RomValidationError::OtherError, "An unknown error has occurred."},
        {RomValidationError::FailedToStore, "The ROM is correct, but it could not be saved. Check that the "
                                            "program's folder can be written to."},
        {RomValidationError::EmptyFile, "This ROM file is empty."},
        {static_cast<RomValidationError>(9), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rom_selection_message(c.result), c.text) << static_cast<int>(c.result);
    }
}

TEST(RomSelection, PickerResultGoesThroughTheCheckAndCompletesOnce) {
    struct Case {
        bool picked;
        std::string shown;
    };
    // The game id is not registered: the runtime answers with its code 6.
    for (const Case& c : {Case{true, "[ERROR] An unknown error has occurred.\n"}, Case{false, ""}}) {
        tarnixui::set_file_picker_backend(std::make_unique<FakePicker>(c.picked, "/nonexistent/rom.z64"));
        // Gathering the outcomes in a vector checks value and count together: a second completion
        // would give {false, false} and fail the comparison below.
        std::vector<bool> results;
        testing::internal::CaptureStdout();
        tarnixui::select_rom_file("no_such_game", [&](bool ok) { results.push_back(ok); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
        EXPECT_EQ(results, std::vector<bool>{false});
    }
    // The backend outlives the loop, so the fake is taken out before other tests run.
    tarnixui::set_file_picker_backend(nullptr);
}

} // namespace
