// Scenes of shading, blending and depth through the RDP's triangle command, each
// with the RDRAM bytes that the RDP's documented behaviour leaves: shade gradients
// evaluated at each pixel's top-left corner, an edge shared by two triangles drawn
// once, the blender's fog and alpha formulas in one and two cycles, the depth
// modes not covered by the rule scenes, and one-cycle rectangles whose edges lie
// between pixels.
#include "frame/rdp_scenes.h"

namespace Prismo::test::scenes {
namespace {

constexpr u32 kTwoCycle = 1u << 20, kForceBlend = 1u << 14, kZModeInterpenetrating = 1u << 10;

// A triangle with a shade plane per channel (command 0x0C: shade, no depth).
void shadedPlaneTriangle(RDPListWriter& l, const float v[3][2], const std::array<Plane, 4>& rgba) {
    const double dxh = l.triangleEdges(0x0C000000u, v);
    attributeBlock(l, v, dxh, {&rgba[0], &rgba[1], &rgba[2], &rgba[3]});
}

// The console's blender on one 8-bit channel: p x a + m x (1 - a), with the alpha
// and its inverse cut to 5 bits and the sum shifted down by 5.
u32 blend8(u32 p, u32 a, u32 m) { return (p * (a >> 3) + m * (((255 - a) >> 3) + 1)) >> 5; }

// Blender selectors of cycle 0 (P, A, M, B), placed for cycle 1 as well.
constexpr u32 blenderBoth(u32 p, u32 a, u32 m, u32 b) {
    return p << 30 | a << 26 | m << 22 | b << 18 | p << 28 | a << 24 | m << 20 | b << 16;
}

void shadeScenes(std::vector<GeneratedScene>& out) {
    // The shade of a pixel is the plane's value at its top-left corner, cut to its
    // integer part. Each plane moves by whole steps per pixel and every corner lies
    // a quarter step above an integer, so that f32 interpolation rounds to the
    // same value; at the pixel's centre red and blue would be 1.5 steps higher.
    const std::array<Plane, 4> planes = {
        Plane{20.25, 1, 2}, Plane{130.25, -1, 2}, Plane{10.25, 0, 3}, Plane{255, 0, 0}};
    const auto channel = [&](int k, u32 x, u32 y) { return u32(std::floor(planes[k].at(x, y))); };
    const float leftMajor[3][2] = {{2, 1}, {62, 6}, {9, 29}};
    const float rightMajor[3][2] = {{56, 2}, {24, 12}, {50, 30}};
    for (const u32 size : {32u, 16u}) {
        const auto& v = size == 32 ? leftMajor : rightMajor;
        Image c(size / 8, size == 32 ? 0x000000FFu : kBlue16);
        for (u32 y = 0; y < kH; y++)
            for (u32 x = 0; x < kW; x++) {
                if (!inside(v, float(x), float(y))) continue;
                const u32 r = channel(0, x, y), g = channel(1, x, y), b = channel(2, x, y);
                c.set(x, y, size == 32 ? r << 24 | g << 16 | b << 8 | 0xE0 : rgba16(r >> 3, g >> 3, b >> 3, 1));
            }
        out.push_back(makeScene(size == 32 ? "shade_gradient_left_major32" : "shade_gradient_right_major16", size,
                                [&](RDPListWriter& l) {
                                    l.otherModes(kFillMode | kNoDither, 0);
                                    l.fillColor(size == 32 ? 0x000000FFu : kBlue16 << 16 | kBlue16);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    l.otherModes(kNoDither, 0);
                                    l.combine(kCombineShade);
                                    shadedPlaneTriangle(l, v, planes);
                                },
                                {&c}, {kColor}));
    }
}

void sharedEdgeScene(std::vector<GeneratedScene>& out) {
    // Two triangles share the edge (12, 2)-(36, 26), which runs through pixel
    // corners. Each is blended half over memory, so a pixel drawn by both would
    // show a second blend; the corners on the edge belong to the right triangle,
    // whose left edge it is.
    const float left[3][2] = {{12, 2}, {4, 20}, {36, 26}};
    const float right[3][2] = {{12, 2}, {50, 10}, {36, 26}};
    const u32 a = 160;
    std::array<std::array<u32, 3>, kW * kH> rgb{};
    for (const auto& [v, prim] : {std::pair{&left, std::array<u32, 3>{200, 0, 0}},
                                  std::pair{&right, std::array<u32, 3>{0, 200, 0}}})
        for (u32 y = 0; y < kH; y++)
            for (u32 x = 0; x < kW; x++)
                if (inside(*v, float(x), float(y)))
                    for (int k = 0; k < 3; k++) rgb[y * kW + x][k] = blend8(prim[k], a, rgb[y * kW + x][k]);
    Image c(2, rgba16(0, 0, 0, 1));
    for (u32 y = 0; y < kH; y++)
        for (u32 x = 0; x < kW; x++) {
            const auto& p = rgb[y * kW + x];
            c.set(x, y, rgba16(p[0] >> 3, p[1] >> 3, p[2] >> 3, 1));
        }
    out.push_back(makeScene("shared_edge_drawn_once", 16,
                            [&](RDPListWriter& l) {
                                fill16(l, rgba16(0, 0, 0, 1), 0, 0, kW, kH);
                                l.otherModes(kNoDither, blenderBoth(0, 0, 1, 0) | kForceBlend);
                                l.combine(kCombinePrimitive);
                                const u8 unused[4] = {0, 0, 0, 0};
                                l.primColor(200u << 24 | a);
                                l.shadedTriangle(left, unused, 0.5f);
                                l.primColor(200u << 16 | a);
                                l.shadedTriangle(right, unused, 0.5f);
                            },
                            {&c}, {kColor}));
}

void blenderScenes(std::vector<GeneratedScene>& out) {
    // Over the blue memory colour (0, 0, 255), three triangles:
    // - one cycle, fog: fog colour x shade alpha + shade x (1 - shade alpha);
    // - one cycle, translucent: primitive x its alpha + memory x (1 - alpha);
    // - two cycles, the first passing the pixel on, the second translucent.
    // Every result lies at least two 8-bit steps inside its 5-bit step, so that the
    // renderer's f32 mix, which does not cut the alpha to 5 bits, lands in it too.
    const float fogged[3][2] = {{4, 1}, {28, 8}, {8, 30}};
    const float translucent[3][2] = {{44, 4}, {60, 14}, {48, 28}};
    const float twoCycle[3][2] = {{30, 2}, {42, 16}, {32, 30}};
    const std::array<u32, 3> fog = {200, 40, 8}, shade = {40, 200, 120}, prim1 = {200, 0, 100}, prim2 = {200, 44, 120};
    const u32 shadeAlpha = 160, alpha1 = 96, alpha2 = 160;
    const std::array<u32, 3> memory = {0, 0, 255};
    Image c(2, kBlue16);
    const auto paintBlend = [&](const float v[3][2], const std::array<u32, 3>& p, u32 a, const std::array<u32, 3>& m) {
        const u32 value = rgba16(blend8(p[0], a, m[0]) >> 3, blend8(p[1], a, m[1]) >> 3, blend8(p[2], a, m[2]) >> 3, 1);
        paint(c, value, [v](u32 x, u32 y) { return inside(v, float(x), float(y)); });
    };
    paintBlend(fogged, fog, shadeAlpha, shade);
    paintBlend(translucent, prim1, alpha1, memory);
    paintBlend(twoCycle, prim2, alpha2, memory);
    const auto primWord = [](const std::array<u32, 3>& p, u32 a) { return p[0] << 24 | p[1] << 16 | p[2] << 8 | a; };
    out.push_back(makeScene("blender_fog_and_translucent_one_and_two_cycles", 16,
                            [&](RDPListWriter& l) {
                                fill16(l, kBlue16, 0, 0, kW, kH);
                                l.command(0x38000000u, primWord(fog, 0xFF));
                                l.otherModes(kNoDither, blenderBoth(3, 2, 0, 0) | kForceBlend);
                                l.combine(kCombineShade);
                                const u8 shadeColor[4] = {u8(shade[0]), u8(shade[1]), u8(shade[2]), u8(shadeAlpha)};
                                l.shadedTriangle(fogged, shadeColor, 0.5f);
                                l.otherModes(kNoDither, blenderBoth(0, 0, 1, 0) | kForceBlend);
                                l.combine(kCombinePrimitive);
                                l.primColor(primWord(prim1, alpha1));
                                l.shadedTriangle(translucent, shadeColor, 0.5f);
                                // Cycle 0 passes the pixel on (pixel, 0, pixel, 1);
                                // cycle 1 is translucent.
                                const u32 pass = 0u << 30 | 3u << 26 | 0u << 22 | 2u << 18;
                                const u32 over = 0u << 28 | 0u << 24 | 1u << 20 | 0u << 16;
                                l.otherModes(kTwoCycle | kNoDither, pass | over | kForceBlend);
                                l.primColor(primWord(prim2, alpha2));
                                l.shadedTriangle(twoCycle, shadeColor, 0.5f);
                            },
                            {&c}, {kColor}));
}

void depthModeScenes(std::vector<GeneratedScene>& out) {
    const float a[3][2] = {{8, 2}, {40, 12}, {14, 30}};
    const float b[3][2] = {{20, 4}, {60, 16}, {30, 28}};
    const float low[3][2] = {{4, 20}, {60, 22}, {10, 31}};
    const auto in = [](const float (&v)[3][2]) { return [&v](u32 x, u32 y) { return inside(v, float(x), float(y)); }; };
    const auto z16 = [](double z) { return compressDepth(u32(std::lround(z * 262143))); };
    const u8 red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, white[4] = {255, 255, 255, 255};
    const u32 white16 = rgba16(31, 31, 31, 1);
    {
        // Without antialiasing the interpenetrating mode compares and updates
        // depth as the opaque one does: the nearer B wins, drawn second.
        Image c(2, kBlue16), z(2, 0xFFFC);
        paint(c, kRed16, in(a));
        paint(z, z16(0.5), in(a));
        paint(c, kGreen16, in(b));
        paint(z, z16(0.25), in(b));
        out.push_back(makeScene("depth_interpenetrating", 16,
                                [&](RDPListWriter& l) {
                                    clearDepth(l);
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.combine(kCombineShade);
                                    l.otherModes(kNoDither, kZCompare | kZUpdate | kZModeInterpenetrating);
                                    l.shadedTriangle(a, red, 0.5f);
                                    l.shadedTriangle(b, green, 0.25f);
                                },
                                {&c, &z}, {kColor, kDepth}));
    }
    {
        // B compares without updating: drawn where nearer, A's depth stays. The low
        // triangle updates without comparing: it covers both although it is
        // farther, and writes its own depth.
        Image c(2, kBlue16), z(2, 0xFFFC);
        paint(c, kRed16, in(a));
        paint(z, z16(0.5), in(a));
        paint(c, kGreen16, in(b));
        paint(c, white16, in(low));
        paint(z, z16(0.75), in(low));
        out.push_back(makeScene("depth_compare_only_and_update_only", 16,
                                [&](RDPListWriter& l) {
                                    clearDepth(l);
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.combine(kCombineShade);
                                    l.otherModes(kNoDither, kZCompare | kZUpdate);
                                    l.shadedTriangle(a, red, 0.5f);
                                    l.otherModes(kNoDither, kZCompare);
                                    l.shadedTriangle(b, green, 0.25f);
                                    l.otherModes(kNoDither, kZUpdate);
                                    l.shadedTriangle(low, white, 0.75f);
                                },
                                {&c, &z}, {kColor, kDepth}));
    }
}

void rectangleScenes(std::vector<GeneratedScene>& out) {
    // One-cycle rectangles draw the pixels whose top-left corner lies inside:
    // (10.25, 4.25)-(29.5, 19.75) covers columns 11..29 and rows 5..19, and
    // (40.75, 22.5)-(52, 30) columns 41..51 and rows 23..29.
    Image c(2, kBlue16);
    c.rect(11, 5, 30, 20, kGreen16);
    c.rect(41, 23, 52, 30, kGreen16);
    out.push_back(makeScene("rect_one_cycle_fractions", 16,
                            [](RDPListWriter& l) {
                                fill16(l, kBlue16, 0, 0, kW, kH);
                                l.otherModes(kNoDither, 0);
                                l.combine(kCombinePrimitive);
                                l.primColor(0x00FF00FF);
                                l.fillRect(41, 17, 118, 79);
                                l.fillRect(163, 90, 208, 120);
                            },
                            {&c}, {kColor}));
}

} // namespace

void shadeBlendScenes(std::vector<GeneratedScene>& out) {
    shadeScenes(out);
    sharedEdgeScene(out);
    blenderScenes(out);
    depthModeScenes(out);
    rectangleScenes(out);
}

} // namespace Prismo::test::scenes
