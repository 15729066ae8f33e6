/*
 * Reads the command line, applies setting changes and passes the rest on to the program.
 * parse_arguments walks the arguments once, collecting errors instead of stopping at them; changed
 * configs are gathered in a set and saved together at the end. parse_command_line acts on the
 * outcome: it prints the help or the settings, or shows the errors and returns the arguments to
 * run with. The listing and the refusal messages share describe_values, so both name the same
 * values.
 */
#include "kvn/cli.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "kvn/config_tabs.h"
#include "kvn/game_table.h"
#include "kvn/services.h"
#include "platform/log.h"
#include "tarnix/game_registry.h"

namespace kvn::cli {

namespace {

using tarnix::config::Config;
using tarnix::config::ConfigOption;
using tarnix::config::ConfigOptionType;
using tarnix::config::ConfigValue;

std::string lower(std::string text) {
    for (char& c : text) {
        // The cast matters: tolower is undefined for negative values, which bytes of non-ASCII
        // text can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A setting that matches the name given to --set. The pointers lead into the config and its
// schema, so a candidate must not outlive them.
struct Candidate {
    std::string tab_id;
    Config* config;
    const ConfigOption* option;
};

// The parsed value, or the reason it was refused.
struct Parsed {
    bool ok = false;
    ConfigValue value;
    std::string reason;
};

Parsed accepted(ConfigValue value) {
    Parsed p;
    p.ok = true;
    p.value = std::move(value);
    return p;
}

// ok stays false from its default, and value must not be used.
Parsed refused(std::string reason) {
    Parsed p;
    p.reason = std::move(reason);
    return p;
}

// Turns the text into the variant type that fits the option. Text that can't be understood is
// refused with a hint at what would be accepted; a number out of range is adjusted instead.
Parsed parse_value(const ConfigOption& option, const std::string& text) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto& info = std::get<tarnix::config::EnumOptionInfo>(option.info);
        const std::string wanted = normalize_choice(text);
        for (const auto& choice : info.options) {
            // Both the key and the displayed name match, ignoring case, spaces and punctuation, so
            // "Full Screen" finds a choice whose key is fullscreen.
            if (wanted == normalize_choice(choice.key) || wanted == normalize_choice(choice.name)) {
                return accepted(ConfigValue{choice.value});
            }
        }
        return refused("use one of: " + describe_values(option));
    }
    case ConfigOptionType::Number: {
        const auto& info = std::get<tarnix::config::NumberOptionInfo>(option.info);
        std::string number = text;
        if (!number.empty() && number.back() == '%') {
            number.pop_back();
        }
        char* end = nullptr;
        // strtod is skipped for empty text, which leaves end null; the test for empty below
        // therefore has to come before those that use end.
        const double v = number.empty() ? 0 : std::strtod(number.c_str(), &end);
        // end at the start means no number was found, and anything left after it means trailing
        // text, as in "5x". strtod also reads "inf" and "nan", which isfinite turns away.
        if (number.empty() || end == number.c_str() || *end != '\0' || !std::isfinite(v)) {
            return refused("use a number, " + describe_values(option));
        }
        double value = v;
        if (info.step > 0) {
            // Steps are counted from the minimum, not from zero: with a minimum of 10 and a step
            // of 25, 40 becomes round(1.2) * 25 + 10 = 35.
            value = std::round((value - info.min) / info.step) * info.step + info.min;
        }
        if (info.min < info.max) {
            // Has to follow the rounding, which can overshoot: from 0 to 10 in steps of 4, the
            // value 10 rounds to 12 and is brought back to 10. Without a proper range, where min
            // isn't below max, no limit is applied.
            value = std::clamp(value, info.min, info.max);
        }
        return accepted(ConfigValue{value});
    }
    case ConfigOptionType::String: return accepted(ConfigValue{text});
    case ConfigOptionType::Bool: {
        const std::string b = lower(text);
        if (b == "1" || b == "on" || b == "yes" || b == "true") {
            return accepted(ConfigValue{true});
        }
        if (b == "0" || b == "off" || b == "no" || b == "false") {
            return accepted(ConfigValue{false});
        }
        return refused("use on or off");
    }
    default: return refused("this setting can't be set from the command line");
    }
}

// Formats a value for the listing. The variant is probed with get_if, so a value whose type
// doesn't fit the option gives "?" instead of throwing.
std::string value_text(const ConfigOption& option, const ConfigValue& value) {
    char buffer[64];
    switch (option.type) {
    case ConfigOptionType::Enum:
        if (const std::uint32_t* v = std::get_if<std::uint32_t>(&value)) {
            const auto& choices = std::get<tarnix::config::EnumOptionInfo>(option.info).options;
            auto it = tarnix::config::find_enum_option_by_value(choices, *v);
            // Shows the key, which --set accepts, or the bare number when no choice has this
            // value.
            return it != choices.end() ? it->key : std::to_string(*v);
        }
        break;
    case ConfigOptionType::Number:
        if (const double* v = std::get_if<double>(&value)) {
            std::snprintf(buffer, sizeof(buffer), "%g", *v);
            return buffer;
        }
        break;
    case ConfigOptionType::String:
        if (const std::string* v = std::get_if<std::string>(&value)) {
            return *v;
        }
        break;
    case ConfigOptionType::Bool:
        if (const bool* v = std::get_if<bool>(&value)) {
            return *v ? "on" : "off";
        }
        break;
    default: break;
    }
    return "?";
}

// The value of an option that takes one: the next argument, whatever it looks like.
std::optional<std::string> next_value(int argc, const char* const* argv, int& i, const std::string& option,
                                      const std::string& what, std::vector<std::string>& errors) {
    if (i + 1 < argc) {
        // Moves the caller's index on as well, so the loop in parse_arguments doesn't read the
        // value as an option of its own.
        return std::string(argv[++i]);
    }
    errors.push_back(option + " needs " + what);
    return std::nullopt;
}

std::string resolve_game(const std::string& value) {
    const std::string l = lower(value);
    if (l == "jp" || l == "jpn" || l == "japanese") {
        return game_id_jp;
    }
    if (l == "en" || l == "english" || l == "translation") {
        return game_id_en;
    }
    // Anything else passes through with its case unchanged, which is how full game IDs get by. The
    // name isn't checked here.
    return value;
}

// Stores the ROM for the first game that takes it; the chosen game id, or none.
std::optional<std::string> resolve_rom(const std::string& path_text, std::vector<std::string>& errors) {
    // Built from char8_t so that the text is taken as UTF-8; a plain string would be read in the
    // system's code page on Windows.
    const std::filesystem::path path(std::u8string(path_text.begin(), path_text.end()));
    bool wrong_version = false;
    for (const tarnix::GameDefinition& game : tarnix::get_registered_games()) {
        // Each registered game is tried in turn. Problems with the file itself, or with storing
        // it, end the search at once.
        switch (tarnix::select_rom(path, game.game_id)) {
        case tarnix::RomValidationError::Good: return game.game_id;
        case tarnix::RomValidationError::FailedToOpen:
            errors.push_back("--rom: couldn't open the ROM " + path_text);
            return std::nullopt;
        case tarnix::RomValidationError::EmptyFile:
            errors.push_back("--rom: " + path_text + " is empty");
            return std::nullopt;
        case tarnix::RomValidationError::NotARom:
            errors.push_back("--rom: " + path_text + " isn't a ROM");
            return std::nullopt;
        case tarnix::RomValidationError::FailedToStore:
            errors.push_back("--rom: " + path_text + " is Korvane, but it couldn't be saved in " +
                             tarnix::get_config_path().string() + "; check that the folder can be written to");
            return std::nullopt;
        // Remembered while the search goes on, since a later game may still take the ROM. It only
        // picks the wording of the final error.
        case tarnix::RomValidationError::IncorrectVersion: wrong_version = true; break;
        default: break;
        }
    }
    errors.push_back("--rom: " + path_text +
                     (wrong_version ? " is Korvane, but not the Japanese release's code" : " isn't Korvane"));
    return std::nullopt;
}

// Each config is written once, however many of its settings were changed.
void save_touched(const std::set<Config*>& touched) {
    for (Config* config : touched) {
        config->save();
    }
}

} // namespace

