// The RGB dither matrices, every entry of them: eight bands of primitive colour
// whose channels sit just below a 5-bit step, band j at j below it, so that a pixel
// rounds up exactly when its dither value reaches j; band 0 checks the clamp at 255
// and that small values never carry.
#include "frame/rdp_scenes.h"

#include <array>

namespace Prismo::test::scenes {

u32 ditherBandColor(u32 band) {
    if (band == 0) return 0xFF0080FFu;
    const u32 r = 40 - band, g = 104 - band, b = 168 - band;
    return r << 24 | g << 16 | b << 8 | 0xFF;
}

u32 ditherBandPixel(u32 band, u32 d) {
    if (band == 0) return rgba16(31, 0, 16, 1);
    const u32 up = d >= band ? 1 : 0;
    return rgba16(4 + up, 12 + up, 20 + up, 1);
}

GeneratedScene ditherBandScene(const std::string& name, u32 select, const std::array<u32, 16>* matrix, u32 colorSize) {
    Image c(colorSize / 8, 0);
    for (u32 y = 0; y < kH; y++)
        for (u32 x = 0; x < kW; x++)
            c.set(x, y,
                  colorSize == 32 ? (ditherBandColor(x / 8) & ~0xFFu) | 0xE0
                                  : ditherBandPixel(x / 8, matrix ? (*matrix)[(y & 3) * 4 + (x & 3)] : 0));
    return makeScene(name, colorSize,
                     [select](RDPListWriter& l) {
                         // Every draw asks for the same dither: the image dithers by
                         // the mode most of its draws ask for.
                         const u32 omH = select << 6 | 3u << 4;
                         l.otherModes(kFillMode | omH, 0);
                         l.fillColor(0x003F003F);
                         l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                         l.otherModes(omH, 0);
                         l.combine(kCombinePrimitive);
                         for (u32 band = 0; band < 8; band++) {
                             l.primColor(ditherBandColor(band));
                             l.fillRect(band * 32, 0, band * 32 + 32, kH * 4);
                         }
                     },
                     {&c}, {kColor});
}

void ditherTableScenes(std::vector<GeneratedScene>& out) {
    out.push_back(ditherBandScene("dither_magic_square_table", 0, &kMagicSquare));
    out.push_back(ditherBandScene("dither_bayer_table", 1, &kBayer));
    out.push_back(ditherBandScene("dither_none_table", 3, nullptr));
    // The console dithers 32-bit pixels too (a channel rounds up to the next
    // multiple of 8 where the dither value allows). The renderer dithers in its
    // write-back to 16-bit pixels only and keeps a 32-bit image's channels as drawn:
    // the scene expects that.
    out.push_back(ditherBandScene("dither32_magic_square_kept_undithered", 0, &kMagicSquare, 32));
}

} // namespace Prismo::test::scenes
