// The test game's picture pieces beyond the turning model (ROM 0x1A00, RAM
// 0x80026600 on): a textured rectangle, a line of text, a lit and textured
// model that moves by itself, the HUD, the textures they draw and the unlock
// bytes' report. Each drawing routine appends its commands to the frame's
// list: a0 the list's cursor, a1 the buffer (0 or 1); v0 the new cursor.
//
// Memory (above the game's lists):
//   0x80205000 the rectangle's texture: RGBA16, 32x32, quadrants of yellow
//              (top left, bottom right) and cyan
//   0x80205800 the lit model's texture: RGBA16, 16x16, 4x4 squares of yellow
//              (the first) and cyan
//   0x80205A00 the font: RGBA16, 24x8, the letters K, V and N in yellow on black
//   0x80205C00 the lit model's four vertices (normals facing the viewer)
//   0x80205C40 its light (white, 30 degrees above the view axis's plane) and the ambient light
//   0x80205C80 the unlock bytes last printed
//   0x80205D00 the aim object: +0 flags, +2 lock-on hold, +0x28/+0x2C the
//              reticle's x, y (HUD units: centred, y up), +0x40 the lock-on
//              state byte, +0x58/+0x5C the reticle's velocity
//   0x80205D60 the reticle's sweep direction, 0x80205D80 its four vertices,
//   0x80205E00 + 0x40 x buffer its fixed-point matrix
//   0x80203200 + 0x400 x buffer the lit model's fixed-point matrix
// The options' live record (0x80075DD0) keeps the game's unlock bytes at +7..+9.

#include "test_game.h"

#include <cstring>

namespace {

constexpr std::uint32_t rect_texture = 0x80205000, model_texture = 0x80205800, font_texture = 0x80205A00;
constexpr std::uint32_t model_vertices = 0x80205C00, model_light = 0x80205C40, ambient_light = 0x80205C50;
constexpr std::uint32_t unlocks_shown = 0x80205C80;
constexpr std::uint32_t aim_object = 0x80205D00, sweep = 0x80205D60, reticle_vertices = 0x80205D80,
                        reticle_matrices = 0x80205E00;
constexpr std::uint32_t pad_data = 0x80200700;
// Where the game keeps its demo flag and the address of its lock-on state byte.
constexpr std::uint32_t demo_flag = 0x800D4F00, lock_state_pointer = 0x800DA978, lock_state = 0x80205D40;
// The reticle's sweep while C-right is held: 3 units a game frame, from -90 to 90 and back.
constexpr float sweep_step = 3.0f, sweep_end = 90.0f;
// The game's: its state (+0 the frame), the float matrix it converts, its frames' matrices.
constexpr std::uint32_t options_record = 0x80075DD0, game_state = 0x80200A00, conversion_matrix = 0x80200B00,
                        frames_matrices = 0x80203000;
constexpr std::uint32_t string_unlocks = 0x8002ED40;

constexpr std::uint16_t yellow = 0xFFC1, cyan = 0x07FF, black = 0x0001;

// The game's own unlock bytes, before any cheat.
constexpr std::uint8_t real_unlocks[3] = {0x01, 0x02, 0x03};

// 8x8 letters, a row a byte, the leftmost pixel the top bit.
constexpr std::uint8_t letters[3][8] = {
    {0x84, 0x88, 0x90, 0xE0, 0x90, 0x88, 0x84, 0x00}, // K
    {0x82, 0x82, 0x44, 0x44, 0x28, 0x28, 0x10, 0x00}, // V
    {0x82, 0xC2, 0xA2, 0x92, 0x8A, 0x86, 0x82, 0x00}, // N
};

struct List {
    std::uint8_t* rdram;
    std::uint32_t at;
    void operator()(std::uint32_t w0, std::uint32_t w1) {
        SW(0, at, w0);
        SW(4, at, w1);
        at += 8;
    }
    // A fill rectangle, corners in whole pixels (the lower right one inclusive).
    void fill(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
        (*this)(0xF6000000 | (lrx << 14) | (lry << 2), (ulx << 14) | (uly << 2));
    }
    // An RGBA16 texture of w x h texels at `address` into TMEM 0, as render tile 0
    // (wrapping at its size: masks of log2 w and log2 h).
    void load_texture(std::uint32_t address, std::uint32_t w, std::uint32_t h, std::uint32_t mask_s,
                      std::uint32_t mask_t) {
        const std::uint32_t line = w * 2 / 8; // 64-bit words a row
        (*this)(0xFD100000 | (w - 1), address);
        (*this)(0xF5100000, 0x07000000);
        (*this)(0xE6000000, 0);
        (*this)(0xF3000000, 0x07000000 | ((w * h - 1) << 12) | ((0x800 + line - 1) / line));
        (*this)(0xE7000000, 0);
        (*this)(0xF5100000 | (line << 9), (mask_t << 14) | (mask_s << 4));
        (*this)(0xF2000000, (((w - 1) << 2) << 12) | ((h - 1) << 2));
    }
    // A texture rectangle from (ulx, uly) to (lrx, lry), whole pixels (lower
    // right exclusive), texture coordinates from (s, t) texels, dsdx and dtdy in 1/1024.
    void texrect(std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry, std::uint32_t s,
                 std::uint32_t t, std::uint32_t step) {
        (*this)(0xE4000000 | ((lrx << 2) << 12) | (lry << 2), ((ulx << 2) << 12) | (uly << 2));
        (*this)(0xE1000000, ((s << 5) << 16) | (t << 5));
        (*this)(0xF1000000, (step << 16) | step);
    }
};

float get_float(std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = MEM_W(0, address);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void texel_pairs(std::uint8_t* rdram, std::uint32_t address, std::uint32_t count,
                 std::uint16_t (*texel)(std::uint32_t)) {
    for (std::uint32_t i = 0; i < count; i += 2)
        SW(2 * i, address, (static_cast<std::uint32_t>(texel(i)) << 16) | texel(i + 1));
}

void put_float(std::uint8_t* rdram, std::uint32_t address, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    SW(0, address, bits);
}

// A translation by (x, y) into the fixed-point matrix at `fixed`, through
// the game's float-to-fixed routine called from `ra` (its interpolation tags
// know the caller by it).
void place_matrix(std::uint8_t* rdram, tarnix::RegisterContext* ctx, float x, float y, std::uint32_t fixed,
                  std::uint32_t ra) {
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1};
    for (std::uint32_t i = 0; i < 16; i++) put_float(rdram, conversion_matrix + 4 * i, m[i]);
    ctx->r4 = S32(conversion_matrix);
    ctx->r5 = S32(fixed);
    ctx->r31 = S32(ra);
    func_80026200(rdram, ctx);
}

} // namespace

