// Code mods compiled from C for the console, loaded into a game of the
// fixture, linked with each other, the base game and the mod API, and run.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "bps_builder.h"
#include "code/mod_a_work.h"
#include "fixture/fixture_game.h"
#include "hexfold/mod_symbols.h"
#include "test_support/mod_test_support.h"
#include "mods/mod_hooks.h"
#include "tarnix/game_registry.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace {

using namespace mod_test;
using nlohmann::json;
using tarnix::GuestFunction;
using tarnix::RegisterContext;
using tarnix::mods::ModLoadError;
using tarnix::mods::ModLoadFailure;
namespace mods = tarnix::mods;

// Guest address handed to load_mods as the place for the first mod section. Expected section
// addresses are computed from it, and the mod heap begins at load_base + ram_used.
constexpr std::uint32_t load_base = 0x81000000;

// Filled by test_log with the low 32 bits of r4 as a signed number. It is global because a base
// export is a plain function pointer with no room for a fixture object. SetUp empties it, and
// tests clear it again before a call whose entries they compare.
std::vector<int> g_log;
void test_log(std::uint8_t*, RegisterContext* ctx) { g_log.push_back(static_cast<std::int32_t>(ctx->r4)); }
// SetUp leaves this one alone, so the test that reads it clears it before its calls.
std::vector<double> g_doubles;
// The first floating-point argument arrives in f12, so the double is taken from there and not from
// r4.
void test_log_double(std::uint8_t*, RegisterContext* ctx) { g_doubles.push_back(ctx->f12.d); }
void test_throw(std::uint8_t*, RegisterContext* ctx) {
    // The message carries the argument, which lets the test tell that this very exception came out
    // of the guest call.
    throw std::runtime_error("thrown with " + std::to_string(static_cast<std::int32_t>(ctx->r4)));
}

// Gives the symbol and binary files without a mod.json. add_mod appends the manifest for folder
// mods, and the offline test appends its own before zipping.
Entries mod_files(const char* dir) {
    return {{"mod_syms.bin", read_bytes(std::filesystem::path(dir) / "mod_syms.bin")},
            {"mod_binary.bin", read_bytes(std::filesystem::path(dir) / "mod_binary.bin")}};
}

// The cart image with the MIPS code of two fixture functions, which hooks
// translate again: the sum of five arguments and "returns 2".
Bytes base_code_image() {
    // Everything outside the two functions stays zero. A fresh image is built for each test
    // object, so a ROM patch applied in one test does not reach the next.
    Bytes image(0x1200, 0);
    auto put = [&](std::uint32_t at, std::initializer_list<std::uint32_t> words) {
        for (std::uint32_t w : words) {
            // Words are stored big-endian, as on the cart: 0x00851021 becomes the bytes 00 85 10
            // 21. The offset is a by-value parameter that moves on with each byte, so the words of
            // one call follow each other without gaps.
            for (int k = 0; k < 4; k++) image[at++] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
        }
    };
    // The first four arguments are in a0 to a3 and the fifth is on the stack at sp + 16, which is
    // why callers write it to 0x80300010 when sp is 0x80300000. The last addu sits in the delay
    // slot of jr, so it still runs before the return: 1, 2, 3, 4 and 5 give 15.
    put(fixture::rom::boot, {
                                0x00851021, // addu v0, a0, a1
                                0x00461021, // addu v0, v0, a2
                                0x00471021, // addu v0, v0, a3
                                0x8FA80010, // lw   t0, 16(sp)
                                0x03E00008, // jr   ra
                                0x00481021, // addu v0, v0, t0
                            });
    // The addiu after jr is its delay slot, so v0 is already 2 when the caller continues.
    put(fixture::rom::second, {
                                  0x03E00008, // jr    ra
                                  0x24020002, // addiu v0, zero, 2
                              });
    return image;
}

// The process-wide manager: the mod API reaches it through the runtime's wrappers.
class ModCode : public testing::Test {
protected:
    // Runs once per test suite, and ModCode, ModCodeDeathTest and NativeMods are separate suites.
    // In one process the same exports can therefore be registered several times under the same
    // names.
    static void SetUpTestSuite() {
        mods::register_mod_api_exports();
        mods::register_heap_exports();
        mods::register_hook_return_exports();
        tarnix::overlays::register_base_export("test_log", test_log);
        tarnix::overlays::register_base_export("test_throw", test_throw);
        tarnix::overlays::register_base_export("test_log_double", test_log_double);
    }

    // The paths and tables have to stand before a test calls load. Loading the second section last
    // gives the tests a function to look up at fixture::addr::second.
    void SetUp() override {
        tarnix::set_config_path(app.path());
        tarnix::set_project_version({1, 0, 0, ""});
        std::filesystem::create_directories(app / "mods");
        fixture::register_and_init();
        tarnix::overlays::load_overlays(fixture::rom::second, static_cast<std::int32_t>(fixture::addr::second), 0x40);
        g_log.clear();
        // The default "c" is the third option, so its index is 2. The expected result of
        // a_uses_api depends on that index and on the version 2.3.4 below.
        const json schema = {{"options", {{{"id", "level"}, {"name", "L"}, {"type", "Enum"},
                                            {"options", {"a", "b", "c"}}, {"default", "c"}}}}};
        // A requires B and B requires A, so a successful load has to cope with a cycle. No test
        // here installs mod_gone; being optional, it does not stop A from loading.
        a_manifest = manifest("mod_a", "fixture",
                              {{"version", "2.3.4"},
                               {"config_schema", schema},
                               {"dependencies", {"mod_b:1.0.0"}},
                               {"optional_dependencies", {"mod_gone"}}});
        b_manifest = manifest("mod_b", "fixture", {{"dependencies", {"mod_a"}}});
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().register_mod_game_id("fixture");
        // Has to equal the game id in the manifests and the one registered with the manager on the
        // line before.
        game.mod_game_id = "fixture";
    }

