// Built when no translated code is configured: a table without sections.

#include "kvn/generated_sections.h"

namespace kvn::generated {

tarnix::overlays::SectionTableRecord section_table() { return {nullptr, 0, 0}; }

tarnix::overlays::SectionNumberRecord section_numbers() { return {nullptr, 0}; }

} // namespace kvn::generated
