// The test game's code section (ROM 0x1000, RAM 0x80025C00): boot, the idle
// and main threads, the frame loop, its drawing routine, the float-to-fixed
// matrix conversion and the framebuffer swap.
//
// Game memory (its BSS, above the boot copy):
//   0x80200000 idle thread, 0x80200200 main thread
//   0x80200400 VI queue, 0x80200480 SI queue, 0x80200500 DP queue, 0x80200580 timer queue (messages at +0x20)
//   0x80200600 the start-up timer
//   0x80200700 controller pads, 0x80200740 their status, 0x80200760 the bit pattern
//   0x80200800 the VI mode, 0x80200900 the graphics task
//   0x80200A00 state: +0 frame, +4 x, +8 y, +0xC angle (float), +0x10 buffer, +0x14 boots,
//              +0x18 the tone's phase
//   0x80200A40 the EEPROM block, 0x80200B00 a float matrix, 0x80200C00 the model's record
//   0x80201000 two display lists, 0x80203000 two frames' matrices and vertices,
//   0x80204000 a mod's overlay list, 0x80205000 the mods' side (mod_points.cpp), 0x802C3AE0 the HUD's projection
//   0x80300000 and 0x80326000 the framebuffers (320x240, 16-bit)
//   0x80360000 and 0x80361000 two audio buffers (1024 stereo frames each)
// From the ROM (the boot copy): microcode text at 0x8002DC00, data at
// 0x8002DD00, the game's strings at 0x8002EC00.

#include "test_game.h"

#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t ucode_text = 0x8002DC00, ucode_data = 0x8002DD00;
constexpr std::uint32_t string_boot = 0x8002EC00, string_model = 0x8002EC40, string_timer = 0x8002EC80,
                        string_players = 0x8002ECC0, string_health = 0x8002ED00;
// The player's health, where the game keeps it (the cheats know it there).
constexpr std::uint32_t health = 0x800D5A98;

constexpr std::uint32_t idle_thread = 0x80200000, main_thread = 0x80200200;
constexpr std::uint32_t vi_queue = 0x80200400, si_queue = 0x80200480, dp_queue = 0x80200500, timer_queue = 0x80200580;
constexpr std::uint32_t timer = 0x80200600;
constexpr std::uint32_t pads = 0x80200700, pad_status = 0x80200740, pad_pattern = 0x80200760;
constexpr std::uint32_t vi_mode = 0x80200800, task = 0x80200900, state = 0x80200A00;
constexpr std::uint32_t eeprom_block = 0x80200A40, float_matrix = 0x80200B00, model_record = 0x80200C00;
constexpr std::uint32_t lists = 0x80201000, frame_data = 0x80203000;
// The HUD's projection (where the game keeps it) and a mod's overlay list.
constexpr std::uint32_t hud_projection = 0x802C3AE0, overlay_list = 0x80204000;
constexpr std::uint32_t framebuffers[2] = {0x80300000, 0x80326000};
constexpr std::uint32_t audio_buffers[2] = {0x80360000, 0x80361000};
// The tone: 500 Hz at 32 kHz (64 frames a period), amplitude 16000.
constexpr std::uint32_t audio_rate = 32000, audio_frames = 1024, tone_period = 64;
constexpr std::uint32_t idle_stack_top = 0x80280000, main_stack_top = 0x80290000, boot_stack_top = 0x802A0000;

// The console's NTSC low-resolution mode, 320x240 16-bit.
constexpr std::uint32_t mode_words[20] = {
    2,     0x311E, 320,        0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200,      0,
    0x280, 0x400,  0x002501FF, 0x000E0204, 2,     0x280, 0x400,      0x002501FF, 0x000E0204, 2,
};

float load_float(std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = MEM_W(0, address);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
void store_float(std::uint8_t* rdram, std::uint32_t address, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    SW(0, address, bits);
}

void call_2(std::uint8_t* rdram, tarnix::RegisterContext* ctx, tarnix::GuestFunction* f, std::uint32_t a0,
            std::uint32_t a1) {
    ctx->r4 = S32(a0);
    ctx->r5 = S32(a1);
    f(rdram, ctx);
}
void call_3(std::uint8_t* rdram, tarnix::RegisterContext* ctx, tarnix::GuestFunction* f, std::uint32_t a0,
            std::uint32_t a1, std::uint32_t a2) {
    ctx->r6 = S32(a2);
    call_2(rdram, ctx, f, a0, a1);
}

} // namespace