// The test pack's rectangle: its 32x32 texture magnified twice, bilinear
// (HUD Filtering decides), at (40, 160) to (104, 224) of the picture.
TRANSLATED_FUNC void func_80026600(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    List list{rdram, static_cast<std::uint32_t>(ctx->r4)};
    list(0xE7000000, 0);
    list(0xE3000A01, 0);          // one cycle
    list(0xE3001201, 0x00002000); // bilinear filtering
    list(0xFCFFFFFF, 0xFFFCF279); // the texel alone
    list(0xE200001C, 0x0F0A4000); // opaque surface
    list.load_texture(rect_texture, 32, 32, 5, 5);
    list.texrect(40, 160, 104, 224, 0, 0, 0x200);
    ctx->r2 = S32(list.at);
}

// A line of text, "KVN", point-sampled from the font, 8x8 pixels a letter at (112, 200).
TRANSLATED_FUNC void func_80026680(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    List list{rdram, static_cast<std::uint32_t>(ctx->r4)};
    list(0xE7000000, 0);
    list(0xE3000A01, 0);
    list(0xE3001201, 0); // point sampling
    list(0xFCFFFFFF, 0xFFFCF279);
    list(0xE200001C, 0x0F0A4000);
    list.load_texture(font_texture, 24, 8, 0, 0);
    for (std::uint32_t i = 0; i < 3; i++) list.texrect(112 + 8 * i, 200, 120 + 8 * i, 208, 8 * i, 0, 0x400);
    ctx->r2 = S32(list.at);
}