    // The manager and the patched host functions outlive the fixture object, so both are reset
    // here. Unloading comes before closing. Some tests have already unloaded or closed their mods,
    // or had a load fail, so both calls also run with nothing left to do.
    void TearDown() override {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().unload_mods();
        mods::mod_manager().close_mods();
    }

    // Takes the file list by value, so appending the manifest leaves the caller's list unchanged.
    void add_mod(const std::string& folder, const json& m, Entries files) {
        files.emplace_back("mod.json", manifest_bytes(m));
        write_folder_mod(app / "mods" / folder, files);
    }

    // Scans the mods folder, enables the named mods and loads them; an empty result means success.
    // The mod mutex is held for the whole run, so tests that take it themselves end that scope
    // before calling this. A test can call it again after closing the previous mods, and the new
    // scan then sees the folder as it is at that moment.
    std::vector<ModLoadFailure> load(const std::vector<std::string>& enabled) {
        std::lock_guard lock(mods::mod_mutex());
        mods::ModManager& manager = mods::mod_manager();
        manager.scan_mods_folder(app / "mods");
        manager.load_mods_config();
        for (const std::string& id : enabled) {
            manager.enable_mod(id, true, false);
        }
        // The getter returns a view of the fixture's image, and the setter replaces the vector
        // behind it. A view obtained before the setter runs must not be used afterwards, because
        // its storage is gone. Both callbacks capture this test object and are handed over anew at
        // each load.
        manager.set_rom_access({[this] { return std::span<const std::uint8_t>(rom); },
                                [this](std::vector<std::uint8_t> patched) { rom = std::move(patched); }});
        // A value that load_mods has to overwrite; if it stayed, the comparison of ram_used with
        // the computed layout would fail.
        ram_used = 0xDEAD;
        auto failures = manager.load_mods(game, "", rdram, load_base, ram_used);
        if (failures.empty()) {
            // The heap starts right behind the space the mods took, so it can be set up only once
            // ram_used is known and the load has succeeded.
            mods::init_mod_heap(rdram, load_base + ram_used);
        }
        return failures;
    }

    // Throws for an unknown id, because a reference cannot express "not found"; the test framework
    // reports the exception as a failure. The mod belongs to the manager, so the reference must
    // not be kept across close_mods.
    mods::OpenedMod& mod(const std::string& id) {
        mods::OpenedMod* found = mods::mod_manager().opened_mod(id);
        if (found == nullptr) {
            throw std::runtime_error("no mod " + id);
        }
        return *found;
    }

    // The guest address a mod function was loaded at.
    std::uint32_t loaded_address(const std::string& id, const std::string& name) {
        mods::OpenedMod& m = mod(id);
        const Hexfold::SymbolContext& context = *m.symbol_context;
        for (const Hexfold::Function& f : context.functions) {
            if (f.name == name) {
                // Turns the linked address into an offset within its section, then adds the place
                // where that section was loaded. A function 0x40 bytes into a section loaded at
                // 0x81000000 gives 0x81000040.
                return f.vram - context.sections[f.section_index].ram_addr + m.section_load_addresses[f.section_index];
            }
        }
        // Marks the test as failed but does not leave it; the 0 that follows merely satisfies the
        // return type.
        ADD_FAILURE() << "no function " << name;
        return 0;
    }

    // Calls a guest function by address with up to three integer arguments on a fresh context. The
    // result refers to the fixture's one ctx, so the next call overwrites the registers seen
    // through it. Floating-point or stack arguments need a context filled in by hand, as some
    // tests do.
    RegisterContext& call(std::uint32_t address, std::int32_t a0 = 0, std::int32_t a1 = 0, std::int32_t a2 = 0) {
        std::memset(&ctx, 0, sizeof(ctx));
        // Has to follow the memset, which would otherwise wipe the view of the odd registers
        // again.
        ctx.f_odd = tarnix::odd_register_view(ctx, false);
        ctx.r29 = tarnix::guest_address(0x80300000);
        // Arguments are sign-extended into the wider registers, so that -12 is still -12 when
        // guest code compares or shifts it.
        ctx.r4 = tarnix::sign_extend(static_cast<std::uint32_t>(a0));
        ctx.r5 = tarnix::sign_extend(static_cast<std::uint32_t>(a1));
        ctx.r6 = tarnix::sign_extend(static_cast<std::uint32_t>(a2));
        tarnix::get_function(static_cast<std::int32_t>(address))(rdram, &ctx);
        return ctx;
    }
    std::int32_t call_mod(const std::string& id, const std::string& name, std::int32_t a0 = 0, std::int32_t a1 = 0,
                          std::int32_t a2 = 0) {
        // v0 is register 2; the cast keeps its low 32 bits as a signed result.
        return static_cast<std::int32_t>(call(loaded_address(id, name), a0, a1, a2).r2);
    }

    TempFolder app;
    tarnix::GameDefinition game;
    std::vector<std::uint8_t> rom = base_code_image();
    std::uint8_t* rdram = fixture::rdram();
    std::uint32_t ram_used = 0;
    RegisterContext ctx{};
    json a_manifest, b_manifest;
};