// Boot: the game's entry routine, on the Game Start Thread. Makes the idle
// thread and starts it.
TRANSLATED_FUNC void func_80025C00(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    ctx->r29 = S32(boot_stack_top - 0x20);
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29);
    SW(16, sp, idle_stack_top);
    SW(20, sp, 1);
    ctx->r4 = S32(idle_thread);
    ctx->r5 = 1;
    ctx->r6 = S32(0x80025C40);
    ctx->r7 = 0;
    osCreateThread_tarnix(rdram, ctx);
    ctx->r4 = S32(idle_thread);
    osStartThread_tarnix(rdram, ctx);
    ctx->r29 = S32(boot_stack_top);
}

// The idle thread: makes and starts the main thread, then idles.
TRANSLATED_FUNC void func_80025C40(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    ctx->r29 = S32(static_cast<std::uint32_t>(ctx->r29) - 0x20);
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29);
    SW(16, sp, main_stack_top);
    SW(20, sp, 10);
    ctx->r4 = S32(main_thread);
    ctx->r5 = 3;
    ctx->r6 = S32(0x80025C80);
    ctx->r7 = 0;
    osCreateThread_tarnix(rdram, ctx);
    ctx->r4 = S32(main_thread);
    osStartThread_tarnix(rdram, ctx);
    ctx->r4 = 0;
    ctx->r5 = 0;
    osSetThreadPri_tarnix(rdram, ctx);
    omnivale::idle_loop(rdram);
}

