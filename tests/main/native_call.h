#pragma once

// Calls a native the way translated code does: the arguments in a0..a3 and
// then in the caller's stack slots from sp + 16, the function found by name
// in the runtime's export registry.

#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace kvn_test {

inline constexpr std::uint32_t guest_stack = 0x80600000;

inline tarnix::RegisterContext call_native(const std::string& name, std::initializer_list<std::uint32_t> args,
                                           std::uint32_t sp = guest_stack) {
    tarnix::RegisterContext ctx{};
    ctx.r2 = 0xDEADBEEF;
    ctx.r29 = tarnix::guest_address(sp);
    unsigned n = 0;
    for (std::uint32_t a : args) {
        if (n < 4) {
            ctx.gprs()[4 + n] = tarnix::sign_extend(a);
        } else {
            tarnix::write_u32(fixture::rdram(), tarnix::guest_address(sp + 4 * n), a);
        }
        n++;
    }
    tarnix::GuestFunction* f = tarnix::overlays::get_base_export(name);
    EXPECT_NE(f, nullptr) << name;
    if (f != nullptr) {
        f(fixture::rdram(), &ctx);
    }
    return ctx;
}

inline void put_guest_string(std::uint32_t address, const std::string& text) {
    for (std::size_t i = 0; i <= text.size(); i++) {
        tarnix::write_u8(fixture::rdram(), tarnix::guest_address(address + static_cast<std::uint32_t>(i)),
                         i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

inline std::uint32_t float_bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

inline void put_float(std::uint32_t address, float f) {
    tarnix::write_u32(fixture::rdram(), tarnix::guest_address(address), float_bits(f));
}

// A stepped clock for the natives' freshness rules.
inline double fake_now = 100.0;
inline double fake_clock() { return fake_now; }

} // namespace kvn_test