TEST_F(ModCode, TwoModsArePlacedOneAfterTheOther) {
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    ASSERT_TRUE(load({"mod_a", "mod_b"}).empty());

    // The expected layout from the files alone: each section's size and bss,
    // rounded up to 16, then 1 KiB of room.
    Hexfold::SymbolContext a_syms, b_syms;
    const Bytes a_bin = read_bytes(std::string(MOD_A_DIR) + "/mod_binary.bin");
    const Bytes b_bin = read_bytes(std::string(MOD_B_DIR) + "/mod_binary.bin");
    const auto& rom_map = tarnix::overlays::get_section_rom_map();
    ASSERT_EQ(Hexfold::parse_mod_symbols(read_bytes(std::string(MOD_A_DIR) + "/mod_syms.bin"), a_bin, rom_map, a_syms),
              Hexfold::ModSymbolsResult::Good);
    ASSERT_EQ(Hexfold::parse_mod_symbols(read_bytes(std::string(MOD_B_DIR) + "/mod_syms.bin"), b_bin, rom_map, b_syms),
              Hexfold::ModSymbolsResult::Good);
    // The layout arithmetic below looks at section 0 alone, so it holds only while both mods have
    // exactly one section.
    ASSERT_EQ(a_syms.sections.size(), 1u);
    ASSERT_EQ(b_syms.sections.size(), 1u);
    // Integer division rounds up to the next multiple of 16. With 295 bytes in total, (295 + 15) /
    // 16 is 19, so 304 bytes are taken, and the extra 1024 bring the span to 1328.
    auto span_of = [](const Hexfold::Section& s) { return ((s.size + s.bss_size + 15) / 16) * 16 + 1024; };
    const std::uint32_t a_span = span_of(a_syms.sections[0]);
    const std::uint32_t b_span = span_of(b_syms.sections[0]);
    EXPECT_GT(b_syms.sections[0].bss_size, 0u); // B's counter

    // Opening order decides placement.
    const bool a_first =
        mods::mod_manager().opened_mod_index("mod_a") < mods::mod_manager().opened_mod_index("mod_b");
    // Whichever mod was opened first sits at load_base, and the other begins where the first one's
    // span ends. The order is asked of the manager, not assumed from the folder names.
    const std::uint32_t a_at = a_first ? load_base : load_base + b_span;
    const std::uint32_t b_at = a_first ? load_base + a_span : load_base;
    EXPECT_EQ(mod("mod_a").section_load_addresses, std::vector<std::uint32_t>{a_at});
    EXPECT_EQ(mod("mod_b").section_load_addresses, std::vector<std::uint32_t>{b_at});
    EXPECT_EQ(ram_used, a_span + b_span);

    // Bytes in RAM are the file's, in the console's byte order, except the
    // data words that relocation moved by the load offset.
    const std::uint32_t delta = a_at - a_syms.sections[0].ram_addr;
    // One flag per byte of A's file, set for the four bytes of each relocated data word. The byte
    // comparison further down skips those.
    std::vector<bool> moved(a_bin.size(), false);
    std::size_t data_relocs = 0;
    for (const Hexfold::Reloc& r : a_syms.sections[0].relocs) {
        // Only 32-bit data relocations against the mod's own sections are expected to change RAM.
        // Bytes under other kinds of relocation keep their flag clear, so the loop below requires
        // them to equal the file, instructions included.
        if (r.type == Hexfold::kRelocMips32 && !r.reference) {
            const std::uint32_t at = r.address - a_syms.sections[0].ram_addr;
            for (int k = 0; k < 4; k++) moved[at + k] = true;
            // The file is big-endian, so the word is assembled from its bytes and does not depend
            // on the host's order. Were a section linked at 0x80800000 and loaded at 0x81000000,
            // delta would be 0x800000 and a stored 0x80800120 would have to read 0x81000120.
            const std::uint32_t built = std::uint32_t{a_bin[at]} << 24 | std::uint32_t{a_bin[at + 1]} << 16 |
                                        std::uint32_t{a_bin[at + 2]} << 8 | a_bin[at + 3];
            EXPECT_EQ(tarnix::read_u32(rdram, tarnix::guest_address(a_at + at)), built + delta) << at;
            data_relocs++;
        }
    }
    EXPECT_GE(data_relocs, 3u); // the table of function pointers and the jump table
    for (std::size_t n = 0; n < a_bin.size(); n++) {
        if (!moved[n]) {
            // ASSERT stops at the first differing byte; a wrong placement would otherwise print a
            // failure for nearly the whole binary.
            ASSERT_EQ(tarnix::read_u8(rdram, tarnix::guest_address(a_at + static_cast<std::uint32_t>(n))), a_bin[n])
                << n;
        }
    }
    // The bss lies directly behind the section's file bytes. B's counter lives there, so a
    // leftover value would shift what b_count returns.
    for (std::uint32_t n = 0; n < b_syms.sections[0].bss_size; n++) {
        EXPECT_EQ(tarnix::read_u8(rdram, tarnix::guest_address(b_at + b_syms.sections[0].size + n)), 0u);
    }
}

TEST_F(ModCode, ResultsEqualTheHostBuild) {
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    ASSERT_TRUE(load({"mod_a", "mod_b"}).empty());

    // The expected values come from calling the function of the same name in the host build, so no
    // results are written down here. The eight masks cover each combination of three bits.
    for (int k = -1; k <= 8; k++) EXPECT_EQ(call_mod("mod_a", "a_pick", k), a_pick(k)) << k;
    for (int n : {1, 6, 27, 97}) EXPECT_EQ(call_mod("mod_a", "a_count_down", n), a_count_down(n)) << n;
    for (int mask = 0; mask < 8; mask++) EXPECT_EQ(call_mod("mod_a", "a_chain", 9, mask), a_chain(9, mask)) << mask;

    for (auto [x, y] : {std::pair{1.5, 2.25f}, {-3.0, 0.5f}, {1e10, -7.0f}}) {
        // The helper call() passes integers only, so this context is built by hand: the double
        // goes to f12, the float to f14, and the double result comes back in f0. The comparison is
        // exact, without a tolerance.
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.f_odd = tarnix::odd_register_view(ctx, false);
        ctx.r29 = tarnix::guest_address(0x80300000);
        ctx.f12.d = x;
        ctx.f14.fl = y;
        tarnix::get_function(static_cast<std::int32_t>(loaded_address("mod_a", "a_blend")))(rdram, &ctx);
        EXPECT_EQ(ctx.f0.d, a_blend(x, y)) << x;
    }

    // Unaligned copies between guest buffers.
    const char source[] = "an unaligned source text!";
    // The source address is 1 past a multiple of 4 and the destination 3 past one, so the two are
    // misaligned by different amounts and a plain word-by-word copy would not do.
    constexpr std::uint32_t src = 0x80250001, dst = 0x80260003;
    for (std::size_t i = 0; i < sizeof(source); i++) {
        tarnix::write_u8(rdram, tarnix::guest_address(src + static_cast<std::uint32_t>(i)),
                         static_cast<std::uint8_t>(source[i]));
    }
    char host_copy[sizeof(source) + 8] = {};
    // Leaves out the terminating zero, so 25 characters are copied. The host run writes at
    // host_copy + 3 to mirror the destination's offset, and the array has room for that.
    const int n = static_cast<int>(sizeof(source)) - 1;
    EXPECT_EQ(call_mod("mod_a", "a_copy", static_cast<std::int32_t>(dst), static_cast<std::int32_t>(src), n),
              a_copy(host_copy + 3, source, n));
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(static_cast<char>(tarnix::read_u8(rdram, tarnix::guest_address(dst + static_cast<std::uint32_t>(i)))),
                  source[i]);
    }
}