// The main thread: queues, events, the VI mode, the controllers, the save
// counter and a start-up timer; then one game frame every second retrace.
TRANSLATED_FUNC void func_80025C80(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    ctx->r29 = S32(static_cast<std::uint32_t>(ctx->r29) - 0x40);
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->r29);
    for (std::uint32_t q : {vi_queue, si_queue, dp_queue, timer_queue})
        call_3(rdram, ctx, osCreateMesgQueue_tarnix, q, q + 0x20, 8);
    call_3(rdram, ctx, osSetEventMesg_tarnix, 5, si_queue, 0x55);
    call_3(rdram, ctx, osSetEventMesg_tarnix, 9, dp_queue, 0x99);
    for (std::uint32_t i = 0; i < 20; i++) SW(4 * i, vi_mode, mode_words[i]);
    call_2(rdram, ctx, osViSetMode_tarnix, vi_mode, 0);
    call_2(rdram, ctx, osViBlack_tarnix, 0, 0);
    call_3(rdram, ctx, osViSetEvent_tarnix, vi_queue, 0x11, 2);
    call_3(rdram, ctx, osContInit_tarnix, si_queue, pad_pattern, pad_status);
    call_2(rdram, ctx, osAiSetFrequency_tarnix, audio_rate, 0);

    // The number of starts, kept in the first EEPROM block.
    osEepromProbe_tarnix(rdram, ctx);
    std::uint32_t boots = 1;
    if (static_cast<std::uint32_t>(ctx->r2) != 0) {
        call_3(rdram, ctx, osEepromRead_tarnix, si_queue, 0, eeprom_block);
        const std::uint32_t stored = MEM_W(0, eeprom_block);
        boots = (stored < 0x10000 ? stored : 0) + 1;
        SW(0, eeprom_block, boots);
        call_3(rdram, ctx, osEepromWrite_tarnix, si_queue, 0, eeprom_block);
    }
    SW(0x14, state, boots);
    call_2(rdram, ctx, kvn::tarnix_printf, string_boot, boots);

    // 10 ms on the console's count clock (46.875 MHz), once.
    SW(16, sp, 0);
    SW(20, sp, 0);
    SW(24, sp, timer_queue);
    SW(28, sp, 0x77);
    ctx->r4 = S32(timer);
    ctx->r6 = 0;
    ctx->r7 = S32(468750);
    osSetTimer_tarnix(rdram, ctx);
    call_3(rdram, ctx, osRecvMesg_tarnix, timer_queue, 0, 1);
    call_2(rdram, ctx, kvn::tarnix_printf, string_timer, 0);

    // The players the game application drives, and player 1's pad through it.
    kvn::kvn_get_player_count(rdram, ctx);
    const std::uint32_t players = static_cast<std::uint32_t>(ctx->r2);
    call_2(rdram, ctx, kvn::kvn_get_player_pad, 0, pads + 0x20);
    call_3(rdram, ctx, kvn::tarnix_printf, string_players, players, static_cast<std::uint32_t>(ctx->r2));

    SW(0x0, state, 0);
    SW(0x4, state, 100);
    SW(0x8, state, 120);
    store_float(rdram, state + 0xC, 0.0f);
    SW(0x10, state, 0);
    SW(0x18, state, 0);
    SW(0, health, 50);
    func_80026800(rdram, ctx);
    std::uint32_t shown_x = 0xFFFFFFFF, shown_y = 0xFFFFFFFF;
    for (;;) {
        call_3(rdram, ctx, osRecvMesg_tarnix, vi_queue, 0, 1);

        // The controller moves the model, 1 pixel per 16 steps of the stick.
        osContStartReadData_tarnix(rdram, ctx);
        call_3(rdram, ctx, osRecvMesg_tarnix, si_queue, 0, 1);
        call_2(rdram, ctx, osContGetReadData_tarnix, pads, 0);
        const auto stick_x = static_cast<std::int8_t>(MEM_B(2, pads));
        const auto stick_y = static_cast<std::int8_t>(MEM_B(3, pads));
        auto x = static_cast<std::int32_t>(MEM_W(4, state)) + stick_x / 16;
        auto y = static_cast<std::int32_t>(MEM_W(8, state)) - stick_y / 16;
        x = x < 40 ? 40 : x > 280 ? 280 : x;
        y = y < 40 ? 40 : y > 200 ? 200 : y;
        SW(4, state, x);
        SW(8, state, y);
        store_float(rdram, state + 0xC, load_float(rdram, state + 0xC) + 0.05f);
        if (static_cast<std::uint32_t>(x) != shown_x || static_cast<std::uint32_t>(y) != shown_y) {
            shown_x = static_cast<std::uint32_t>(x);
            shown_y = static_cast<std::uint32_t>(y);
            call_3(rdram, ctx, kvn::tarnix_printf, string_model, shown_x, shown_y);
        }

        const std::uint32_t buffer = MEM_W(0x10, state);
        ctx->r4 = S32(buffer);
        func_80026300(rdram, ctx);
        func_80026400(rdram, ctx);
        func_80026900(rdram, ctx);
        ctx->r4 = S32(buffer);
        func_80025E00(rdram, ctx);
        const std::uint32_t list = static_cast<std::uint32_t>(ctx->r2);

        // The graphics task, through the display-list hook, to the RSP.
        for (std::uint32_t i = 0; i < 16; i++) SW(4 * i, task, 0);
        SW(0x00, task, 1);
        SW(0x10, task, ucode_text);
        SW(0x14, task, 0x100);
        SW(0x18, task, ucode_data);
        SW(0x1C, task, 0x80);
        SW(0x30, task, list);
        SW(0x34, task, 0x1000);
        kvn_display_list_hook(rdram, static_cast<std::int32_t>(task));
        call_2(rdram, ctx, osSpTaskStartGo_tarnix, task, 0);
        call_3(rdram, ctx, osRecvMesg_tarnix, dp_queue, 0, 1);
        if (MEM_W(0, state) == 0) call_2(rdram, ctx, kvn::tarnix_printf, string_health, MEM_W(0, health));
        func_80026880(rdram, ctx);
        ctx->r4 = S32(framebuffers[buffer]);
        func_80025F00(rdram, ctx);
        SW(0x10, state, buffer ^ 1);
        SW(0x0, state, MEM_W(0, state) + 1);
    }
}

