#include "FontEngine.h"
namespace Rml::detail {
void release_fonts() {}
bool load_font_face_file(const String&, bool, Style::FontWeight) { return false; }
bool load_font_face_memory(const byte*, int, const String&, Style::FontStyle, Style::FontWeight, bool) { return false; }
}