TEST_F(ModCode, ImportsEventsAndTheModApi) {
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    ASSERT_TRUE(load({"mod_a", "mod_b"}).empty());

    // B's export plus the fixture's sum of five arguments.
    for (int x : {0, 5, -12}) EXPECT_EQ(call_mod("mod_a", "a_links", x), 3 * x + (x + 1 + 2 + 3 + 4)) << x;

    // Version 2.3.4, the Enum "level" at its default "c" (2), a 16-aligned block.
    EXPECT_EQ(call_mod("mod_a", "a_uses_api"), 2 * 1000000 + 20304);

    // A's event reaches B's callback, which counts in bss.
    EXPECT_EQ(call_mod("mod_b", "b_count"), 0);
    // The callback adds the event's argument to the counter: 5 and then 37 give 42, where counting
    // calls would give 2.
    call_mod("mod_a", "a_fire", 5);
    call_mod("mod_a", "a_fire", 37);
    EXPECT_EQ(call_mod("mod_b", "b_count"), 42);
    // A brings one event of its own on top of those of the base game.
    EXPECT_EQ(mods::mod_manager().num_events(), tarnix::overlays::num_base_events() + 1);

    // A base export's exception passes through the generated frames.
    try {
        // The argument 77 has to come back in the message. Reaching the next line means the
        // exception was lost on its way, which is reported as a failure.
        call_mod("mod_a", "a_throws", 77);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "thrown with 77");
    }
}

TEST_F(ModCode, TheReplacementRunsTheHooksInLoadOrder) {
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    // A replacement is put in force by changing the machine code at the start of the host
    // function. These first 16 bytes must be copied before load, so that unloading can be checked
    // against them.
    std::array<std::uint8_t, 16> original{};
    std::memcpy(original.data(), reinterpret_cast<const void*>(&fixture::func_80000500), original.size());
    ASSERT_TRUE(load({"mod_a", "mod_b"}).empty());

    // Two entry hooks share one slot; the return hook has its own.
    EXPECT_EQ(mods::mod_manager().hook_definitions().size(), 2u);
    EXPECT_EQ(mods::mod_manager().processed_hooks(), (std::vector<bool>{true, true}));

    // Through the function table and through a direct call of the patched host function.
    const std::int32_t replaced = 40 + a_pick(1) - 17;
    // A lookup by guest address and a plain C++ call have to end up in the same replacement; the
    // plain call gets there only because the function's own entry was patched. Context and log
    // start afresh for each round.
    for (bool direct : {false, true}) {
        g_log.clear();
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.f_odd = tarnix::odd_register_view(ctx, false);
        ctx.r29 = tarnix::guest_address(0x80300000);
        if (direct) {
            fixture::func_80000500(rdram, &ctx);
        } else {
            tarnix::get_function(static_cast<std::int32_t>(fixture::addr::second))(rdram, &ctx);
        }
        EXPECT_EQ(static_cast<std::int32_t>(ctx.r2), replaced);
        // The load order is the opening order: entry hooks run first to last,
        // the return hook reads the replacement's result.
        const bool a_first = mods::mod_manager().get_mod_index("mod_a") < mods::mod_manager().get_mod_index("mod_b");
        // A's entry hook logs 1 and B's logs 2, while the return hook logs 100 plus the result it
        // reads, so the log shows both the order and the value.
        const std::vector<int> entries = a_first ? std::vector<int>{1, 2} : std::vector<int>{2, 1};
        EXPECT_EQ(g_log, (std::vector<int>{entries[0], entries[1], 100 + replaced})) << direct;
        // The depth is back at its resting value of 1, so the contexts saved around the hooks have
        // been released again.
        EXPECT_EQ(mods::saved_context_depth(), 1u);
    }
    {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().unload_mods();
    }
    // After unloading, the entry bytes match the copy taken earlier, and a direct call returns the
    // fixture's own 2 again.
    EXPECT_EQ(std::memcmp(original.data(), reinterpret_cast<const void*>(&fixture::func_80000500), original.size()), 0);
    std::memset(&ctx, 0, sizeof(ctx));
    fixture::func_80000500(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 2u);
}

TEST_F(ModCode, AFailedLaterStagePutsTheReplacedFunctionBack) {
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    // This mod asks for a hook at 0x80000404, inside the function that starts at 0x80000400. No
    // function begins there, so the load fails at the hooks, at a point where A's replacement has
    // to be undone.
    add_mod("bad", manifest("mod_bad"), mod_files(MOD_BAD_DIR));
    std::array<std::uint8_t, 16> original{};
    std::memcpy(original.data(), reinterpret_cast<const void*>(&fixture::func_80000500), original.size());
    const auto failures = load({"mod_a", "mod_b", "mod_bad"});
    ASSERT_EQ(failures.size(), 1u);
    // The mod id is empty: this failure is reported for the load as a whole and not for one mod.
    EXPECT_EQ(failures[0].mod_id, "");
    EXPECT_EQ(failures[0].error, ModLoadError::CodeLoadFailed);
    EXPECT_EQ(failures[0].details, "Function to be hooked does not exist:section: 0x1000 func: 0x80000404");
    EXPECT_FALSE(mods::mod_manager().mods_loaded());
    EXPECT_EQ(std::memcmp(original.data(), reinterpret_cast<const void*>(&fixture::func_80000500), original.size()), 0);
    // Hook slots and trampolines have to be gone as well; otherwise the second load below would
    // start with remains of the first.
    EXPECT_EQ(mods::num_hook_slots(), 0u);
    EXPECT_EQ(mods::mod_manager().num_hook_trampolines(), 0u);

    // Loaded again without the bad mod: the replacement is in force once more.
    {
        std::lock_guard lock(mods::mod_mutex());
        // Closing is enough here because the failed load left no mods loaded. It comes before the
        // folder is deleted and before load scans again.
        mods::mod_manager().close_mods();
    }
    std::filesystem::remove_all(app / "mods" / "bad");
    ASSERT_TRUE(load({"mod_a", "mod_b"}).empty());
    call(fixture::addr::second);
    EXPECT_EQ(static_cast<std::int32_t>(ctx.r2), 40 + a_pick(1) - 17);
}

