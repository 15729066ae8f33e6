// The config modal over the built-in settings tabs: opening it on the
// graphics tab from the launcher (the options page built, laid out and drawn
// in the first frame) against one idle frame of the open modal, in one run.

#include <tarnixui/config/general_tab.h>
#include <tarnixui/config/registry.h>
#include <tarnixui/menus/config_modal.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/menus/menus.h>
#include <tarnixui/menus/options_page.h>
#include <tarnixui/menus/sound_tab.h>
#include <tarnixui/modals.h>
#include <tarnixui/theme.h>
#include <tarnixui/ui_context.h>
#include <tarnixui/ui_runtime.h>

#include <tarnix/game_registry.h>

#include <Rml/Core.h>

#include <benchmark/benchmark.h>

#include "null_render_interface.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace {

using namespace tarnixui;

constexpr int width = 1920, height = 1080;

struct Session {
    NullInterface ri;
    std::filesystem::path folder;

    Session() {
        std::filesystem::current_path(KVN_BUILD_ROOT);
        std::string pattern = (std::filesystem::temp_directory_path() / "kvn_modal_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) folder = pattern;
        tarnix::set_config_path(folder);
        programconfig::set_program_name("Korvane");
        config::create_general_tab({true, false, true}, "General");
        config::create_graphics_tab("Graphics");
        config::create_sound_tab("Sound");
        // A tab without a page to leave the graphics tab for, so that each
        // opening builds the graphics page anew and writes no settings file.
        config::register_tab("Blank", "blank", nullptr, nullptr, nullptr);
        install_menus();
        config::finalize();
        UiServices services;
        fill_menu_services(services);
        register_services(services);
        register_primary_font("Inter-Regular.otf", "Inter");
        add_primary_font_file("Inter-Bold.otf");
        start_ui(ri.GetAdaptedInterface(), Rml::Vector2i(width, height));
        for (int i = 0; i < 3; ++i) present_frame(width, height);
    }
    ~Session() {
        stop_ui();
        register_services({});
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    static bool graphics_page_shown() {
        TabbedModal* modal = config::get_modal();
        if (!is_context_shown(modal->context) || modal->body->get_children().empty()) return false;
        auto* page = dynamic_cast<ConfigPageOptionsMenu*>(modal->body->get_children().front());
        return page != nullptr && page->get_apply_button() != nullptr;
    }
    // What the launcher's Settings option does, on the graphics tab, and the
    // frame that builds and draws the page.
    static void open_on_graphics() {
        config::set_tab("graphics");
        hide_all_contexts();
        config::open();
        present_frame(width, height);
    }
    static void leave_for_blank_and_close() {
        config::set_tab("blank");
        present_frame(width, height);
        TabbedModal* modal = config::get_modal();
        modal->context.open();
        modal->close();
        modal->context.close();
        present_frame(width, height);
    }
};

// Destroyed at exit, before the UI's own tables, so the UI stops cleanly.
Session& session() {
    static Session s;
    return s;
}

void BM_OpenConfigModalOnGraphicsTab(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        state.PauseTiming();
        Session::leave_for_blank_and_close();
        if (!config::get_modal()->body->get_children().empty()) state.SkipWithError("the page was kept");
        state.ResumeTiming();
        Session::open_on_graphics();
        state.PauseTiming();
        if (!Session::graphics_page_shown()) state.SkipWithError("the graphics page was not built");
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(s.ri.vertices);
}
BENCHMARK(BM_OpenConfigModalOnGraphicsTab)->Unit(benchmark::kMillisecond);

void BM_ConfigModalGraphicsIdleFrame(benchmark::State& state) {
    Session& s = session();
    if (!Session::graphics_page_shown()) {
        Session::leave_for_blank_and_close();
        Session::open_on_graphics();
    }
    for (int i = 0; i < 3; ++i) present_frame(width, height);
    if (!Session::graphics_page_shown()) state.SkipWithError("the graphics page is not shown");
    for (auto _ : state) present_frame(width, height);
    benchmark::DoNotOptimize(s.ri.vertices);
}
BENCHMARK(BM_ConfigModalGraphicsIdleFrame)->Unit(benchmark::kMillisecond);

} // namespace
