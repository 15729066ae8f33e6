#include <tarnixui/menus/rom_selection.h>

#include <tarnixui/file_dialog.h>
#include <tarnixui/ui_runtime.h>

namespace tarnixui {

std::optional<std::string> rom_selection_message(tarnix::RomValidationError result) {
    using E = tarnix::RomValidationError;
    switch (result) {
    case E::Good: return std::nullopt;
    case E::FailedToOpen: return "Failed to open ROM file.";
    case E::EmptyFile: return "This ROM file is empty.";
    case E::NotARom: return "This is not a valid ROM file.";
    case E::IncorrectRom: return "This ROM is not the correct game.";
    case E::NotYet: return "This game isn't supported yet.";
    // The code stands for any version the check refuses; the text names the
    // one version the check accepts, in the words players know.
    case E::IncorrectVersion:
        return "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version "
               "of the game.";
    case E::OtherError: return "An unknown error has occurred.";
    // Without a message the player would see nothing happen.
    case E::FailedToStore:
        return "The ROM is correct, but it could not be saved. Check that the program's folder can be written to.";
    }
    return std::nullopt;
}

void select_rom_file(const std::string& game_id, const std::function<void(bool)>& done) {
    open_file_dialog([&game_id, &done](bool success, const std::filesystem::path& path) {
        if (success) {
            const tarnix::RomValidationError result = tarnix::select_rom(path, game_id);
            if (result == tarnix::RomValidationError::Good) {
                done(true);
                return;
            }
            if (std::optional<std::string> message = rom_selection_message(result)) {
                show_error_message(message->c_str());
            }
        }
        done(false);
    });
}

} // namespace tarnixui