TEST_F(ModCode, DependencyFailures) {
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    // B is installed but not enabled: A's required dependency is missing.
    // (Enabling A turns B on as well, so B is switched off again.)
    {
        std::lock_guard lock(mods::mod_mutex());
        // This first scan finds B, then its folder is deleted. The scan inside load has to notice
        // that B is gone, which leaves A's requirement unmet.
        mods::mod_manager().scan_mods_folder(app / "mods");
    }
    std::filesystem::remove_all(app / "mods" / "b");
    const auto failures = load({"mod_a"});
    ASSERT_EQ(failures.size(), 1u);
    // The failure names the mod that has the requirement; the details hold the bare id of what is
    // missing, without the version from the manifest.
    EXPECT_EQ(failures[0].mod_id, "mod_a");
    EXPECT_EQ(failures[0].error, ModLoadError::MissingDependency);
    EXPECT_EQ(failures[0].details, "mod_b");
}

using ModCodeDeathTest = ModCode;

TEST_F(ModCodeDeathTest, CallingIntoAMissingOptionalDependencyEndsTheProgram) {
    // In this style the child process starts the test program again and runs this test from its
    // beginning, so SetUp and the load happen there too, instead of in a fork of the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    ASSERT_TRUE(load({"mod_a", "mod_b"}).empty());
    // An absent optional dependency is no obstacle to loading; the program ends only when the
    // imported function is called. The text is a regular expression matched against the error
    // output, hence the escaped full stop.
    EXPECT_EXIT(call_mod("mod_a", "a_calls_gone", 3), testing::ExitedWithCode(1),
                "Fatal error in mod \"Mod mod_a\": Called function \"gone_twice\" in unmet optional dependency "
                "\"mod_gone\"\\.");
}

TEST_F(ModCode, HookedBaseFunctionsRunTheirHooksAndAreRestoredOnUnload) {
    add_mod("h", manifest("mod_h"), mod_files(MOD_H_DIR));
    // Copies the first 16 bytes of a host function's machine code, so equal results before and
    // after mean its entry is unpatched.
    auto original_of = [](GuestFunction* f) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(f), bytes.size());
        return bytes;
    };
    const auto sum_bytes = original_of(&fixture::func_80000400);
    const auto second_bytes = original_of(&fixture::func_80000500);
    // Calls the host function directly, without the function table, so hooks run only if the
    // function itself was changed. The fifth argument lies at sp + 16, and 1 + 2 + 3 + 4 + 5 gives
    // 15.
    auto sum5 = [&]() {
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.f_odd = tarnix::odd_register_view(ctx, false);
        ctx.r29 = tarnix::guest_address(0x80300000);
        ctx.r4 = 1, ctx.r5 = 2, ctx.r6 = 3, ctx.r7 = 4;
        tarnix::write_u32(rdram, tarnix::guest_address(0x80300010), 5);
        fixture::func_80000400(rdram, &ctx);
        return static_cast<std::int32_t>(ctx.r2);
    };
    ASSERT_TRUE(load({"mod_h"}).empty());
    // The direct call of the host function runs the new code: both hooks
    // around the sum, the return hook reading the result.
    EXPECT_EQ(sum5(), 15);
    // The entry hook logs 7, then the return hook logs 1000 plus the sum, 1015. The hooks leave
    // the result itself at 15.
    EXPECT_EQ(g_log, (std::vector<int>{7, 1015}));
    EXPECT_EQ(mods::saved_context_depth(), 1u);

    {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().unload_mods();
        mods::mod_manager().close_mods();
    }
    EXPECT_EQ(original_of(&fixture::func_80000400), sum_bytes);
    g_log.clear();
    EXPECT_EQ(sum5(), 15);
    EXPECT_TRUE(g_log.empty());

    // Loaded again with a hook elsewhere: the first function stays unhooked.
    std::filesystem::remove_all(app / "mods" / "h");
    // The same mod id comes back from another folder with other code. It hooks the second
    // function, so anything kept from the first mod_h would show up in the checks of the sum.
    add_mod("h2", manifest("mod_h"), mod_files(MOD_H2_DIR));
    ASSERT_TRUE(load({"mod_h"}).empty());
    EXPECT_EQ(original_of(&fixture::func_80000400), sum_bytes);
    // While the hook is in force the second function's entry differs, yet its result stays 2 and
    // the log receives a single 8.
    EXPECT_NE(original_of(&fixture::func_80000500), second_bytes);
    EXPECT_EQ(sum5(), 15);
    EXPECT_TRUE(g_log.empty());
    call(fixture::addr::second);
    EXPECT_EQ(ctx.r2, 2u);
    EXPECT_EQ(g_log, (std::vector<int>{8}));
}

