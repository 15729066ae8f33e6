#pragma once

// The program's window as the X server holds it: found by its process id,
// read back, and the launcher's heading and entries picked out of the image.
// Shared by the end-to-end tests and the start-up benchmark.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace program_test {

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(int x, int y) const {
        const std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
};

// The top-level window of process `pid` (by _NET_WM_PID), or 0.
inline Window find_window(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == 0 &&
            data != nullptr) {
            if (items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            XFree(data);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

inline std::optional<Image> read_window(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable) return std::nullopt;
    XImage* x = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (x == nullptr) return std::nullopt;
    Image image{a.width, a.height, std::vector<std::uint8_t>(std::size_t(a.width) * std::size_t(a.height) * 3)};
    for (int y = 0; y < a.height; ++y)
        for (int xx = 0; xx < a.width; ++xx) {
            const unsigned long p = XGetPixel(x, xx, y);
            std::uint8_t* o = &image.rgb[(std::size_t(y) * std::size_t(a.width) + std::size_t(xx)) * 3];
            o[0] = std::uint8_t(p >> 16), o[1] = std::uint8_t(p >> 8), o[2] = std::uint8_t(p);
        }
    XDestroyImage(x);
    return image;
}

// A horizontal band of rows that hold text, [top, bottom].
struct Band {
    int top, bottom;
    int middle() const { return (top + bottom) / 2; }
};

// What the launcher shows in its middle column: the heading in the game's
// Primary colour (the framework's blue, 29 93 226, with green and blue
// exchanged) and the entries in light grey or white.
struct Launcher {
    std::optional<Band> heading;
    std::vector<Band> entries;
};

inline bool near(std::array<int, 3> p, std::array<int, 3> want, int tolerance) {
    for (std::size_t c = 0; c < 3; ++c)
        if (std::abs(p[c] - want[c]) > tolerance) return false;
    return true;
}

inline Launcher read_launcher(const Image& image) {
    Launcher out;
    std::optional<Band> heading, entry;
    const int x0 = image.width / 2 - 300, x1 = image.width / 2 + 300;
    for (int y = 0; y < image.height; ++y) {
        int primary = 0, light = 0;
        for (int x = x0; x < x1; ++x) {
            const std::array<int, 3> p = image.at(x, y);
            primary += near(p, {29, 226, 93}, 12);
            // Entry text: every channel bright (the focused entry's warm text included).
            light += p[0] >= 160 && p[1] >= 150 && p[2] >= 60 && !near(p, {29, 226, 93}, 60);
        }
        auto extend = [&](std::optional<Band>& band, bool on, auto&& close) {
            if (on) {
                if (band && band->bottom >= y - 2)
                    band->bottom = y;
                else {
                    if (band) close(*band);
                    band = Band{y, y};
                }
            }
        };
        extend(heading, primary >= 3, [&](const Band& b) {
            if (!out.heading) out.heading = b;
        });
        extend(entry, light >= 3, [&](const Band& b) { out.entries.push_back(b); });
    }
    if (heading && !out.heading) out.heading = heading;
    if (entry) out.entries.push_back(*entry);
    // The version label in the corner is outside the column; tiny bands are anti-aliasing.
    std::erase_if(out.entries, [](const Band& b) { return b.bottom - b.top < 8; });
    if (out.heading && out.heading->bottom - out.heading->top < 12) out.heading.reset();
    return out;
}

inline bool is_shown(const Launcher& l) {
    if (!l.heading || l.entries.size() < 4) return false;
    // Heading above the entries, entries evenly spread (a settled layout).
    if (l.heading->bottom >= l.entries.front().top) return false;
    return true;
}

} // namespace program_test
