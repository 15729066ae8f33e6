// Seeds of the front end's readers: controls.json, shortcuts.vdf, the Spanish
// voice bank, colours, RML markup and RCSS style sheets.
#include <tarnixinput/controllers.h>
#include <tarnixinput/controls_file.h>
#include <tarnixinput/profiles.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "kvn/spanish_voices.h"
#include "kvn/steam/shortcut.h"
#include "kvn/steam/vdf.h"
#include "seeds.h"

namespace kvn_fuzz {

namespace {

Bytes read_back(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JSON file without its indentation: the same document in a third of the
// bytes, so that each mutation of it is read sooner and lands on content.
Bytes compact_json(const Bytes& file) {
    const std::string text = nlohmann::json::parse(file.begin(), file.end()).dump();
    return Bytes(text.begin(), text.end());
}

// The defaults as saved, then with a custom keyboard profile and a known
// controller, both compacted.
Seeds controls_seeds() {
    using namespace tarnixinput;
    const std::filesystem::path path = scratch_folder() / "seed-controls.json";
    load_controls(scratch_folder() / "no-controls.json");
    KVN_FUZZ_CHECK(save_controls(path));
    Seeds seeds = {compact_json(read_back(path))};
    const std::int32_t custom = add_profile("custom_1", "Mine", DeviceKind::Keyboard, true);
    reset_profile_to_defaults(custom, DeviceKind::Keyboard);
    set_player_profile(1, custom, DeviceKind::Keyboard);
    ControllerIdentity pad;
    pad.vendor = 0x45E;
    pad.product = 0x28E;
    pad.version = 0x110;
    pad.crc16 = 7;
    pad.serial = "ABC";
    pad.hash = hash_controller_numbers(pad.vendor, pad.product, pad.version, pad.crc16);
    set_controller_profile(pad, get_sp_controller_profile());
    KVN_FUZZ_CHECK(save_controls(path));
    seeds.push_back(compact_json(read_back(path)));
    return seeds;
}

// A list as the shortcut writer leaves it: two entries, one of them ours.
Seeds vdf_seeds() {
    using namespace kvn::steam;
    VdfNode root;
    VdfNode shortcuts = make_map_node("shortcuts");
    VdfNode other = make_map_node("0");
    other.children = {make_string_node("AppName", "Other"), make_int32_node("appid", -5), make_map_node("tags")};
    VdfNode ours = make_map_node("1");
    ours.children = shortcut_fields("/opt/game/KvNTarnixed");
    shortcuts.children = {other, ours};
    root.children = {shortcuts};
    Bytes file;
    write_vdf(file, root);
    return {file};
}

// Header only: magic and table; the driver's first byte asks for the full size or not.
Seeds voice_seeds() {
    using namespace kvn::dub;
    Bytes header(header_size, 0);
    const char magic[8] = {'K', 'V', 'N', 'V', 'O', 'X', '1', '\0'};
    std::copy(magic, magic + 8, header.begin());
    for (std::size_t j = 0; j < voice_count; j++) {
        const std::uint32_t offset = static_cast<std::uint32_t>(j * 0x1000);
        for (int k = 0; k < 4; k++) {
            header[8 + 4 * j + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(offset >> (24 - 8 * k));
        }
    }
    return {prefixed(1, header), prefixed(0, header)};
}

Seeds color_seeds() {
    Seeds seeds;
    for (const char* text : {"#fff", "#ffff", "#12ab9f", "#12ab9f80", "rgb(1, 2, 300)", "rgba(10,20,30,0.5)",
                             "rgba(10,20,30,50%)", "red", "Transparent", "whitesmoke"}) {
        seeds.push_back(bytes(text));
    }
    return seeds;
}

Seeds rml_seeds() {
    return {bytes("<div id=\"a\" class=\"x y\" style=\"width: 20px; color: #f80;\">Text <b>bold</b>"
                  "<span>more</span><br/></div><p>a &amp; b &lt; c</p>"),
            bytes("<input type=\"text\" value=\"hi\"/><input type=\"checkbox\" checked=\"\"/>"
                  "<input type=\"range\" min=\"0\" max=\"10\" value=\"3\"/><select><option value=\"1\">One</option>"
                  "<option value=\"2\" selected=\"\">Two</option></select><button>Go</button>"
                  "<img src=\"a.png\" width=\"4\" height=\"4\"/><textarea>t</textarea>"),
            bytes("<div style=\"display: flex; flex-direction: column; overflow: auto; height: 10px;\">"
                  "<div style=\"flex: 1 1 0; margin: 2px auto;\">1</div><div>2</div><div>3</div></div>")};
}

Seeds rcss_seeds() {
    return {bytes("div { color: red; width: 50%; margin: 1px 2dp; }\n"
                  ".b > p, #a span:hover { font-size: 12px; line-height: 1.5; border: 1px #0f0; }\n"
                  "p::before { content: \"x\"; }\n"
                  "@media (min-width: 10px) { .c { display: none; } }"),
            bytes("* { display: flex; flex: 1 1 0; gap: 3px; overflow: hidden; }\n"
                  "input:focus { transform: translate(1px, 2%) rotate(45deg) scale(2); "
                  "transition: color 0.2s linear; }\n"
                  "@keyframes k { from { opacity: 0; } to { opacity: 1; } }\n"
                  "button:not(.a) { animation: 1s k infinite; decorator: gradient(vertical #fff #000); }")};
}

} // namespace

std::vector<SeedSource> front_end_seed_sources() {
    return {{"controls_json", controls_seeds}, {"shortcuts_vdf", vdf_seeds}, {"spanish_voices", voice_seeds},
            {"color_parser", color_seeds},     {"rml", rml_seeds},          {"rcss", rcss_seeds}};
}

} // namespace kvn_fuzz
