#pragma once

// The section table of the translated game code, as the program registers it.

#include "tarnix/overlays.h"

namespace kvn::generated {

tarnix::overlays::SectionTableRecord section_table();
tarnix::overlays::SectionNumberRecord section_numbers();

} // namespace kvn::generated
