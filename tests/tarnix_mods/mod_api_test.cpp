/*
 * Calls the mod API's exports the way guest code would, with arguments in registers and strings in
 * guest memory. The fixture writes one mod to a temporary folder, has the process-wide manager
 * scan it, registers the exports and sets up a heap in guest RAM. A test then places its strings
 * in RAM, calls an export by name and reads the result from the returned context. Tests cover
 * option conversion, heap use, bounds on guest pointers and dependency state.
 */
#include <bit>

#include "fixture/fixture_game.h"
#include "mod_manager_fixture.h"
#include "tarnix/mod_api.h"
#include "mods/mod_heap.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace {

using namespace mod_test;
using nlohmann::json;
namespace mods = tarnix::mods;
using tarnix::RegisterContext;

// Scratch place for string arguments, below the heap at 0x81000000; each new string overwrites the
// last.
constexpr std::uint32_t text_at = 0x80300000u;

// Goes through write_u8 so the bytes are laid out as the guest sees them; the loop runs one past
// the last character to store the NUL.
void put_string(std::uint8_t* rdram, std::uint32_t address, const std::string& s) {
    for (std::size_t k = 0; k <= s.size(); k++) {
        tarnix::write_u8(rdram, tarnix::guest_address(address) + k,
                         k < s.size() ? static_cast<std::uint8_t>(s[k]) : 0);
    }
}

// Reads up to the first NUL with no limit of its own, so the address must hold a terminated
// string.
std::string get_string(std::uint8_t* rdram, tarnix::gpr address) {
    std::string s;
    for (std::uint8_t c; (c = tarnix::read_u8(rdram, address + s.size())) != 0;) {
        s.push_back(static_cast<char>(c));
    }
    return s;
}

// The process-wide manager: the exports reach it through the runtime's wrappers.
class ModApi : public testing::Test {
protected:
    // The mod's files must exist before the scan, and the game id is registered ahead of it. The
    // manager is shared by the process, so its mutex is held from here to the end of the setup.
    void SetUp() override {
        tarnix::set_config_path(app.path());
        tarnix::set_project_version({1, 0, 0, ""});
        const json schema = {
            {"options",
             {{{"id", "level"}, {"name", "L"}, {"type", "Enum"}, {"options", {"a", "b", "c"}}, {"default", "c"}},
              {{"id", "pos"}, {"name", "P"}, {"type", "Number"}, {"default", 2.75}},
              {{"id", "neg"}, {"name", "N"}, {"type", "Number"}, {"default", -2.75}},
              {{"id", "huge"}, {"name", "H"}, {"type", "Number"}, {"default", 1e12}},
              {{"id", "empty"}, {"name", "E"}, {"type", "String"}},
              {{"id", "sixteen"}, {"name", "S"}, {"type", "String"}, {"default", "0123456789abcdef"}},
              {{"id", "on"}, {"name", "O"}, {"type", "Bool"}, {"default", true}}}}};
        write_folder_mod(app / "mods" / "api",
                         {{"mod.json", manifest_bytes(manifest("api", "fixture",
                                                               {{"version", "3.4.5"}, {"config_schema", schema},
                                                                {"optional_dependencies", {"dep:1.2.0"}}}))}});
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().register_mod_game_id("fixture");
        mods::mod_manager().scan_mods_folder(app / "mods");
        mods::register_mod_api_exports();
        mods::init_mod_heap(rdram, 0x81000000u);
    }
    // Closing the mods keeps this test's state in the shared manager from reaching the next one.
    void TearDown() override { mods::close_mods(); }

    // Arguments go in r4 to r6, and callers read r2 or f0 from the returned context. Exports that
    // need to know their calling mod take an index as well; 0 stands for the fixture's only mod.
    // The name must be registered, as the lookup result is called unchecked.
    RegisterContext call(const char* name, tarnix::gpr a0 = 0, tarnix::gpr a1 = 0, tarnix::gpr a2 = 0) {
        RegisterContext ctx{};
        ctx.r4 = a0, ctx.r5 = a1, ctx.r6 = a2;
        if (auto* with_mod = tarnix::overlays::get_base_export_with_mod(name)) {
            with_mod(rdram, &ctx, 0);
        } else {
            tarnix::overlays::get_base_export(name)(rdram, &ctx);
        }
        return ctx;
    }

    RegisterContext config(const char* getter, const std::string& option) {
        put_string(rdram, text_at, option);
        return call(getter, tarnix::guest_address(text_at));
    }

    TempFolder app;
    std::uint8_t* rdram = fixture::rdram();
};

TEST_F(ModApi, OptionValuesConvert) {
    struct Case {
        const char* option;
        tarnix::gpr as_u32;
        double as_double;
    };
    // An enum converts to the index of its option, so "c" gives 2. Fractions are cut toward zero:
    // -2.75 becomes -2, or 0xFFFFFFFE sign-extended. 1e12 does not fit in 32 bits and gives
    // 0x80000000. Strings and unknown ids give 0.
    for (Case c : {Case{"level", 2, 2.0}, Case{"pos", 2, 2.75}, Case{"neg", tarnix::sign_extend(0xFFFFFFFEu), -2.75},
                   Case{"huge", tarnix::sign_extend(0x80000000u), 1e12}, Case{"on", 1, 1.0},
                   Case{"empty", 0, 0.0}, Case{"missing", 0, 0.0}}) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(config("tarnix_get_config_u32", c.option).r2, c.as_u32);
        EXPECT_EQ(config("tarnix_get_config_double", c.option).f0.d, c.as_double);
    }
}