// One load with a replacement, hooks on it, and hooks on another base function
// that is translated again: A's reference call into the fixture meets H's
// hooks, and unloading puts both functions back.
TEST_F(ModCode, ReplacementsAndRetranslatedHooksInOneLoad) {
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    add_mod("h", manifest("mod_h"), mod_files(MOD_H_DIR));
    std::array<std::uint8_t, 16> sum_bytes{}, second_bytes{};
    std::memcpy(sum_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000400), sum_bytes.size());
    std::memcpy(second_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000500), second_bytes.size());
    ASSERT_TRUE(load({"mod_a", "mod_b", "mod_h"}).empty());

    g_log.clear();
    // For x = 5 the export of B contributes 15 and the base game's sum of 5, 1, 2, 3 and 4 another
    // 15, so 30 in total. H's hooks see only the sum, hence 1015 in the log.
    EXPECT_EQ(call_mod("mod_a", "a_links", 5), 3 * 5 + (5 + 1 + 2 + 3 + 4));
    EXPECT_EQ(g_log, (std::vector<int>{7, 1000 + 15}));

    g_log.clear();
    call(fixture::addr::second);
    const std::int32_t replaced = 40 + a_pick(1) - 17;
    EXPECT_EQ(static_cast<std::int32_t>(ctx.r2), replaced);
    // The order of the two entry hooks depends on the opening order, so only the number of entries
    // and the last one, from the return hook, are checked.
    ASSERT_EQ(g_log.size(), 3u);
    EXPECT_EQ(g_log[2], 100 + replaced);
    EXPECT_EQ(mods::saved_context_depth(), 1u);

    {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().unload_mods();
    }
    EXPECT_EQ(std::memcmp(sum_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000400), 16), 0);
    EXPECT_EQ(std::memcmp(second_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000500), 16), 0);
    g_log.clear();
    call(fixture::addr::second);
    EXPECT_EQ(ctx.r2, 2u);
    EXPECT_TRUE(g_log.empty());
}

// A ROM patch and a hook in one load: the patch rewrites the hooked sum into
// "return 99", but the host function is the translation of the game's code
// before the patch, so its new code is translated from that image too.
TEST_F(ModCode, AHookTogetherWithARomPatchIsTranslatedFromTheCodeBeforeThePatch) {
    // Built from single characters because the code contains zero bytes, at which a string made
    // from a literal would end.
    const std::string return_99 = {'\x03', '\xE0', '\x00', '\x08',  // jr    ra
                                   '\x24', '\x02', '\x00', '\x63'}; // addiu v0, zero, 99
    const std::uint64_t size = rom.size(), at = fixture::rom::boot;
    // The patch copies the image up to the function, puts in the 8 new bytes and copies the
    // remaining size - at - 8, so the image keeps its length and differs in those two words alone.
    add_mod("p", manifest("mod_p"),
            {{"patch.bps", BpsBuilder(size, size).source_read(at).target_read(return_99).source_read(size - at - 8)
                               .finish()}});
    add_mod("h", manifest("mod_h"), mod_files(MOD_H_DIR));
    // Has to be copied before load, since the setter given to the manager replaces rom with the
    // patched image.
    const Bytes unpatched = rom;
    ASSERT_TRUE(load({"mod_p", "mod_h"}).empty());
    // The cart now holds the patched code ...
    ASSERT_EQ(rom.size(), unpatched.size());
    EXPECT_EQ(std::string(rom.begin() + at, rom.begin() + at + 8), return_99);
    EXPECT_TRUE(std::equal(rom.begin() + at + 8, rom.end(), unpatched.begin() + at + 8));
    // ... while the hooked function still sums its five arguments.
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.f_odd = tarnix::odd_register_view(ctx, false);
    ctx.r29 = tarnix::guest_address(0x80300000);
    ctx.r4 = 1, ctx.r5 = 2, ctx.r6 = 3, ctx.r7 = 4;
    tarnix::write_u32(rdram, tarnix::guest_address(0x80300010), 5);
    // A translation of the patched image would return 99 here, so 15 shows that the code before
    // the patch was used.
    fixture::func_80000400(rdram, &ctx);
    EXPECT_EQ(static_cast<std::int32_t>(ctx.r2), 15);
    EXPECT_EQ(g_log, (std::vector<int>{7, 1015}));
}

// The program's own patch code replaced the boot section's store_bytes: a hook
// on that function is translated from the patch code, not from the game's.
TEST_F(ModCode, AHookOnAFunctionOfThePatchCodeRunsThePatchCode) {
    // One function of 8 bytes at the start of its section. The tables are static, so the pointers
    // registered from them stay valid however the test ends.
    static tarnix::overlays::FuncEntry patch_funcs[] = {{fixture::func_80000420, 0, 8}};
    static tarnix::overlays::SectionTableEntry patch_sections[] = {
        {0x40, 0x80780000, 0x20, patch_funcs, 1, nullptr, 0, 0}};
    // The section entry gives 0x40 as its position in the patch data, so the two instructions are
    // written from that offset, big-endian like the cart image.
    Bytes patch_data(0x60, 0);
    const std::uint32_t words[] = {
        0x03E00008, // jr    ra
        0x2402004D, // addiu v0, zero, 77
    };
    for (std::size_t w = 0; w < 2; w++) {
        for (int k = 0; k < 4; k++) patch_data[0x40 + 4 * w + k] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * k));
    }
    // The destructor takes the patches out and rebuilds the fixture's tables, even if an ASSERT
    // leaves the test early. Patches are registered before register_and_init, and the sections are
    // loaded again after it, in both directions.
    struct Patches {
        Patches(tarnix::overlays::SectionTableEntry* sections, const Bytes& data) {
            tarnix::overlays::register_patches(sections, 1);
            tarnix::overlays::register_patch_data(data);
            fixture::register_and_init();
            tarnix::overlays::load_overlays(fixture::rom::boot, static_cast<std::int32_t>(fixture::addr::boot), 0x100);
            load_second();
        }
        ~Patches() {
            tarnix::overlays::register_patches(nullptr, 0);
            tarnix::overlays::register_patch_data({});
            fixture::register_and_init();
            load_second();
        }
        static void load_second() {
            tarnix::overlays::load_overlays(fixture::rom::second, static_cast<std::int32_t>(fixture::addr::second),
                                            0x40);
        }
    } patches(patch_sections, patch_data);
    // Makes sure the host function really counts as patched; without that the test would exercise
    // an ordinary hook.
    ASSERT_EQ(tarnix::overlays::get_patched_base_functions().count(&fixture::func_80000420), 1u);

    std::array<std::uint8_t, 16> original{};
    std::memcpy(original.data(), reinterpret_cast<const void*>(&fixture::func_80000420), original.size());
    add_mod("hp", manifest("mod_hp"), mod_files(MOD_HP_DIR));
    ASSERT_TRUE(load({"mod_hp"}).empty());
    // The return value 77 and the log entry 1000 + 77 both come from the patch code's constant.
    // The table lookup and the direct call have to agree.
    for (bool direct : {true, false}) {
        g_log.clear();
        if (direct) {
            std::memset(&ctx, 0, sizeof(ctx));
            ctx.f_odd = tarnix::odd_register_view(ctx, false);
            ctx.r29 = tarnix::guest_address(0x80300000);
            fixture::func_80000420(rdram, &ctx);
        } else {
            call(fixture::addr::store_bytes);
        }
        EXPECT_EQ(ctx.r2, 77u) << direct;
        EXPECT_EQ(g_log, (std::vector<int>{7, 1077})) << direct;
    }
    {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().unload_mods();
    }
    EXPECT_EQ(std::memcmp(original.data(), reinterpret_cast<const void*>(&fixture::func_80000420), 16), 0);
}

