#include <grael/render_types.h>

namespace grael {

// Returns the bytes per texel, or per 4x4 block for the BC formats, by ranges of the enum's
// numeric values, so renumbering RenderFormat breaks it.
uint32_t RenderFormatSize(RenderFormat format) {
    using F = RenderFormat;
    const auto v = static_cast<uint32_t>(format);
    if (v >= 1 && v <= 4) return 16;
    if (v <= 8 && v >= 5) return 12;
    if (v >= 9 && v <= 18) return 8;
    if (v >= 19 && v <= 32) return 4;
    if (format == F::D32_FLOAT_S8_UINT) return 8;
    if (v >= 34 && v <= 36) return 4;
    if (v >= 37 && v <= 48) return 2;
    if (v >= 49 && v <= 53) return 1;
    if (v >= 54 && v <= 56) return 8;  // BC1
    if (v >= 57 && v <= 62) return 16; // BC2, BC3
    if (v >= 63 && v <= 65) return 8;  // BC4
    if (v >= 66 && v <= 74) return 16; // BC5, BC6H, BC7
    // Values outside the ranges above count as one byte.
    return 1;
}

} // namespace grael
