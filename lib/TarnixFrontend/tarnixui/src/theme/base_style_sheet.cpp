/*
 * Builds the style sheet text that documents start from: a body rule whose font settings come from
 * the theme, followed by a constant block of rules. The text is assembled on the first call and
 * kept, so the typography and primary font must already hold their final values by then. Later
 * calls hand back the same string. Colours appear by name, such as Text and PrimaryL, and whatever
 * parses the sheet has to know those names.
 */
#include <tarnixui/theme.h>

#include <string>

namespace tarnixui {

namespace {

// Every document starts from these rules; the assets' style sheet extends them.
const char fixed_rules[] = R"(
*, *:before, *:after {
  box-sizing: border-box;
}

div, p, h1 { display: block; }

em { font-style: italic; }
strong { font-weight: bold; }
select { text-align: left; }

p { text-align: left; }

input.text,
input.password,
select,
textarea {
  height: auto;
}

input.radio {
  flex: 0;
  width: 0dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}

input.checkbox {
  width: 20dp;
  height: 20dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}

scrollbarvertical, scrollbarhorizontal {
  margin: 0;
  border: 0;
}
scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {
  background: PrimaryL;
  opacity: 0.05;
}
scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {
  border-radius: 5dp;
  background: PrimaryL;
  opacity: 0.1;
}
scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {
  opacity: 0.2;
}
scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {
  opacity: 0.3;
}
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {
  width: 0;
  height: 0;
}

scrollbarvertical {
  width: 12dp;
}
scrollbarvertical slidertrack {
  width: 12dp;
}
scrollbarvertical sliderbar {
  width: 12dp;
}

scrollbarhorizontal {
  height: 12dp;
}
scrollbarhorizontal slidertrack {
  height: 12dp;
}
scrollbarhorizontal sliderbar {
  height: 12dp;
}
)";

// Empty means not built yet. A finished sheet holds at least the body rule, so it can't be
// mistaken for that state.
std::string g_kept;

} // namespace

// Leaves out the terminating zero but counts the newline that opens the raw string. The fixed
// block ends the sheet, so it begins at the sheet's size minus this length.
std::size_t base_style_sheet_fixed_length() { return sizeof(fixed_rules) - 1; }

const std::string& get_base_style_sheet() {
    if (!g_kept.empty()) return g_kept;
    const Typography& body = *get_typography(7);
    std::string text = "body {\n";
    text += "  width: 100%;\n";
    text += "  height: 100%;\n";
    text += "  color: Text;\n";
    // The cast drops any fraction, so 16.5 is written as 16dp and 0.5 as 0dp.
    text += "  font-size: " + std::to_string(int(body.size)) + "dp;\n";
    text += "  letter-spacing: " + std::to_string(int(body.letter_spacing)) + "dp;\n";
    text += "  line-height: " + std::to_string(int(body.line_height)) + "dp;\n";
    text += std::string("  font-style: ") + (body.style != 0 ? "italic" : "normal") + ";\n";
    text += "  font-weight: " + std::to_string(body.weight) + ";\n";
    text += "  font-family: \"" + get_primary_font() + "\";\n";
    text += "}\n";
    g_kept = text + "\n" + fixed_rules;
    // The reference stays valid and its text unchanged, because nothing here writes g_kept after
    // this point.
    return g_kept;
}

} // namespace tarnixui