// A host function that stands behind two entries of the section table (two
// functions folded into one) can be neither hooked nor replaced: its entry
// patch would change the other function as well.
TEST_F(ModCode, AHostFunctionBehindTwoEntriesIsRefused) {
    using tarnix::overlays::FuncEntry;
    using tarnix::overlays::SectionTableEntry;
    static FuncEntry boot_funcs[] = {{fixture::func_80000400, 0x00, 0x20}};
    static FuncEntry second_funcs[] = {{fixture::func_80000500, 0x00, 0x40}};
    // Stage B's one function is folded into both of the others.
    static FuncEntry folded_funcs[] = {{fixture::func_80000400, 0x00, 0x10}, {fixture::func_80000500, 0x10, 0x10}};
    // The first two entries list each function once in its own section. The third lists both
    // again, at offsets 0 and 0x10, and that second mention makes them shared.
    static SectionTableEntry table[3];
    static constexpr std::int32_t numbers[] = {-1};
    // Swaps in the table above for this test. The destructor brings back the fixture's own tables
    // and loads the second section again, so later tests do not meet the shared entries.
    struct Table {
        Table() {
            table[0] = {fixture::rom::boot, fixture::addr::boot, 0x100, boot_funcs, 1, nullptr, 0, 0};
            table[1] = {fixture::rom::second, fixture::addr::second, 0x40, second_funcs, 1, nullptr, 0, 1};
            table[2] = {fixture::rom::stage_b, fixture::addr::stage, 0x20, folded_funcs, 2, nullptr, 0, 2};
            tarnix::overlays::register_overlays({table, 3, 3}, {numbers, 1});
            tarnix::overlays::init_overlays();
        }
        ~Table() {
            fixture::register_and_init();
            tarnix::overlays::load_overlays(fixture::rom::second, static_cast<std::int32_t>(fixture::addr::second),
                                            0x40);
        }
    } folded;
    std::array<std::uint8_t, 16> sum_bytes{}, second_bytes{};
    std::memcpy(sum_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000400), 16);
    std::memcpy(second_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000500), 16);

    add_mod("h", manifest("mod_h"), mod_files(MOD_H_DIR));
    auto failures = load({"mod_h"});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].error, ModLoadError::CodeLoadFailed);
    // The hook is refused although the function is found, and the comparison after this shows that
    // its entry was left untouched.
    EXPECT_EQ(failures[0].details, "Function is not hookable:section: 0x1000 func: 0x80000400");
    EXPECT_EQ(std::memcmp(sum_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000400), 16), 0);

    {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().close_mods();
    }
    std::filesystem::remove_all(app / "mods" / "h");
    add_mod("a", a_manifest, mod_files(MOD_A_DIR));
    add_mod("b", b_manifest, mod_files(MOD_B_DIR));
    failures = load({"mod_a", "mod_b"});
    ASSERT_EQ(failures.size(), 1u);
    // Unlike the missing hook target earlier, this failure names its mod, because a replacement
    // belongs to the one mod that brings it. A shared function is reported as one that does not
    // exist.
    EXPECT_EQ(failures[0].mod_id, "mod_a");
    EXPECT_EQ(failures[0].error, ModLoadError::CodeLoadFailed);
    EXPECT_EQ(failures[0].details, "Function to be replaced does not exist:section: 0x1100 func: 0x80000500");
    EXPECT_EQ(std::memcmp(second_bytes.data(), reinterpret_cast<const void*>(&fixture::func_80000500), 16), 0);
}

// With FR clear a double result fills f0's whole slot; the getter hands the
// hook both of its words.
TEST_F(ModCode, AReturnHookReadsADoubleResult) {
    add_mod("d", manifest("mod_d"), mod_files(MOD_D_DIR));
    ASSERT_TRUE(load({"mod_d"}).empty());
    for (int x : {3, -8}) {
        // For x = 3 the function returns 4.25 and the hook logs twice that, 8.5; for -8 it is -9.5
        // and -19. These values are exact in binary, so they can be compared for equality.
        g_doubles.clear();
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.f_odd = tarnix::odd_register_view(ctx, false);
        ctx.r29 = tarnix::guest_address(0x80300000);
        ctx.r4 = tarnix::sign_extend(static_cast<std::uint32_t>(x));
        fixture::func_80000460(rdram, &ctx);
        EXPECT_EQ(ctx.f0.d, x * 1.25 + 0.5);
        EXPECT_EQ(g_doubles, (std::vector<double>{(x * 1.25 + 0.5) * 2.0}));
    }
}