TEST_F(ModApi, StringsComeInHeapBlocksWithRoomForTheirNul) {
    const std::uint32_t heap = mods::get_mod_heap_offset();
    const auto in_use = [&] { return mods::heap_statistics(rdram + heap).bytes_in_use; };
    // The option is a Bool, so the string getter returns a null pointer; the count of 32 below
    // shows that it allocated nothing either.
    EXPECT_EQ(config("tarnix_get_config_string", "on").r2, 0u);
    const tarnix::gpr empty = config("tarnix_get_config_string", "empty").r2;
    // An empty string still gets a block of its own, which sets it apart from the null result for
    // a wrong type.
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(get_string(rdram, empty), "");
    EXPECT_EQ(in_use(), 32u); // a 16-byte request and its header
    const tarnix::gpr sixteen = config("tarnix_get_config_string", "sixteen").r2;
    EXPECT_EQ(get_string(rdram, sixteen), "0123456789abcdef");
    // Sixteen characters and the NUL make 17 bytes, one too many for a 16-byte request; the larger
    // block counts as 64 with its overhead.
    EXPECT_EQ(in_use(), 32u + 64u); // 32 bytes asked for
    call("tarnix_free_config_string", empty);
    call("tarnix_free_config_string", sixteen);
    // Freeing null must do nothing; the count of zero that follows covers all three calls.
    call("tarnix_free_config_string", 0);
    EXPECT_EQ(in_use(), 0u);
    const tarnix::gpr path = call("tarnix_get_mod_file_path").r2;
    EXPECT_EQ(get_string(rdram, path), (app / "mods" / "api").string());
    EXPECT_EQ(get_string(rdram, call("tarnix_get_mod_folder_path").r2), (app / "mods").string());
}

TEST_F(ModApi, GuestStringsAreBoundedByRamAndLength) {
    // No NUL within 64 KiB: no option id at all.
    for (std::uint32_t k = 0; k < 70000; k++) {
        tarnix::write_u8(rdram, tarnix::guest_address(text_at) + k, 'x');
    }
    EXPECT_FALSE(mods::read_guest_string(rdram, tarnix::guest_address(text_at)).has_value());
    // The NUL after "level" ends the string although the x bytes of the long run still follow it.
    put_string(rdram, text_at, "level");
    EXPECT_EQ(mods::read_guest_string(rdram, tarnix::guest_address(text_at)), "level");
    // Outside RAM, and running off its end.
    EXPECT_FALSE(mods::read_guest_string(rdram, 0).has_value());
    EXPECT_FALSE(mods::read_guest_string(rdram, tarnix::guest_address(0xA0000000u)).has_value());
    // Fills the last 8 bytes of RAM, up to 0x9FFFFFFF, with no NUL, so the reader has to stop at
    // the end of memory.
    for (std::uint32_t k = 0; k < 8; k++) {
        tarnix::write_u8(rdram, tarnix::guest_address(0x9FFFFFF8u) + k, 'y');
    }
    EXPECT_FALSE(mods::read_guest_string(rdram, tarnix::guest_address(0x9FFFFFF8u)).has_value());
    // An unreadable id behaves like an unknown option: the getter returns 0.
    EXPECT_EQ(call("tarnix_get_config_u32", 0).r2, 0u);
}

TEST_F(ModApi, VersionWordsGoOnlyToAlignedRamAddresses) {
    const std::uint32_t at = 0x80310000u;
    for (std::uint32_t k = 0; k < 16; k += 4) {
        // Four marked words: three receive the version and the fourth shows any stray write.
        tarnix::write_u32(rdram, tarnix::guest_address(at + k), 0xEEEEEEEE);
    }
    call("tarnix_get_mod_version", tarnix::guest_address(at), tarnix::guest_address(at + 4),
         tarnix::guest_address(at + 8));
    EXPECT_EQ(tarnix::read_u32(rdram, tarnix::guest_address(at)), 3u);
    EXPECT_EQ(tarnix::read_u32(rdram, tarnix::guest_address(at + 4)), 4u);
    EXPECT_EQ(tarnix::read_u32(rdram, tarnix::guest_address(at + 8)), 5u);
    // Misaligned, outside RAM, past its end: nothing is written (ASan would
    // see a host write outside the mapping).
    call("tarnix_get_mod_version", tarnix::guest_address(at + 13), 0x1234, tarnix::guest_address(0xA0000000u));
    // Address at + 13 falls inside this word, so a write there, or one rounded down to alignment,
    // would change the mark.
    EXPECT_EQ(tarnix::read_u32(rdram, tarnix::guest_address(at + 12)), 0xEEEEEEEEu);
    // A 4-byte write here would be misaligned and would run two bytes past the end of RAM.
    call("tarnix_get_mod_version", tarnix::guest_address(0x9FFFFFFEu), 0, 0);
}

TEST_F(ModApi, DependencyState) {
    put_string(rdram, text_at, "dep");
    EXPECT_EQ(call("tarnix_is_dependency_met", tarnix::guest_address(text_at)).r2, 2u); // declared, not loaded
    put_string(rdram, text_at, "api");
    // The mod itself is loaded, but it is not among its own declared dependencies, and the
    // declaration is what counts here.
    EXPECT_EQ(call("tarnix_is_dependency_met", tarnix::guest_address(text_at)).r2, 1u); // not declared
}

} // namespace
