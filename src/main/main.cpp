// The program's entry: the game table and the translated code, handed to the
// program's start-up.

#include "kvn/game_table.h"
#include "kvn/generated_sections.h"
#include "kvn/program.h"

int main(int argc, char** argv) {
    kvn::program::ProgramGames games;
    games.games = kvn::make_game_table(kvn::build_rom_digests(), kvn::translated_entry_function());
    games.sections = kvn::generated::section_table();
    games.section_numbers = kvn::generated::section_numbers();
    return kvn::program::run(argc, argv, games);
}
