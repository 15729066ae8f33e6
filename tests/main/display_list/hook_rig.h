#pragma once
// A console for the display-list hook's tests: 8 MiB of RDRAM shared by the
// hook and the real display-list interpreter, fakes of the game application's
// services written from their own rules, and helpers that write display lists
// at guest addresses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvn/display_list/hook.h"
#include "rig.h"

namespace kvn::test {

using Prismo::s32;
using Prismo::u16;
using Prismo::u32;
using Prismo::u64;
using Prismo::u8;

// A reticle key: 0x5E, x in quarter units (12 bits), slot (2 bits), y in
// quarter units (10 bits), each rounded half away from zero and clamped.
inline u32 reticle_key(u32 slot, float x, float y) {
    const auto q = [](float v, long lo, long hi) {
        long n = std::lround(v * 4.0f);
        return n < lo ? lo : n > hi ? hi : n;
    };
    const u32 qx = static_cast<u32>(q(x, -2048, 2047)) & 0xFFF, qy = static_cast<u32>(q(y, -512, 511)) & 0x3FF;
    return 0x5E000000u | qx << 12 | (slot & 3) << 10 | qy;
}

struct ModSlot {
    bool live = false;
    float x[4] = {}, y[4] = {};
    double last = 0;
};

struct TaggedMatrix {
    u32 id = 0, key = 0;
    u8 object = 0;
};

// The services, each kept as plain state the tests set and read.
struct FakeGame {
    float widening = 1.0f;
    bool texture_sharp = false, hud_sharp = false, menu = false;
    u32 reticle = 0;
    float reticle_x = 0, reticle_y = 0;
    std::vector<std::pair<float, float>> history;
    std::vector<std::string> aim_lines;
    std::vector<std::tuple<u32, float, float>> recorded_keys;
    double now = 100.0;
    ModSlot slots[4];
    bool smooth_aiming = true;
    u32 overlay = 0;
    double overlay_stamp = 0;
    std::map<u32, TaggedMatrix> tags; // by physical matrix address
    std::map<u32, std::vector<float>> placed;
    std::vector<std::vector<u32>> tracked;
    u32 generations = 0;
    bool ubershaders_failed = false, descriptor_indexing = true;
    std::string gpu = "Test GPU, driver 0x1, Vulkan";
    std::vector<std::pair<std::string, std::string>> warnings;
    std::map<std::string, std::string> env;
    u64 clock = 0;
    int cheats = 0;

