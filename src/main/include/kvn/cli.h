#pragma once

// The command line, read once at start-up after the settings were loaded and
// before the runtime starts: help, the settings listing, settings changes
// saved as the settings menu saves them, the window mode, a ROM to store and
// a game to start. Arguments it does not know go on to the runtime. Problems
// never stop the start: they are collected and shown together.

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarnix/config.h"

namespace kvn::cli {

// The tabs the command line reaches, in listing order.
const std::vector<std::string>& settings_tab_ids();

enum class End { Run, Help, ListSettings };

struct Outcome {
    std::vector<std::string> arguments; // for the runtime
    std::vector<std::string> errors;
    End end = End::Run;
};

// Applies the arguments (settings, ROM) and saves the touched tabs, unless
// help is asked for, which stops everything at once. Prints nothing.
Outcome parse_arguments(int argc, const char* const* argv);

// parse_arguments, then what its end asks for: help or the listing on
// standard output, after which nothing is to run (none is returned and the
// program ends with exit code 0), or the problems on standard error, one a
// line, and in one warning box. Returns the runtime's arguments.
std::optional<std::vector<std::string>> parse_command_line(int argc, const char* const* argv);

// One "tab.setting=value": sets it and notes the tab, or appends one message.
void apply_set_option(std::vector<std::string>& errors, std::set<tarnix::config::Config*>& touched,
                      const std::string& text);

void print_help(std::FILE* out);
void list_settings(std::FILE* out);
std::string describe_values(const tarnix::config::ConfigOption& option);
// Only ASCII letters and digits, lower-cased.
std::string normalize_choice(const std::string& text);

} // namespace kvn::cli