const std::vector<std::string>& settings_tab_ids() {
    // The order is that of the listing and of the tabs suggested for an ambiguous name. IDs must
    // be lower case, because apply_set_option lowers the tab it was given before comparing.
    static const std::vector<std::string> ids = {"general", "graphics", "sound", "enhancements", "cheats"};
    return ids;
}

// Keeps ASCII letters and digits only, in lower case: "16:9" becomes "169". Both sides of a
// comparison must go through this.
std::string normalize_choice(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && std::isalnum(u)) {
            out += static_cast<char>(std::tolower(u));
        }
    }
    return out;
}

std::string describe_values(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        std::string text;
        for (const auto& choice : std::get<tarnix::config::EnumOptionInfo>(option.info).options) {
            text += (text.empty() ? "" : ", ") + choice.key;
        }
        return text;
    }
    case ConfigOptionType::Number: {
        const auto& info = std::get<tarnix::config::NumberOptionInfo>(option.info);
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%g to %g%s", info.min, info.max, info.percent ? " (percent)" : "");
        return buffer;
    }
    case ConfigOptionType::String: return "text";
    case ConfigOptionType::Bool: return "on or off";
    default: return {};
    }
}

// Handles one tab.setting=value text. A refusal adds one error and changes nothing. On success the
// value is set in memory and the config is added to touched, which the caller must save.
void apply_set_option(std::vector<std::string>& errors, std::set<Config*>& touched, const std::string& text) {
    auto refuse = [&](const std::string& reason) { errors.push_back("--set " + text + ": " + reason); };
    // Split at the first equals sign, so the value may contain more: in "a.b=c=d" the value is
    // "c=d".
    const std::size_t equals = text.find('=');
    if (text.empty() || equals == std::string::npos) {
        refuse("write it as tab.setting=value");
        return;
    }
    const std::string key = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    std::string tab;
    // Without a dot the whole key is the setting and every listed tab is searched.
    // "graphics.wm_option" splits into the tab graphics and the setting wm_option.
    std::string setting = key;
    if (const std::size_t dot = key.find('.'); dot != std::string::npos) {
        tab = lower(key.substr(0, dot));
        setting = key.substr(dot + 1);
    }
    const std::string wanted = lower(setting);
    std::vector<Candidate> candidates;
    for (const std::string& id : settings_tab_ids()) {
        if (!tab.empty() && tab != id) {
            continue;
        }
        Config* config = config::find_config(id);
        if (config == nullptr) {
            continue;
        }
        for (const ConfigOption& option : config->schema.options) {
            // Hidden options are passed over, so they are reported as unknown, in keeping with the
            // listing, which leaves them out too.
            if (!option.hidden && lower(option.id) == wanted) {
                candidates.push_back({id, config, &option});
            }
        }
    }
    if (candidates.empty()) {
        refuse("no setting \"" + key + "\" (--list-settings lists them)");
        return;
    }
    // The message spells out each full name, ready to be used with --set.
    if (candidates.size() > 1) {
        std::string reason = "\"" + key + "\" is on more than one tab; write it as";
        for (const Candidate& c : candidates) {
            reason += " " + c.tab_id + "." + c.option->id;
        }
        refuse(reason);
        return;
    }
    const Candidate& c = candidates.front();
    Parsed parsed = parse_value(*c.option, value);
    if (!parsed.ok) {
        refuse(parsed.reason);
        return;
    }
    // Uses the option's own id from the schema, as the user's spelling may differ in case.
    c.config->set_option_value(c.option->id, parsed.value);
    touched.insert(c.config);
}