    DisplayListServices services(FILE* dump, FILE* warn) {
        DisplayListServices s;
        s.apply_cheats = [this](u8*) { cheats++; };
        s.hud_widening = [this] { return widening; };
        s.menu_overlay_loaded = [this] { return menu; };
        s.texture_filter_sharp = [this] { return texture_sharp; };
        s.hud_filter_sharp = [this] { return hud_sharp; };
        s.current_reticle_key = [this](u8*, float& x, float& y) {
            x = reticle_x;
            y = reticle_y;
            return reticle;
        };
        s.aim_copy_history = [this](float* x, float* y, u32 max) {
            u32 n = 0;
            for (; n < max && n < history.size(); n++) {
                x[n] = history[n].first;
                y[n] = history[n].second;
            }
            return n;
        };
        s.aim_record_key = [this](u32 key, float x, float y) { recorded_keys.emplace_back(key, x, y); };
        s.aim_log = [this](const std::string& line) { aim_lines.push_back(line); };
        // A live slot matches a drawn crosshair within 1.0 of one of its four
        // positions, for 0.2 s after its last report.
        s.match_mod_reticle = [this](float x, float y) -> u32 {
            if (!smooth_aiming) return 0;
            for (u32 slot = 1; slot <= 3; slot++) {
                const ModSlot& m = slots[slot];
                if (!m.live || now - m.last > 0.2) continue;
                for (int i = 0; i < 4; i++)
                    if (std::fabs(m.x[i] - x) < 1.0f && std::fabs(m.y[i] - y) < 1.0f) return reticle_key(slot, x, y);
            }
            return 0;
        };
        s.pack_reticle_key = [](u32 slot, float x, float y) { return reticle_key(slot, x, y); };
        s.overlay_list = [this]() -> u32 { return overlay != 0 && now - overlay_stamp <= 0.2 ? overlay : 0; };
        s.interp_next_generation = [this] { return ++generations; };
        s.interp_lookup = [this](u32 matrix, u32& key, u8& object) -> u32 {
            key = 0;
            object = 0;
            const auto t = tags.find(matrix & 0x1FFFFFFF);
            if (t == tags.end()) return 0xFFFFFFFF;
            key = t->second.key;
            object = t->second.object;
            return t->second.id;
        };
        s.interp_set_object_kind = [](u32, u32) {};
        s.interp_set_object_placed = [this](u32 key, const float p[3]) { placed[key] = {p[0], p[1], p[2]}; };
        s.interp_track_instances = [this](const std::vector<u32>& keys) { tracked.push_back(keys); };
        // Objects are told apart by where they stand, groups by their id.
        s.interp_transform_id = [this](u32 id, u32 key) -> u32 {
            const auto p = placed.find(key);
            if (p == placed.end()) return id;
            return 0x00C00000u | (static_cast<u32>(std::lround(p->second[0])) & 0xFFFF);
        };
        s.ubershaders_failed = [this] { return ubershaders_failed; };
        s.device_supports_descriptor_indexing = [this] { return descriptor_indexing; };
        s.gpu_description = [this] { return gpu; };
        s.show_warning = [this](const std::string& title, const std::string& text) {
            warnings.emplace_back(title, text);
        };
        s.getenv = [this](const char* name) -> const char* {
            const auto e = env.find(name);
            return e == env.end() ? nullptr : e->second.c_str();
        };
        s.now_ns = [this] { return clock; };
        s.dump_out = dump;
        s.warn_out = warn;
        return s;
    }
};

// Captured text of a FILE*.
class Capture {
public:
    Capture() { file = open_memstream(&data, &size); }
    ~Capture() {
        std::fclose(file);
        std::free(data);
    }
    std::string text() {
        std::fflush(file);
        return std::string(data, size);
    }
    FILE* file = nullptr;

private:
    char* data = nullptr;
    std::size_t size = 0;
};

constexpr u32 Task = 0x80001800;
constexpr u32 HudProjection = 0x802C3AE0;
constexpr u32 ColorImage = 0x80200000;
constexpr u32 ExtEnable = 0xE051A7C3;

class HookRig {
public:
    HookRig() : rig(Prismo::GBIFamily::F3DEX2, 0x800000) { make_hook(); }

    void make_hook() { hook = std::make_unique<DisplayListHook>(game.services(dump.file, warn.file)); }

    static u32 phys(u32 a) { return a & 0x1FFFFFFF; }
    void w32(u32 a, u32 v) { rig.w32(phys(a), v); }
    u32 r32(u32 a) const { return rig.r32(phys(a)); }
    CommandWords command(u32 a) const { return {r32(a), r32(a + 4)}; }
    void put(u32 a, u32 w0, u32 w1) {
        w32(a, w0);
        w32(a + 4, w1);
    }
    void task(u32 list, u32 type = 1) {
        w32(Task, type);
        w32(Task + 0x30, list);
    }
    void matrix(u32 a, const float m[4][4]) { rig.matrix(phys(a), m); }
    void translation(u32 a, float x, float y, float z) {
        const float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}};
        matrix(a, m);
    }
    void vertex(u32 a, short x, short y, short z) { rig.vertex(phys(a), x, y, z); }

    // The hook, then the interpreter on the task's list; returns the draw calls.
    std::vector<const Prismo::DrawCall*> frame() {
        hook->run(rig.ram.data(), Task);
        rig.interpreter->beginTask(Prismo::test::TextAddress, Prismo::test::DataAddress);
        rig.run(phys(r32(Task + 0x30)));
        return rig.drawCalls(rig.submitted());
    }
    Prismo::DrawData& drawn() { return rig.submitted().drawData; }
    // The transform group id of a draw call's world matrix.
    u32 group_id(const Prismo::DrawCall& call) {
        const Prismo::DrawData& d = drawn();
        const u32 g = d.worldTransformGroupIndices.at(call.minWorldMatrix);
        return d.transformGroups.at(g).id;
    }
    std::vector<u8> snapshot(u32 begin, u32 end) const {
        return std::vector<u8>(rig.ram.begin() + phys(begin), rig.ram.begin() + phys(end));
    }

    Prismo::test::Rig rig;
    FakeGame game;
    Capture dump, warn;
    std::unique_ptr<DisplayListHook> hook;
};

// Writes a display list at a guest address, command by command.
class List {
public:
    List(HookRig& r, u32 address) : rig(r), at(address) {}
    List& add(u32 w0, u32 w1) {
        rig.put(at, w0, w1);
        at += 8;
        return *this;
    }
    u32 next() const { return at; }

private:
    HookRig& rig;
    u32 at;
};

} // namespace kvn::test
