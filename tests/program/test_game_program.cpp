// The program with the test game (tests/test_game) linked in place of the
// translated code: main's start-up unchanged, the game table made from the
// digest of the test game's synthetic ROM. The renderer knows microcode by
// hashes of its bytes in RDRAM; the test game's synthetic microcode is added
// to the built-in database as an F3DEX2 build before anything starts.
// With $KVN_FIXTURE_PROBE naming a folder, the tests' probe follows the
// commands written there (fixture_probe.h).

#include "fixture_probe.h"
#include "test_game_rom.h"

#include "interpreter/gbi.h"
#include "kvn/game_table.h"
#include "kvn/generated_sections.h"
#include "kvn/program.h"

#include <cstdlib>

namespace {

const Prismo::GBIDescriptor test_microcode{"F3DEX2 test game 1.0", Prismo::GBIFamily::F3DEX2, {0, 0, 0, 0}, 0};

void add_test_microcode(const std::vector<std::uint8_t>& rom) {
    Prismo::MicrocodeDatabase& database = Prismo::MicrocodeDatabase::builtin();
    database.text.push_back({test_game::ucode_text_size,
                             test_game::rdram_hash(rom, test_game::ucode_text_rom, test_game::ucode_text_size),
                             {&test_microcode}});
    database.data.push_back({test_game::ucode_data_size,
                             test_game::rdram_hash(rom, test_game::ucode_data_rom, test_game::ucode_data_size),
                             {&test_microcode}});
}

} // namespace

int main(int argc, char** argv) {
    if (const char* probe = std::getenv("KVN_FIXTURE_PROBE"); probe && !fixture_probe::is_box_process(argc, argv))
        fixture_probe::start(probe);
    const std::vector<std::uint8_t> rom = test_game::rom();
    add_test_microcode(rom);

    kvn::program::ProgramGames games;
    games.games = kvn::make_game_table({xxh3(rom), 0}, kvn::translated_entry_function());
    // The voice bank's patches are the real game's; the test game has none.
    for (tarnix::GameDefinition& game : games.games) game.on_init_callback = nullptr;
    games.sections = kvn::generated::section_table();
    games.section_numbers = kvn::generated::section_numbers();
    return kvn::program::run(argc, argv, games);
}