// Settings are applied in the order given, so a later --set of the same setting wins. The returned
// arguments begin with the program's name and keep whatever isn't recognised here.
Outcome parse_arguments(int argc, const char* const* argv) {
    Outcome out;
    out.arguments.push_back(argc >= 1 ? argv[0] : "KvNTarnixed");
    std::set<Config*> touched;
    std::string chosen_game;
    bool list = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "/?" || arg == "--help") {
            // Returns at once: later arguments aren't read, and settings changed by earlier ones
            // aren't saved.
            out.end = End::Help;
            return out;
        } else if (arg == "--set") {
            if (auto v = next_value(argc, argv, i, arg, "tab.setting=value", out.errors)) {
                apply_set_option(out.errors, touched, *v);
            }
        } else if (arg.size() >= 6 && arg.compare(0, 6, "--set=") == 0) {
            apply_set_option(out.errors, touched, arg.substr(6));
        } else if (arg == "--list-settings") {
            list = true;
        } else if (arg == "--game") {
            if (auto v = next_value(argc, argv, i, arg, "a game (jp, en or kvn)", out.errors)) {
                chosen_game = resolve_game(*v);
            }
        } else if (arg == "--rom") {
            if (auto v = next_value(argc, argv, i, arg, "a ROM file", out.errors)) {
                if (auto game = resolve_rom(*v, out.errors)) {
                    // --rom and --game set the same choice, so the last successful one counts. A
                    // ROM that was refused leaves an earlier choice in place.
                    chosen_game = *game;
                }
            }
        } else if (arg == "--windowed") {
            // A shorthand that takes the same path as --set, including its checks and error texts.
            apply_set_option(out.errors, touched, "graphics.wm_option=windowed");
        } else if (arg == "--fullscreen") {
            apply_set_option(out.errors, touched, "graphics.wm_option=fullscreen");
        } else {
            // Not an error: unknown arguments are left for the code that receives the list.
            out.arguments.push_back(arg);
        }
    }
    // Done for both a run and a listing, once all options are read, so several changes to one tab
    // cost one write.
    save_touched(touched);
    if (!chosen_game.empty()) {
        // The choice is passed on as a plain --game option with the resolved ID, whether it came
        // from --game or --rom.
        out.arguments.push_back("--game");
        out.arguments.push_back(chosen_game);
    }
    out.end = list ? End::ListSettings : End::Run;
    return out;
}

