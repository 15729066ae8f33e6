/*
 * Describes the Japanese and English versions of the game to the runtime. make_game_table pairs
 * each ROM digest with its own names and id and gives both versions the same entry function, and
 * register_games hands the entries over one by one.
 */
#include "kvn/game_table.h"

#include "kvn/build_config.h"
#include "kvn/generated_sections.h"
#include "kvn/spanish_voices.h"
#include "tarnix/game_registry.h"

namespace kvn {

RomDigests build_rom_digests() { return {build_config::rom_digest_jp, build_config::rom_digest_en}; }

std::array<tarnix::GameDefinition, 2> make_game_table(const RomDigests& digests, tarnix::GuestFunction* entry) {
    auto entry_for = [&](std::uint64_t digest, const char* name, const char* display, const char* id) {
        tarnix::GameDefinition game;
        game.rom_hash = digest;
        game.internal_name = name;
        game.display_name = display;
        game.game_id = id;
        game.mod_game_id = mod_game_id;
        game.save_type = tarnix::SaveType::Eeprom4Kbit;
        // An address from 0x80000000 up turns negative here: 0x80000400 would become -2147482624.
        game.entrypoint_address = static_cast<std::int32_t>(game_entry_address);
        game.entrypoint = entry;
        game.on_init_callback = dub::apply_spanish_voices;
        return game;
    };
    return {entry_for(digests.jp, internal_name_jp, "Korvane (Japan)", game_id_jp),
            entry_for(digests.en, internal_name_en, "Korvane (English translation)", game_id_en)};
}

// Takes the first function of the first code section, so the entry must come first in the
// generated table. Gives nullptr when there are no sections or the first is empty.
tarnix::GuestFunction* translated_entry_function() {
    tarnix::overlays::SectionTableRecord table = generated::section_table();
    if (table.num_code_sections == 0 || table.code_sections[0].num_funcs == 0) {
        return nullptr;
    }
    return table.code_sections[0].funcs[0].func;
}

void register_games(const std::array<tarnix::GameDefinition, 2>& table) {
    for (const tarnix::GameDefinition& game : table) {
        tarnix::register_game(game);
    }
}

} // namespace kvn
