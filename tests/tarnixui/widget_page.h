// The page that holds every widget, for the drawing tests: one context with
// the page, and the modal and prompt scenes drawn over it.
#pragma once

#include <tarnixui/basic_widgets.h>
#include <tarnixui/config_pages.h>
#include <tarnixui/input_widgets.h>
#include <tarnixui/mapping_widgets.h>
#include <tarnixui/modals.h>
#include <tarnixui/prompts.h>
#include <tarnixui/services.h>
#include <tarnixui/select.h>
#include <tarnixui/ui_context.h>

#include <tarnix/config.h>

#include <Rml/Controls.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace tarnixui_test {

using namespace tarnixui;

// A keyboard profile whose menu inputs are bound, with their prompt glyphs.
inline void register_page_services() {
    UiServices s;
    s.is_single_player_mode = [] { return true; };
    s.get_sp_keyboard_profile = [] { return 1; };
    s.get_sp_controller_profile = [] { return 0; };
    // Only profile 1 and slot 0 hold bindings. Input 18 there gives {1, 41}, and the text lambda
    // below turns id 41 into the Escape glyph; the same input in slot 1, or an input missing from
    // the map, gives a default InputBindingView.
    s.get_input_binding = [](std::int32_t profile, std::uint32_t input, std::uint32_t slot) {
        static const std::map<std::uint32_t, int> keys{{18, 41}, {19, 40}, {20, 42}, {22, 20}, {23, 8}};
        auto it = keys.find(input);
        if (profile != 1 || slot != 0 || it == keys.end()) return InputBindingView{};
        return InputBindingView{1, it->second};
    };
    s.get_binding_display_text = [](const InputBindingView& b) -> std::string {
        switch (b.id) {
        case 41: return "\u242F"; // Escape
        case 40: return "\u242E"; // Return
        case 42: return "\u242D"; // Backspace
        case 20: return "\uFF31"; // Q
        case 8: return "\uFF25";  // E
        default: return "UNKNOWN";
        }
    };
    register_services(s);
}

// A small icon, written where the page can load it.
inline std::string write_test_svg() {
    // The assets folder must exist before this runs, because an ofstream creates the file but not
    // its folders.
    std::string path = std::string(KVN_BUILD_ROOT) + "/assets/test_icon.svg";
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the path is handed out for loading.
    std::ofstream(path) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
                        << R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#f2f2f2" stroke-width="3"/>)"
                        << R"(<path d="M7 12 L11 16 L17 8" fill="none" stroke="#f2f2f2" stroke-width="3"/></svg>)";
    return path;
}