// The lit, textured model: a 32-pixel square that travels by itself from x =
// 190 to 280 and back, 6 pixels a game frame, at y = 205. Its matrix goes
// through the game's float-to-fixed routine (and so the interpolation tags).
TRANSLATED_FUNC void func_80026700(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    List list{rdram, static_cast<std::uint32_t>(ctx->r4)};
    const std::uint32_t buffer = static_cast<std::uint32_t>(ctx->r5);
    const std::uint32_t modelview = frames_matrices + 0x400 * buffer + 0x200;
    const std::uint32_t step = MEM_W(0, game_state) % 30;
    const float x = 190.0f + 6.0f * static_cast<float>(step < 15 ? step : 30 - step), y = 205.0f;
    place_matrix(rdram, ctx, x - 160.0f, 120.0f - y, modelview, 0x80026740);

    list(0xE7000000, 0);
    list(0xE3000A01, 0);
    list(0xE3001201, 0x00002000); // bilinear: Texture Filtering decides
    list(0xFC127E24, 0xFFFFFDFE); // texel times shade
    list(0xE200001C, 0x0F0A4000);
    list.load_texture(model_texture, 16, 16, 4, 4);
    list(0xD7000002, 0xFFFFFFFF);  // texture on, scale 1
    list(0xD9000000, 0x00220004);  // lighting, smooth shading
    list(0xDB020000, 24);          // one light
    list(0xDC08060A, model_light); // light 1
    list(0xDC08090A, ambient_light);
    list(0xDA380003, modelview & 0x1FFFFFFF);
    list(0x01004008, model_vertices & 0x1FFFFFFF);
    list(0x06000204, 0x00000406);
    list(0xD7000000, 0); // texture off
    list(0xD9000000, 0x00200004);
    ctx->r2 = S32(list.at);
}

// The HUD, under the HUD's projection, in fill mode: pieces of the kinds the
// game's HUD has, as a 4:3 picture with a 16-pixel margin places them:
//   - the top band: two touching pieces at the left (x 16 to 36), two at the
//     right (284 to 304), one in the middle (152 to 168);
//   - a framed box at the right, its four thin edges from (248, 36) to (296, 96);
//   - a tall thin bar beside the picture's left edge, its x stored as 1000
//     pixels (-24, as the game stores negative positions);
//   - a piece at the bottom edge's middle;
//   - the reticle, white, where the aim routine put it (at first the centre).
TRANSLATED_FUNC void func_80026780(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    List list{rdram, static_cast<std::uint32_t>(ctx->r4)};
    list(0xE7000000, 0);
    list(0xE3000A01, 0x00300000); // fill mode
    list(0xE200001C, 0);
    list(0xF7000000, 0x003F003F); // blue
    list.fill(16, 4, 25, 11);
    list.fill(26, 4, 35, 11);
    list.fill(284, 4, 293, 11);
    list.fill(294, 4, 303, 11);
    list.fill(152, 4, 167, 11);
    list.fill(248, 36, 295, 39);
    list.fill(248, 92, 295, 95);
    list.fill(248, 36, 251, 95);
    list.fill(292, 36, 295, 95);
    list.fill(1000, 20, 1002, 220);
    list.fill(152, 228, 167, 235);

    // The reticle: a white 4x4 square placed by its matrix at the aim
    // object's position, converted by the game's float-to-fixed routine.
    const std::uint32_t buffer = static_cast<std::uint32_t>(ctx->r5);
    const std::uint32_t modelview = reticle_matrices + 0x40 * buffer;
    place_matrix(rdram, ctx, get_float(rdram, aim_object + 0x28), get_float(rdram, aim_object + 0x2C), modelview,
                 0x80026800);
    list(0xE7000000, 0);
    list(0xE3000A01, 0);
    list(0xFCFFFFFF, 0xFFFE793C); // shade colour
    list(0xE200001C, 0x0F0A4000);
    list(0xD7000000, 0);
    list(0xD9000000, 0x00200004);
    list(0xDA380003, modelview & 0x1FFFFFFF);
    list(0x01004008, reticle_vertices & 0x1FFFFFFF);
    list(0x06000204, 0x00000406);
    ctx->r2 = S32(list.at);
}