// A code mod that calls into its own native library, with the libraries the
// test build made next to it in the mods folder.
class NativeMods : public ModCode {
protected:
    void SetUp() override {
        // Has to run first, since it creates the mods folder the libraries are copied into.
        // copy_file fails on an existing target, so the folder must not hold these files yet.
        ModCode::SetUp();
        for (const char* name : {"native_ok", "native_twin", "native_v2", "native_nover"}) {
            std::filesystem::copy_file(std::filesystem::path(NATIVE_DIR) / (std::string(name) + ".so"),
                                       app / "mods" / (std::string(name) + ".so"));
        }
    }
};

TEST_F(NativeMods, TheModCallsItsNativeExport) {
    // The manifest maps a library's name, without its extension, to the functions the mod takes
    // from it.
    add_mod("n", manifest("mod_n", "fixture", {{"native_libraries", {{"native_ok", {"native_add"}}}}}),
            mod_files(MOD_N_DIR));
    ASSERT_TRUE(load({"mod_n"}).empty());
    EXPECT_EQ(call_mod("mod_n", "n_calls", 5), (5 + 10) * 2);
    EXPECT_EQ(call_mod("mod_n", "n_calls", -20), (-20 + 10) * 2);
}

TEST_F(NativeMods, EachRefusalGivesItsCode) {
    // The cases differ in the native_libraries entry alone; the mod's code stays the same. Only a
    // prefix of the details is compared, because the loader's own message or the temporary
    // folder's path may follow.
    struct Case {
        const char* what;
        json libraries;
        std::string details; // a prefix of the failure's details
    };
    const Case cases[] = {
        {"a missing library", {{"absent", {"native_add"}}}, "Failed to load mod library:absent.so:"},
        {"a wrong API version", {{"native_v2", {"native_add"}}}, "Mod DLL has an unsupported API version:native_v2.so:2"},
        {"no version symbol", {{"native_nover", {"native_add"}}}, "Mod DLL does not specify an API version:native_nover.so"},
        {"a missing export", {{"native_ok", {"nowhere"}}}, "Failed to find native export:native_ok:nowhere"},
        {"a duplicate export", {{"native_ok", {"native_add"}}, {"native_twin", {"native_add"}}},
         "Duplicate exports in mod:native_add"},
        {"a relative path", {{"../mods/native_ok", {"native_add"}}}, "Failed to load mod library:../mods/native_ok.so"},
        {"an absolute path", {{(app / "mods" / "native_ok").string(), {"native_add"}}}, "Failed to load mod library:/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Drops the mod of the previous case before its folder is replaced. On the first round
            // there is nothing open and no folder, and remove_all accepts a path that does not
            // exist.
            std::lock_guard lock(mods::mod_mutex());
            mods::mod_manager().close_mods();
        }
        std::filesystem::remove_all(app / "mods" / "n");
        add_mod("n", manifest("mod_n", "fixture", {{"native_libraries", c.libraries}}), mod_files(MOD_N_DIR));
        const auto failures = load({"mod_n"});
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].mod_id, "mod_n");
        EXPECT_EQ(failures[0].error, ModLoadError::CodeLoadFailed);
        // The full text is printed on a mismatch, since the prefix alone would hide what the
        // loader said.
        EXPECT_EQ(failures[0].details.substr(0, c.details.size()), c.details) << failures[0].details;
    }
}

// An offline mod: a zip named <name>.offline.nrm and its library <name>.offline.so beside it.
TEST_F(NativeMods, OfflineModsBindTheirVariablesAndRefuseAnUndersizedTable) {
    for (const char* name : {"good.offline", "small.offline"}) {
        std::filesystem::copy_file(std::filesystem::path(NATIVE_DIR) / (std::string(name) + ".so"),
                                   app / "mods" / (std::string(name) + ".so"));
    }
    // Both archives carry the same id and the same files; only the archive's name differs, and it
    // decides which library beside it is used.
    auto offline_mod = [&](const std::string& name) {
        Entries files = mod_files(MOD_N_DIR);
        files.emplace_back("mod.json", manifest_bytes(manifest("mod_n", "fixture",
                                                               {{"native_libraries", {{"native_ok", {"native_add"}}}}})));
        ASSERT_TRUE(write_zip(app / "mods" / (name + ".nrm"), files));
    };
    offline_mod("good.offline");
    ASSERT_TRUE(load({"mod_n"}).empty());
    EXPECT_EQ(call_mod("mod_n", "n_calls", 7), (7 + 10) * 2);

    // The library's variables hold what the runtime wrote into them.
    void* library = dlopen((app / "mods" / "good.offline.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // With RTLD_NOLOAD the handle refers to the library the runtime already has in memory, and it
    // is null if there is none. The variables read below are therefore those the runtime wrote,
    // not those of a fresh copy.
    ASSERT_NE(library, nullptr);
    // This symbol is an array, so its address is used as it is. The next two are pointer
    // variables, and what dlsym returns is dereferenced once to get the value stored in them.
    const auto* sections = static_cast<const std::uint32_t*>(dlsym(library, "section_addresses"));
    EXPECT_EQ(sections[0], load_base);
    EXPECT_EQ(*static_cast<void**>(dlsym(library, "tarnix_trigger_event")),
              reinterpret_cast<void*>(&mods::tarnix_trigger_event));
    EXPECT_EQ(*static_cast<const std::int32_t**>(dlsym(library, "reference_section_addresses")),
              tarnix::overlays::get_section_addresses());
    // Gives back the reference taken by dlopen above, so this test does not keep the library in
    // memory when the mod is unloaded.
    dlclose(library);

    {
        std::lock_guard lock(mods::mod_mutex());
        mods::mod_manager().unload_mods();
        mods::mod_manager().close_mods();
    }
    // Both archives claim the id mod_n, so the first one goes before the second is written and
    // scanned.
    std::filesystem::remove(app / "mods" / "good.offline.nrm");
    offline_mod("small.offline");
    const auto failures = load({"mod_n"});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].details,
              "Failed to load offline mod library:" + (app / "mods" / "small.offline.so").string());
}

} // namespace
