// Controller and rumble-pak services, on game threads, through the host's
// input callbacks.

#include "omnivale/input.h"

#include <cmath>

#include "omnivale/guest.h"
#include "omnivale/events.h"

namespace omnivale::input {

namespace {
Callbacks g_callbacks;
// 0 until osContInit: the reading operations do nothing before it.
int g_port_count = 0;

// OSContStatus: type (u16 at 0), status (u8 at 2), errno (u8 at 3); 4 bytes a port.
// OSContPad: button (u16 at 0), stick_x (s8 at 2), stick_y (s8 at 3), errno (u8 at 4); 6 bytes a port.
// OSPfs: status (32-bit at 0), queue (at 4), channel (at 8), activebank (u8 at 101).
constexpr std::int32_t status_size = 4;
constexpr std::int32_t pad_size = 6;
constexpr std::int32_t pfs_status = 0, pfs_queue = 4, pfs_channel = 8, pfs_activebank = 101;

bool is_port(std::int32_t channel) { return channel >= 0 && channel < max_ports; }

// Fills one port's status record; true when a device is connected.
bool fill_status(std::uint8_t* rdram, std::int32_t record, int port) {
    ConnectedDeviceInfo info = g_callbacks.get_connected_device_info(port);
    if (info.device == 0) {
        tarnix::write_u8(rdram, guest(record + 3), cont_error::no_response);
        return false;
    }
    tarnix::write_u16(rdram, guest(record), info.device == 1 ? 5 : 0);
    tarnix::write_u8(rdram, guest(record + 2), info.accessory != 0 ? 1 : 0);
    tarnix::write_u8(rdram, guest(record + 3), 0);
    return true;
}

void fill_all_status(std::uint8_t* rdram, std::int32_t status_array, int ports, std::uint8_t* bit_pattern) {
    for (int port = 0; port < ports; port++) {
        std::int32_t record = status_array + port * status_size;
        if (g_callbacks.get_connected_device_info == nullptr) {
            tarnix::write_u8(rdram, guest(record + 3), cont_error::no_response);
        } else if (fill_status(rdram, record, port) && bit_pattern != nullptr) {
            *bit_pattern |= static_cast<std::uint8_t>(1u << port);
        }
    }
}
} // namespace

void set_callbacks(const Callbacks& set) { g_callbacks = set; }

std::int32_t cont_init(std::uint8_t* rdram, std::int32_t status_array, std::int32_t bit_pattern) {
    g_port_count = max_ports;
    std::uint8_t pattern = 0;
    fill_all_status(rdram, status_array, max_ports, &pattern);
    tarnix::write_u8(rdram, guest(bit_pattern), pattern);
    return 0;
}

void cont_get_query(std::uint8_t* rdram, std::int32_t status_array) {
    fill_all_status(rdram, status_array, g_port_count, nullptr);
}

std::int32_t cont_start_read() {
    if (g_callbacks.poll_input != nullptr) {
        g_callbacks.poll_input();
    }
    send_si_message();
    return 0;
}

std::int32_t cont_start_query() {
    send_si_message();
    return 0;
}

void cont_get_read_data(OSContPad (&pads)[max_ports]) {
    for (int port = 0; port < g_port_count; port++) {
        OSContPad& pad = pads[port];
        if (g_callbacks.get_input == nullptr) {
            pad.err_no = cont_error::no_response;
            continue;
        }
        std::uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (g_callbacks.get_input(port, &buttons, &x, &y)) {
            pad.button = buttons;
            std::tie(pad.stick_x, pad.stick_y) = stick_to_octagon(x, y);
            pad.err_no = 0;
        } else {
            pad.err_no = cont_error::no_response;
        }
    }
}

void cont_get_read_data(std::uint8_t* rdram, std::int32_t pad_array) {
    OSContPad pads[max_ports];
    cont_get_read_data(pads);
    for (int port = 0; port < g_port_count; port++) {
        if (pads[port].err_no != 0) {
            continue; // the game's record of a silent port stays as it was
        }
        std::int32_t record = pad_array + port * pad_size;
        tarnix::write_u16(rdram, guest(record), pads[port].button);
        tarnix::write_u8(rdram, guest(record + 2), static_cast<std::uint8_t>(pads[port].stick_x));
        tarnix::write_u8(rdram, guest(record + 3), static_cast<std::uint8_t>(pads[port].stick_y));
        tarnix::write_u8(rdram, guest(record + 4), 0);
    }
}

std::pair<std::int8_t, std::int8_t> stick_to_octagon(float x, float y) {
    // The console stick's gate is an octagon: full deflection reaches 82 on an
    // axis but only 69 per axis on a diagonal.
    // A device may report NaN or infinity; converting that to an integer is
    // undefined, so such an axis reads as centred.
    x = std::isfinite(x) ? x : 0.0f;
    y = std::isfinite(y) ? y : 0.0f;
    float angle = std::atan2(y, x);
    float a = std::fmod(angle + 6.2831855f, 1.5707964f);
    if (a > 0.7853982f) {
        a = 1.5707964f - a; // distance from the nearest axis, 0 to pi/4
    }
    float edge = std::sin(3.1415927f - a - 1.3941457f);
    float length = std::fmin(1.0f, std::sqrt(x * x + y * y));
    float scale = 80.7239f / edge * length;
    return {static_cast<std::int8_t>(static_cast<int>(std::cos(angle) * scale)),
            static_cast<std::int8_t>(static_cast<int>(std::sin(angle) * scale))};
}

std::int32_t motor_init(std::uint8_t* rdram, std::int32_t queue, std::int32_t pfs, std::int32_t channel) {
    tarnix::write_u32(rdram, guest(pfs + pfs_queue), static_cast<std::uint32_t>(queue));
    tarnix::write_u32(rdram, guest(pfs + pfs_channel), static_cast<std::uint32_t>(channel));
    tarnix::write_u8(rdram, guest(pfs + pfs_activebank), 0xFF);
    tarnix::write_u32(rdram, guest(pfs + pfs_status), 0);
    // The channel comes from the game: only the four ports exist.
    if (g_callbacks.get_connected_device_info == nullptr || !is_port(channel)) {
        return pfs_error::no_controller;
    }
    ConnectedDeviceInfo info = g_callbacks.get_connected_device_info(channel);
    if (info.device != 1) {
        return pfs_error::no_controller;
    }
    if (info.accessory == 0) {
        return pfs_error::no_pak;
    }
    if (info.accessory != 1) {
        return pfs_error::device_type;
    }
    tarnix::write_u32(rdram, guest(pfs + pfs_status), pfs_initialized);
    return 0;
}

std::int32_t motor_access(std::uint8_t* rdram, std::int32_t pfs, std::int32_t on) {
    if ((tarnix::read_u32(rdram, guest(pfs + pfs_status)) & pfs_initialized) == 0) {
        return pfs_error::not_initialized;
    }
    // The record is the game's: its channel may have been changed since.
    std::int32_t channel = tarnix::read_s32(rdram, guest(pfs + pfs_channel));
    if (!is_port(channel)) {
        return pfs_error::no_controller;
    }
    if (g_callbacks.set_rumble != nullptr) {
        g_callbacks.set_rumble(channel, on != 0);
    }
    return 0;
}

} // namespace omnivale::input