// Returns no value when the program should end after printing, otherwise the arguments to start
// with. Errors don't prevent a start; the options concerned are just left out.
std::optional<std::vector<std::string>> parse_command_line(int argc, const char* const* argv) {
    Outcome out = parse_arguments(argc, argv);
    switch (out.end) {
    case End::Help: print_help(stdout); return std::nullopt;
    case End::ListSettings:
        for (const std::string& e : out.errors) {
            // The text goes through "%s" because it repeats what the user typed, where a percent
            // sign would be taken as a format.
            platform::log_error("%s", e.c_str());
        }
        list_settings(stdout);
        return std::nullopt;
    case End::Run: break;
    }
    if (!out.errors.empty()) {
        // All errors are collected into one box, so several bad options don't bring up several
        // boxes.
        std::string text = "Some command line options weren't used:\n";
        for (const std::string& e : out.errors) {
            platform::log_error("%s", e.c_str());
            text += "\n" + e;
        }
        text += "\n\n--help lists the options, --list-settings the settings.";
        ui_service().show_warning_box("Korvane Tarnixed", text);
    }
    return out.arguments;
}

void print_help(std::FILE* out) {
    static const char* const lines[] = {
        "Korvane Tarnixed",
        "",
        "  --game <jp|en|kvn>       Start the game straight away: jp the Japanese ROM, en the",
        "                           translation, kvn whichever is loaded. Also the full IDs",
        "                           kvn.n64.jp.1.0 and kvn.n64.en.fan.",
        "  --rom <file>             Load that ROM (as Load ROM does) and start it.",
        "  --set <tab.setting=value>",
        "                           Change a setting and save it, as the menu does. Repeat for",
        "                           more. The tab can be left out when only one tab has the",
        "                           setting. Example: --set graphics.wm_option=fullscreen",
        "  --fullscreen, --windowed The Graphics tab's window mode.",
        "  --list-settings          List every setting, its values and its current value.",
        "  --help                   This list.",
        "",
        "Settings and saves go in the game's folder when portable.txt is there (the default",
        "for new installs); delete it to use the user folder instead.",
    };
    for (const char* line : lines) {
        std::fprintf(out, "%s\n", line);
    }
    std::fflush(out);
}

// Prints the current values in the tab.setting form that --set takes, with the name and possible
// values on the line below. Tabs without a config are skipped. As parse_arguments has already run,
// changes made on the same command line show up here.
void list_settings(std::FILE* out) {
    for (const std::string& id : settings_tab_ids()) {
        Config* config = config::find_config(id);
        if (config == nullptr) {
            continue;
        }
        std::fprintf(out, "[%s]\n", id.c_str());
        for (const ConfigOption& option : config->schema.options) {
            if (option.hidden) {
                continue;
            }
            std::fprintf(out, "  %s.%s = %s\n      %s%s%s\n", id.c_str(), option.id.c_str(),
                         value_text(option, config->get_option_value(option.id)).c_str(), option.name.c_str(),
                         option.name.empty() ? "" : ": ", describe_values(option).c_str());
        }
    }
    std::fflush(out);
}

} // namespace kvn::cli