// The drawing routine (a0: the buffer): clears the framebuffer, draws the
// turning model, the pieces of picture.cpp and the HUD.
// Returns the list's address.
TRANSLATED_FUNC void func_80025E00(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::uint32_t buffer = static_cast<std::uint32_t>(ctx->r4);
    const std::uint32_t list = lists + 0x1000 * buffer;
    const std::uint32_t data = frame_data + 0x400 * buffer;
    const std::uint32_t viewport = data, projection = data + 0x40, modelview = data + 0x80, vertices = data + 0x100;
    const std::uint32_t fb = framebuffers[buffer] & 0x1FFFFFFF;
    std::uint32_t at = list;
    const auto emit = [&](std::uint32_t w0, std::uint32_t w1) {
        SW(0, at, w0);
        SW(4, at, w1);
        at += 8;
    };
    const auto fill_rect = [&](std::uint32_t ulx, std::uint32_t uly, std::uint32_t lrx, std::uint32_t lry) {
        emit(0xF6000000 | (lrx << 14) | (lry << 2), (ulx << 14) | (uly << 2));
    };

    // Viewport: scale and translation of 160x120 pixels, in quarters.
    SW(0x0, viewport, (640u << 16) | 480u);
    SW(0x4, viewport, (511u << 16) | 0u);
    SW(0x8, viewport, (640u << 16) | 480u);
    SW(0xC, viewport, (511u << 16) | 0u);

    // Projection: pixels to the unit square (1/160, 1/120, 1/256).
    for (std::uint32_t i = 0; i < 16; i++) store_float(rdram, float_matrix + 4 * i, 0.0f);
    store_float(rdram, float_matrix + 0x00, 1.0f / 160.0f);
    store_float(rdram, float_matrix + 0x14, 1.0f / 120.0f);
    store_float(rdram, float_matrix + 0x28, 1.0f / 256.0f);
    store_float(rdram, float_matrix + 0x3C, 1.0f);
    ctx->r31 = S32(0x80025E80);
    call_2(rdram, ctx, func_80026200, float_matrix, projection);
    for (std::uint32_t i = 0; i < 16; i++) SW(4 * i, hud_projection, MEM_W(4 * i, projection));

    // The model: a square turning about its centre, at the state's x, y.
    const std::uint32_t x = MEM_W(4, state), y = MEM_W(8, state);
    const float angle = load_float(rdram, state + 0xC);
    store_float(rdram, model_record + 0x30, static_cast<float>(x));
    store_float(rdram, model_record + 0x34, static_cast<float>(y));
    store_float(rdram, model_record + 0x38, 0.0f);
    ctx->r5 = 0;
    kvn_interp_set_group(model_record, 0);
    const float c = std::cos(angle), s = std::sin(angle);
    const float m[16] = {
        c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, static_cast<float>(x) - 160.0f, 120.0f - static_cast<float>(y), 0, 1};
    for (std::uint32_t i = 0; i < 16; i++) store_float(rdram, float_matrix + 4 * i, m[i]);
    kvn_interp_tag_matrix(modelview, 0, MEM_W(0x30, model_record), MEM_W(0x34, model_record),
                          MEM_W(0x38, model_record));
    ctx->r31 = S32(0x80025EC0);
    call_2(rdram, ctx, func_80026200, float_matrix, modelview);

    func_80026100(rdram, ctx);
    const std::uint32_t colour = static_cast<std::uint32_t>(ctx->r2);
    const std::int32_t corners[4][2] = {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}};
    for (std::uint32_t i = 0; i < 4; i++) {
        const std::uint32_t v = vertices + 16 * i;
        SW(0x0, v,
           (static_cast<std::uint32_t>(corners[i][0]) << 16) | (static_cast<std::uint32_t>(corners[i][1]) & 0xFFFF));
        SW(0x4, v, 0);
        SW(0x8, v, 0);
        SW(0xC, v, colour);
    }

    emit(0xE7000000, 0);                    // pipe sync
    emit(0xFF10013F, fb);                   // colour image: RGBA16, 320 wide
    emit(0xED000000, (1280u << 12) | 960u); // scissor 320x240
    emit(0xE3000A01, 0x00300000);           // fill mode
    emit(0xE200001C, 0);
    emit(0xF7000000, 0x07C107C1); // green
    fill_rect(0, 0, 319, 239);
    emit(0xE7000000, 0);
    emit(0xE3000A01, 0);                     // one cycle
    emit(0xFCFFFFFF, 0xFFFE793C);            // shade colour
    emit(0xE200001C, 0x0F0A4000);            // opaque surface
    emit(0xD7000000, 0);                     // no texture
    emit(0xD9000000, 0x00200004);            // smooth shading only
    emit(0xDC080008, viewport & 0x1FFFFFFF); // viewport
    emit(0xDA380007, projection & 0x1FFFFFFF);
    emit(0xDA380003, modelview & 0x1FFFFFFF);
    emit(0x01004008, vertices & 0x1FFFFFFF); // four vertices from 0
    emit(0x06000204, 0x00000406);            // two triangles
    // The textured rectangle, the text and the lit model; then the HUD
    // under its projection (picture.cpp).
    for (tarnix::GuestFunction* piece : {func_80026980, func_80026600, func_80026680, func_80026700}) {
        ctx->r4 = S32(at);
        ctx->r5 = S32(buffer);
        piece(rdram, ctx);
        at = static_cast<std::uint32_t>(ctx->r2);
    }
    emit(0xE7000000, 0);
    emit(0xDA380007, hud_projection); // the HUD's projection
    ctx->r4 = S32(at);
    ctx->r5 = S32(buffer);
    func_80026780(rdram, ctx);
    at = static_cast<std::uint32_t>(ctx->r2);
    ctx->r4 = S32(at);
    ctx->r5 = S32(buffer);
    func_80026580(rdram, ctx); // the marker, and a mod's crosshair
    at = static_cast<std::uint32_t>(ctx->r2);
    emit(0xE9000000, 0); // full sync
    emit(0xDF000000, 0);
    ctx->r2 = S32(list);
}