// The icons the widgets name, as simple outlines, in the assets folder.
inline void write_test_icons() {
    std::string folder = std::string(KVN_BUILD_ROOT) + "/assets/icons";
    // Has to come before the writes below, which cannot make folders themselves. It also makes
    // missing parents and accepts a folder left from an earlier run.
    std::filesystem::create_directories(folder);
    // Opening tag shared by every icon: a file is this head, one body from the table and the
    // closing tag.
    const char* head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)";
    const std::pair<const char*, const char*> icons[] = {
        {"Caret.svg", R"(<path d="M6 9 L12 15 L18 9" fill="none" stroke="#f2f2f2" stroke-width="2.5"/>)"},
        {"Question.svg", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#f2f2f2" stroke-width="2"/>)"
                         R"(<path d="M9 9 Q12 5 15 9 Q15 11 12 13 L12 15" fill="none" stroke="#f2f2f2" stroke-width="2"/>)"},
        {"RecordBorder.svg", R"(<circle cx="12" cy="12" r="10" fill="none" stroke="#f2f2f2" stroke-width="2"/>)"},
        {"RecordSpinner.svg", R"(<path d="M12 2 A10 10 0 0 1 22 12" fill="none" stroke="#f2f2f2" stroke-width="2"/>)"},
        {"Keyboard.svg", R"(<rect x="2" y="6" width="20" height="12" rx="2" fill="none" stroke="#f2f2f2" stroke-width="2"/>)"
                         R"(<path d="M6 14 L18 14" stroke="#f2f2f2" stroke-width="2"/>)"},
        {"Cont.svg", R"(<rect x="3" y="7" width="18" height="10" rx="5" fill="none" stroke="#f2f2f2" stroke-width="2"/>)"},
        {"PlusKeyboard.svg", R"(<path d="M12 5 L12 19 M5 12 L19 12" stroke="#f2f2f2" stroke-width="2"/>)"},
    };
    // Each pass opens, writes and closes one file, replacing an icon of the same name from an
    // earlier run.
    for (const auto& [name, body] : icons) std::ofstream(folder + "/" + name) << head << body << "</svg>";
}

// The settings tab the page's config rows show: one option of each kind.
inline std::unique_ptr<tarnix::config::Config> make_page_config() {
    // The ids given to the options here (mode, volume, name, vsync) are the ones build_widget_page
    // passes to its config rows, so an id has to change in both places.
    auto c = std::make_unique<tarnix::config::Config>("Graphics", "graphics");
    c->add_enum_option("mode", "Window mode", "",
                       {{0, "windowed", "Windowed"}, {1, "full", "Fullscreen"}, {2, "borderless", "Borderless"}}, 1);
    c->add_number_option("volume", "Volume", "", 0, 100, 5, 0, true, 40);
    c->add_option({"name", "Profile name", "", false, tarnix::config::ConfigOptionType::String,
                   tarnix::config::StringOptionInfo{"Player"}});
    c->add_bool_option("vsync", "Vertical sync", "", true);
    c->set_option_status_text("mode", "Restart needed");
    return c;
}

// What build_widget_page leaves for the tests. The element pointers point into the context's tree
// and own nothing; the config is the one thing this struct owns, which also makes it movable but
// not copyable. Open the context before working on the elements and close it afterwards.
struct WidgetPage {
    ContextId context;
    Element* page = nullptr;
    Toggle* checked_toggle = nullptr;
    Element* swatch = nullptr; // a plain PrimaryL square, for colour checks
    Select* open_select = nullptr;
    Select* closed_select = nullptr;
    BindingButton* binding = nullptr;
    PlayerCard* card = nullptr;
    ConfigPage* config_page = nullptr;
    // The config rows are built with a raw pointer to this object, so it must live as long as they
    // are in use. Being on the heap, it keeps its address when the WidgetPage is moved.
    std::unique_ptr<tarnix::config::Config> config;
};

// Makes an empty container under the parent, which the caller then fills. Call it while the
// context is open, as build_widget_page does.
inline Element* row(ContextId ctx, Element* parent) {
    Element* r = ctx.create_element<Element>(parent, 0u, "div", false);
    r->set_display(5);
    r->set_flex_direction(0);
    r->set_align_items(2);
    r->set_gap(16);
    r->set_margin_bottom(14);
    return r;
}

// Builds the page row by row in a context of its own and keeps pointers to the widgets that are
// needed later. It returns with the context closed and not yet shown, so the caller still has to
// call show_context. The icon file at `svg` should already be written, and the image source
// "?thumbnail" registered with the renderer.
inline WidgetPage build_widget_page(const std::string& svg) {
    WidgetPage w;
    w.context = create_context();
    ContextId ctx = w.context;
    ctx.open();
    Element* page = ctx.create_element<Element>(ctx.get_root_element(), 0u, "div", false);
    page->set_position(0);
    page->set_inset(0);
    page->set_padding(40);
    // The checked toggle and the binding buttons are translucent, so this colour shows through
    // them. The page test computes its expected pixels from it; another colour here changes those
    // numbers too.
    page->set_background_theme_color(theme::Background2);
    w.page = page;

    Element* labels = row(ctx, page);
    ctx.create_element<Label>(labels, "Title", LabelStyle::Title);
    ctx.create_element<Label>(labels, "Large", LabelStyle::Large);
    ctx.create_element<Label>(labels, "Normal text", LabelStyle::Normal);
    ctx.create_element<Label>(labels, "Small text", LabelStyle::Small);

    Element* buttons = row(ctx, page);
    // This array and `names` are read with the same index, and the loop's 7 is the length of both.
    // A new style needs an entry in each and a higher bound.
    const ButtonStyle styles[] = {ButtonStyle::Primary, ButtonStyle::Secondary, ButtonStyle::Tertiary,
                                  ButtonStyle::Success, ButtonStyle::Warning,   ButtonStyle::Danger,
                                  ButtonStyle::Basic};
    const char* names[] = {"Primary", "Secondary", "Tertiary", "Success", "Warning", "Danger", "Basic"};
    for (int i = 0; i < 7; ++i) ctx.create_element<Button>(buttons, names[i], styles[i], 48);
    Element* sizes = row(ctx, page);
    ctx.create_element<Button>(sizes, "Size 72", ButtonStyle::Primary, 72);
    ctx.create_element<Button>(sizes, "Size 48", ButtonStyle::Primary, 48);
    ctx.create_element<Button>(sizes, "Size 32", ButtonStyle::Primary, 32);
    Button* disabled = ctx.create_element<Button>(sizes, "Disabled", ButtonStyle::Primary, 48);
    disabled->set_enabled(false);

    Element* media = row(ctx, page);
    ctx.create_element<IconButton>(media, svg, ButtonStyle::Secondary, 56);
    // The source is a registered name, not a file. The size set below equals the 65 x 40 pixels
    // that thumbnail_pixels makes, so the picture keeps its proportions.
    Image* image = ctx.create_element<Image>(media, "?thumbnail");
    image->set_width(65, Unit::Px);
    image->set_height(40, Unit::Px);
    Svg* picture = ctx.create_element<Svg>(media, svg);
    picture->set_width(40);
    picture->set_height(40);
    Toggle* off = ctx.create_element<Toggle>(media, 0);
    (void)off;
    w.checked_toggle = ctx.create_element<Toggle>(media, 0);
    // Setting the state from code puts the knob at its end at once, without the glide that follows
    // a click, so even the first frame shows it in place.
    w.checked_toggle->set_checked(true);
    ctx.create_element<IconToggle>(media, svg, svg, 1);
    ctx.create_element<PillButton>(media, "Pill", svg, ButtonStyle::Primary, 48);
    w.swatch = ctx.create_element<Element>(media, 0u, "div", false);
    w.swatch->set_width(40, Unit::Px);
    w.swatch->set_height(40, Unit::Px);
    w.swatch->set_background_theme_color(theme::PrimaryL);

    Element* radios = row(ctx, page);
    Radio* radio = ctx.create_element<Radio>(radios);
    radio->add_option("Low");
    radio->add_option("Medium");
    radio->add_option("High");
    // Index 1 is "Medium" and index 2, disabled next, is "High", so the row shows a plain, a
    // selected and a disabled option. Both lines index options that must have been added first.
    radio->set_index(1);
    radio->get_options()[2]->set_enabled(false);

    Element* sliders = row(ctx, page);
    const SliderType types[] = {SliderType::Decimal, SliderType::Percent, SliderType::Integer};
    // Read with the same index as `types` and `maxima`. With a range starting at 0, the handles
    // stand at 75, 40 and 70 per cent: 0.75 of 1, 40 of 100 and 7 of 10.
    const double values[] = {0.75, 40, 7};
    const double maxima[] = {1, 100, 10};
    for (int i = 0; i < 3; ++i) {
        Slider* s = ctx.create_element<Slider>(sliders, types[i]);
        s->set_width(300, Unit::Px);
        s->set_precision(2);
        s->set_max(maxima[i]);
        s->set_value(values[i]);
    }

    Element* inputs = row(ctx, page);
    TextInput* text = ctx.create_element<TextInput>(inputs, true);
    text->set_width(260, Unit::Px);
    text->set_text("Player name");
    // The false flag makes this a password input, which masks its text; the input above passes
    // true and shows it.
    TextInput* password = ctx.create_element<TextInput>(inputs, false);
    password->set_width(260, Unit::Px);
    password->set_text("secret");

    // Drop-down lists, the input-mapping widgets and a settings page.
    Element* mapping = row(ctx, page);
    // Replaces, for this row only, the alignment that row() has just set.
    mapping->set_align_items(0);
    const std::vector<SelectOption> profiles{{"Keyboard", "0"}, {"Controller", "1"}, {"Custom", "2"}};
    // The first pass makes the select that stays closed, with "1", and the second the one to be
    // opened, with "2". Neither is open yet: open_the_select does that once the page is shown.
    for (int open = 0; open < 2; ++open) {
        Element* box = ctx.create_element<Element>(mapping, 0u, "div", false);
        box->set_width(200, Unit::Px);
        Select* s = ctx.create_element<Select>(box, profiles, open ? "2" : "1");
        (open ? w.open_select : w.closed_select) = s;
    }
    Element* bindings = ctx.create_element<Element>(mapping, 0u, "div", false);
    bindings->set_display(5);
    bindings->set_gap(8);
    bindings->set_width(200, Unit::Px);
    w.binding = ctx.create_element<BindingButton>(bindings, "\u21A7");
    // The same text that the binding text service returns for an id it has no glyph for, so the
    // page shows that case beside a real glyph.
    ctx.create_element<BindingButton>(bindings, "UNKNOWN");
    Element* cards = row(ctx, page);
    w.card = ctx.create_element<PlayerCard>(cards, 0, true);
    w.card->update();

    // Made before the rows, since they take a pointer to it when they are created.
    w.config = make_page_config();
    w.config_page = ctx.create_element<ConfigPage>(page, 0u);
    w.config_page->set_position(0);
    // With the sizes below, the settings page covers x 720 to 1240 and y 300 to 680. The page test
    // reads the pixel at (1000, 650) and expects Background3 there, so keep that point inside and
    // free of widgets.
    w.config_page->set_left(720, Unit::Px);
    w.config_page->set_top(300, Unit::Px);
    w.config_page->set_width(520, Unit::Px);
    w.config_page->set_height(380, Unit::Px);
    w.config_page->set_background_theme_color(theme::Background3);
    Element* column = w.config_page->get_body()->get_left();
    column->set_padding(4);
    // One column of rows; the descriptions' column is not shown here.
    w.config_page->get_body()->get_right()->set_display(0);
    // The rows see the config as const, so an edit could reach it only through this callback, and
    // it does nothing: the page keeps the values from make_page_config.
    auto change = [](const std::string&, tarnix::config::ConfigValue) {};
    auto hover = [](const std::string&) {};
    const tarnix::config::Config* config = w.config.get();
    ctx.create_element<ConfigOptionEnum>(column, "mode", 0u, config, change, hover);
    ctx.create_element<ConfigOptionNumber>(column, "volume", 1u, config, change, hover);
    ctx.create_element<ConfigOptionString>(column, "name", 2u, config, change, hover);
    ctx.create_element<ConfigOptionBool>(column, "vsync", 3u, config, change, hover);
    ctx.close();
    return w;
}

// Opens the open Select's list, as a click would.
inline void open_the_select(WidgetPage& w) {
    w.context.open();
    // If the widget's element is not a select control, the cast gives null and the list just stays
    // closed. The page test notices by requiring the list's box to be more than 60 high.
    if (auto* control = dynamic_cast<Rml::ElementFormControlSelect*>(w.open_select->get_rml_element()))
        control->ShowSelectBox();
    w.context.close();
}

// A 65 x 40 gradient, as a decoded thumbnail would arrive.
inline std::vector<unsigned char> thumbnail_pixels() {
    std::vector<unsigned char> rgba(65 * 40 * 4);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 65; ++x) {
            // Four bytes per pixel, row after row from the top: the pixel at x 2, y 1 starts at
            // (65 + 2) * 4 = 268.
            unsigned char* p = &rgba[(y * 65 + x) * 4];
            // Dividing by the last column, 64, and not by the width lets red run the full way from
            // 0 to 255; x 32 gives 127. Green does the same down the rows with 39.
            p[0] = static_cast<unsigned char>(x * 255 / 64);
            p[1] = static_cast<unsigned char>(y * 255 / 39);
            p[2] = 160;
            // Fully opaque, so the colour bytes are the same with or without premultiplied alpha.
            p[3] = 255;
        }
    return rgba;
}

// Returns the modal already up, but with its context closed again. To take it down, the caller
// opens modal->context, calls modal->close() and closes the context, as draw_scenes does.
inline Modal* build_modal(const std::string& svg) {
    Modal* modal = Modal::create(ModalType::Default);
    modal->context.open();
    modal->context.create_element<Label>(modal->header->left, "A modal", LabelStyle::Large);
    modal->context.create_element<Label>(modal->body, "The body of a plain modal.", LabelStyle::Normal)
        ->set_padding(24);
    modal->context.create_element<IconButton>(modal->header->right, svg, ButtonStyle::Tertiary, 56);
    // Not the same as context.open() above: that one makes the context ready for building, this
    // one puts the finished modal up.
    modal->open();
    modal->context.close();
    return modal;
}

// Works like build_modal, with the same steps to take it down. The content of a tab is not built
// here but by the function given to add_tab, which creates its label in the context and body it is
// handed.
inline TabbedModal* build_tabbed_modal() {
    TabbedModal* modal = TabbedModal::create(ModalType::Default);
    modal->context.open();
    // Each lambda copies the pointer `name`. It points to a string literal, so it stays valid even
    // when a tab is built after this loop has ended.
    for (const char* name : {"General", "Graphics", "Sound", "Controls"})
        modal->add_tab(name, name, [name](ContextId c, Element* body) {
            c.create_element<Label>(body, std::string(name) + " settings", LabelStyle::Large)->set_padding(24);
        });
    modal->open();
    modal->context.close();
    return modal;
}

// One scene of the drawing tests, up and waiting to be drawn.
struct Scene {
    // Must differ from scene to scene, or one PNG would overwrite another.
    std::string name; // also the PNG's name
    // Points to a local of draw_scenes, so it may be used during the callback but not kept after
    // it.
    WidgetPage* page;
    TabbedModal* tabbed = nullptr; // while the tabbed modal is up
};

// The page, then each modal and prompt over it in turn: `draw` runs once per
// scene and draws it as many frames as it likes. Leaves everything hidden.
inline void draw_scenes(const std::string& svg, const std::function<void(const Scene&)>& draw) {
    // Seven scenes follow, and the test that runs them checks for that number, so adding or
    // removing one means changing the test as well.
    WidgetPage page = build_widget_page(svg);
    show_context(page.context);
    open_the_select(page);
    draw({"widget_page", &page});
    Modal* modal = build_modal(svg);
    draw({"modal", &page});
    // The modal is taken down before the next one is built, so the tabbed modal is drawn over the
    // page alone.
    modal->context.open();
    modal->close();
    modal->context.close();
    TabbedModal* tabbed = build_tabbed_modal();
    draw({"tabbed_modal", &page, tabbed});
    tabbed->context.open();
    tabbed->close();
    tabbed->context.close();
    open_choice_prompt("Choice", "Two buttons.", "Yes", "No", [] {}, [] {});
    draw({"prompt_choice", &page});
    // The callback outlives this call, so it is set just before the quit prompt opens and cleared
    // once that scene is drawn; otherwise it would still be there for later scenes and tests.
    set_restart_callback([] {});
    open_quit_game_prompt();
    draw({"prompt_three", &page});
    set_restart_callback(nullptr);
    open_info_prompt("Information", "One button.", "OK", [] {});
    draw({"prompt_info", &page});
    open_notification("Notification", "No buttons.");
    draw({"prompt_notification", &page});
    // The prompts above are opened one after another with no close between them; this one call
    // ends the last of them before the page is hidden.
    close_prompt();
    hide_context(page.context);
}

} // namespace tarnixui_test