// At boot: the textures, the lit model's vertices and lights, the game's own unlock bytes.
TRANSLATED_FUNC void func_80026800(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    texel_pairs(rdram, rect_texture, 32 * 32,
                [](std::uint32_t i) { return ((i % 32 < 16) == (i / 32 < 16)) ? yellow : cyan; });
    texel_pairs(rdram, model_texture, 16 * 16,
                [](std::uint32_t i) { return ((i % 16 / 4 + i / 16 / 4) % 2 == 0) ? yellow : cyan; });
    texel_pairs(rdram, font_texture, 24 * 8, [](std::uint32_t i) {
        const std::uint32_t x = i % 24, y = i / 24;
        return (letters[x / 8][y] << (x % 8)) & 0x80 ? yellow : black;
    });
    // x, y, z, flag; s, t (10.5); the normal (0, 0, 127) and alpha.
    const std::int32_t corners[4][4] = {{-16, 16, 0, 0}, {16, 16, 16, 0}, {16, -16, 16, 16}, {-16, -16, 0, 16}};
    for (std::uint32_t i = 0; i < 4; i++) {
        const std::uint32_t v = model_vertices + 16 * i;
        SW(0x0, v,
           (static_cast<std::uint32_t>(corners[i][0]) << 16) | (static_cast<std::uint32_t>(corners[i][1]) & 0xFFFF));
        SW(0x4, v, 0);
        SW(0x8, v,
           (static_cast<std::uint32_t>(corners[i][2] * 32) << 16) | static_cast<std::uint32_t>(corners[i][3] * 32));
        SW(0xC, v, 0x00007FFF);
    }
    // The light: white, its direction (0, 110, 64): half of it falls on the
    // model. The ambient light: a quarter grey.
    for (std::uint32_t i = 0; i < 16; i++) SB(i, model_light, 0);
    for (std::uint32_t i = 0; i < 3; i++) {
        SB(i, model_light, 0xFF);
        SB(4 + i, model_light, 0xFF);
    }
    SB(9, model_light, 110);
    SB(10, model_light, 64);
    for (std::uint32_t i = 0; i < 16; i++) SB(i, ambient_light, i < 3 || (i >= 4 && i < 7) ? 0x40 : 0);
    const std::int32_t reticle[4][2] = {{-2, 2}, {2, 2}, {2, -2}, {-2, -2}};
    for (std::uint32_t i = 0; i < 4; i++) {
        const std::uint32_t v = reticle_vertices + 16 * i;
        SW(0x0, v,
           (static_cast<std::uint32_t>(reticle[i][0]) << 16) | (static_cast<std::uint32_t>(reticle[i][1]) & 0xFFFF));
        SW(0x4, v, 0);
        SW(0x8, v, 0);
        SW(0xC, v, 0xFFFFFFFF);
    }
    for (std::uint32_t i = 0; i < 0x60; i += 4) SW(i, aim_object, 0);
    // No demo plays; the lock-on state byte (its bit 2 clear: no lock-on).
    SB(0, demo_flag, 0);
    SW(0, lock_state_pointer, lock_state);
    put_float(rdram, sweep, sweep_step);
    for (std::uint32_t i = 0; i < 3; i++) SB(7 + i, options_record, real_unlocks[i]);
    SW(0, unlocks_shown, 0xFFFFFFFF);
}

// After each frame's graphics task: prints the options record's unlock bytes
// when they changed (the Unlock Everything cheat sets and restores them).
TRANSLATED_FUNC void func_80026880(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::uint32_t b7 = MEM_B(7, options_record), b8 = MEM_B(8, options_record), b9 = MEM_B(9, options_record);
    const std::uint32_t now = (b7 << 16) | (b8 << 8) | b9;
    if (now == MEM_W(0, unlocks_shown)) return;
    SW(0, unlocks_shown, now);
    ctx->r4 = S32(string_unlocks);
    ctx->r5 = S32(b7);
    ctx->r6 = S32(b8);
    ctx->r7 = S32(b9);
    kvn::tarnix_printf(rdram, ctx);
}

// The player's aim, once a game frame after the pads are read: while C-right
// is held the reticle sweeps; then the aim patch (Smooth Aiming) gets its
// turn, after the reticle moved and before the game would clamp it.
TRANSLATED_FUNC void func_80026900(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const bool held = (MEM_H(0, pad_data) & 0x0001) != 0;
    float x = get_float(rdram, aim_object + 0x28), velocity = 0.0f;
    if (held) {
        velocity = get_float(rdram, sweep);
        if (x + velocity > sweep_end || x + velocity < -sweep_end) velocity = -velocity;
        put_float(rdram, sweep, velocity);
        x += velocity;
    }
    put_float(rdram, aim_object + 0x28, x);
    put_float(rdram, aim_object + 0x58, velocity);
    kvn::kvn_steer_reticle(rdram, aim_object);
}

// The frame's first commands: the game runs at 30 frames a second, which it
// tells the renderer (extended commands on, then the refresh rate).
TRANSLATED_FUNC void func_80026980(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    List list{rdram, static_cast<std::uint32_t>(ctx->r4)};
    list(0xE051A7C3, 0x10000064);
    list(0x64000009, 30);
    ctx->r2 = S32(list.at);
}