// The framebuffer swap (a0: the framebuffer): the mods' queued UI callbacks
// run right before the console library's swap.
TRANSLATED_FUNC void func_80025F00(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::uint32_t fb = static_cast<std::uint32_t>(ctx->r4);
    tarnixui::run_queued_callbacks(rdram, ctx);
    ctx->r4 = S32(fb);
    osViSwapBuffer_tarnix(rdram, ctx);
}

// One buffer of the tone (a0: the buffer), both channels alike, its phase
// going on from the last buffer's; handed to the audio interface.
TRANSLATED_FUNC void func_80026300(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::uint32_t buffer = audio_buffers[static_cast<std::uint32_t>(ctx->r4) & 1];
    for (std::uint32_t i = 0; i < audio_frames; i++) {
        const std::uint32_t phase = (MEM_W(0x18, state) + i) % tone_period;
        const auto sample = static_cast<std::int16_t>(
            std::lround(16000.0 * std::sin(2.0 * 3.14159265358979323846 * phase / tone_period)));
        const auto half = static_cast<std::uint32_t>(static_cast<std::uint16_t>(sample));
        SW(4 * i, buffer, (half << 16) | half);
    }
    SW(0x18, state, (MEM_W(0x18, state) + audio_frames) % tone_period);
    call_2(rdram, ctx, osAiSetNextBuffer_tarnix, buffer, 4 * audio_frames);
}

// A mod's overlay, as a mod would hand it over: a red square at the
// picture's top left, drawn after the frame.
TRANSLATED_FUNC void func_80026400(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::uint32_t words[] = {0xE7000000,
                                   0,
                                   0xE3000A01,
                                   0x00300000,
                                   0xE200001C,
                                   0,
                                   0xF7000000,
                                   0xF801F801,
                                   0xF6000000 | (35u << 14) | (35u << 2),
                                   (20u << 14) | (20u << 2),
                                   0xDF000000,
                                   0};
    for (std::uint32_t i = 0; i < std::size(words); i++) SW(4 * i, overlay_list, words[i]);
    ctx->r4 = S32(overlay_list);
    kvn::kvn_draw_overlay(rdram, ctx);
}

// The model's colour (RGBA8 in v0).
TRANSLATED_FUNC void func_80026100(std::uint8_t*, tarnix::RegisterContext* ctx) { ctx->r2 = S32(0xFF00FFFF); }

// Float matrix at a0 to the console's fixed-point form at a1: the integer
// halves of the 16 elements, then their fractions.
TRANSLATED_FUNC void func_80026200(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const std::uint32_t from = static_cast<std::uint32_t>(ctx->r4), to = static_cast<std::uint32_t>(ctx->r5);
    kvn_interp_track_object(rdram, from, to, static_cast<std::uint32_t>(ctx->r31));
    for (std::uint32_t i = 0; i < 8; i++) {
        const auto a = static_cast<std::int32_t>(load_float(rdram, from + 8 * i) * 65536.0f);
        const auto b = static_cast<std::int32_t>(load_float(rdram, from + 8 * i + 4) * 65536.0f);
        const auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
        SW(4 * i, to, (ua & 0xFFFF0000) | (ub >> 16));
        SW(0x20 + 4 * i, to, (ua << 16) | (ub & 0xFFFF));
    }
}
