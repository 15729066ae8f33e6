// Raw RDP command scenes replayed through the real interpreter and the real
// renderer with render-to-RAM at the console's resolution, and compared with the
// expected RDRAM bytes. A corpus folder holds scenes/<name>.json and
// expected/<name>.<output>.bin. The project's own corpus is written here from the
// RDP command formats, with expected bytes worked out from the commands; every
// folder listed in PRISMO_RDP_SCENE_DIRS (':'-separated) is replayed too. With
// PRISMO_RDP_SCENE_OUT set to a folder, every output is written there as bytes
// and as a PNG beside a PNG of the expected bytes.
#include <gtest/gtest.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/frame_targets.h"
#include "app/frame_workload_renderer.h"
#include "frame/frame_fixtures.h"
#include "frame/rdp_scenes.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "interpreter/display_list_processor.h"
#include "frame/frame_hand_off.h"
#include "gpu/render_worker.h"
#include "prismo/interpreter.h"
#include "targets/render_target.h"

namespace Prismo::rdp_scene_tests {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using grael::RenderDevice;
using test::FrameGPUTest;
using test::RDPListWriter;
using namespace test::scenes;

// A folder of this process's own under the test's temporary folder (shared by
// test programs run in parallel), removed with everything in it at the end;
// path is empty when it could not be made.
struct ScopedTempDir {
    explicit ScopedTempDir(const std::string& prefix) {
        std::string name = (fs::path(::testing::TempDir()) / (prefix + ".XXXXXX")).string();
        if (mkdtemp(name.data()) != nullptr) path = name;
    }
    ~ScopedTempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    fs::path path;
};

std::vector<u8> fromHex(const std::string& hex) {
    const auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return u32(c - '0');
        if (c >= 'a' && c <= 'f') return u32(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return u32(c - 'A' + 10);
        throw std::invalid_argument(std::string("not a hex digit: ") + c);
    };
    std::vector<u8> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(u8(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}
std::string toHex(const u8* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < count; i++) s += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return s;
}

RDPScene parseScene(const std::string& name, const json& j) {
    RDPScene s;
    s.name = name;
    s.width = j.at("width").get<u32>();
    s.height = j.at("height").get<u32>();
    s.colorAddress = j.at("color_image").at("addr").get<u32>();
    s.colorSize = j.at("color_image").at("size").get<u32>();
    if (j.contains("z_image")) s.depthAddress = j.at("z_image").at("addr").get<u32>();
    if (j.contains("rdram_init"))
        for (const json& e : j.at("rdram_init"))
            s.rdramInit.emplace_back(e.at("addr").get<u32>(), fromHex(e.at("hex").get<std::string>()));
    for (const json& c : j.at("commands_hex")) s.commands.push_back(std::stoull(c.get<std::string>(), nullptr, 16));
    for (const json& o : j.at("outputs"))
        s.outputs.push_back({o.at("name").get<std::string>(), o.at("addr").get<u32>(), o.at("len").get<u32>()});
    if (j.contains("exact")) s.exact = j.at("exact").get<bool>();
    if (j.contains("threshold")) s.threshold = j.at("threshold").get<double>();
    return s;
}

std::vector<GeneratedScene> projectCorpus() {
    std::vector<GeneratedScene> corpus;
    const u32 blue = 0x003F, red = 0xF801, green = 0x07C1, white = 0xFFFF;
    const auto fill = [](RDPListWriter& l, u32 color16, u32 x0, u32 y0, u32 x1, u32 y1) {
        l.otherModes(kFillMode, 0);
        l.fillColor(color16 << 16 | color16);
        l.fillRect(x0 * 4, y0 * 4, (x1 - 1) * 4, (y1 - 1) * 4);
    };
    {
        Image c(2, blue);
        corpus.push_back(
            makeScene("fill16", 16, [&](RDPListWriter& l) { fill(l, blue, 0, 0, kW, kH); }, {&c}, {kColor}));
    }
    {
        Image c(2, blue);
        c.rect(10, 4, 30, 20, red);
        corpus.push_back(makeScene("fill16_two", 16,
                                   [&](RDPListWriter& l) {
                                       fill(l, blue, 0, 0, kW, kH);
                                       fill(l, red, 10, 4, 30, 20);
                                   },
                                   {&c}, {kColor}));
    }
    {
        // Fill mode keeps the scissor's columns 8 to 40, the right one included.
        Image c(2, blue);
        c.rect(8, 8, 41, 16, green);
        corpus.push_back(makeScene("fill16_scissor", 16,
                                   [&](RDPListWriter& l) {
                                       fill(l, blue, 0, 0, kW, kH);
                                       l.scissor(8, 8, 40, 16);
                                       fill(l, green, 0, 0, kW, kH);
                                   },
                                   {&c}, {kColor}));
    }
    {
        Image c(4, 0x204080FF);
        c.rect(16, 0, 48, 32, 0xFF8000FF);
        corpus.push_back(makeScene("fill32", 32,
                                   [&](RDPListWriter& l) {
                                       l.otherModes(kFillMode, 0);
                                       l.fillColor(0x204080FF);
                                       l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                       l.fillColor(0xFF8000FF);
                                       l.fillRect(16 * 4, 0, 47 * 4, (kH - 1) * 4);
                                   },
                                   {&c}, {kColor}));
    }
    {
        // The depth image cleared as a colour image.
        Image c(2, blue), z(2, 0xFFFC);
        corpus.push_back(makeScene("depth_fill", 16,
                                   [&](RDPListWriter& l) {
                                       l.otherModes(kFillMode, 0);
                                       l.colorImage(kDepth, 0, 2, kW);
                                       l.fillColor(0xFFFCFFFC);
                                       l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                       l.colorImage(kColor, 0, 2, kW);
                                       fill(l, blue, 0, 0, kW, kH);
                                   },
                                   {&c, &z}, {kColor, kDepth}));
    }
    {
        // A primitive-colour rectangle in one-cycle mode.
        Image c(2, blue);
        c.rect(5, 6, 25, 26, white);
        corpus.push_back(makeScene("prim_rect", 16,
                                   [&](RDPListWriter& l) {
                                       fill(l, blue, 0, 0, kW, kH);
                                       l.otherModes(kNoDither, 0);
                                       l.combine(test::kCombinePrimitive);
                                       l.primColor(0xFFFFFFFF);
                                       l.fillRect(5 * 4, 6 * 4, 25 * 4, 26 * 4);
                                   },
                                   {&c}, {kColor}));
    }
    // Flat triangles, and two overlapping at different depths.
    const float a[3][2] = {{8, 2}, {40, 12}, {14, 30}};
    const float b[3][2] = {{20, 4}, {60, 16}, {30, 28}};
    {
        Image c(2, blue);
        for (u32 y = 0; y < kH; y++)
            for (u32 x = 0; x < kW; x++)
                if (inside(a, float(x), float(y))) c.set(x, y, red);
        corpus.push_back(makeScene("flat_triangle", 16,
                                   [&](RDPListWriter& l) {
                                       fill(l, blue, 0, 0, kW, kH);
                                       l.otherModes(kNoDither, 0);
                                       l.combine(test::kCombineShade);
                                       const u8 col[4] = {255, 0, 0, 255};
                                       l.shadedTriangle(a, col, 0.5f);
                                   },
                                   {&c}, {kColor}));
    }
    for (bool nearerFirst : {false, true}) {
        // Drawn in either order, the nearer (green) triangle wins where they overlap.
        Image c(2, blue);
        for (u32 y = 0; y < kH; y++)
            for (u32 x = 0; x < kW; x++) {
                if (inside(a, float(x), float(y))) c.set(x, y, red);
                if (inside(b, float(x), float(y))) c.set(x, y, green);
            }
        corpus.push_back(makeScene(nearerFirst ? "zbuffer_nearer_first" : "zbuffer_farther_first", 16,
                                   [&](RDPListWriter& l) {
                                       l.otherModes(kFillMode, 0);
                                       l.colorImage(kDepth, 0, 2, kW);
                                       l.fillColor(0xFFFCFFFC);
                                       l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                       l.colorImage(kColor, 0, 2, kW);
                                       fill(l, blue, 0, 0, kW, kH);
                                       l.otherModes(kNoDither, 1u << 4 | 1u << 5);
                                       l.combine(test::kCombineShade);
                                       const u8 r[4] = {255, 0, 0, 255}, g[4] = {0, 255, 0, 255};
                                       if (nearerFirst) l.shadedTriangle(b, g, 0.25f);
                                       l.shadedTriangle(a, r, 0.5f);
                                       if (!nearerFirst) l.shadedTriangle(b, g, 0.25f);
                                   },
                                   {&c}, {kColor}));
    }
    {
        // An 8 x 4 texture copied one to one in copy mode, and scaled 2x in one-cycle mode.
        GeneratedScene g;
        Image c(2, blue);
        std::vector<u8> texels;
        for (u32 y = 0; y < 4; y++)
            for (u32 x = 0; x < 8; x++) {
                const u32 v = u32(((x * 4 + 1) << 11) | ((y * 7 + 2) << 6) | ((x + y) << 1) | 1);
                texels.push_back(u8(v >> 8));
                texels.push_back(u8(v));
                c.set(4 + x, 4 + y, v);
                for (u32 dy = 0; dy < 2; dy++)
                    for (u32 dx = 0; dx < 2; dx++) c.set(20 + 2 * x + dx, 10 + 2 * y + dy, v);
            }
        const auto load = [](RDPListWriter& l) {
            l.textureImage(kTexture, 0, 2, 8);
            l.setTile(7, 0, 2, 2, 0);
            l.loadTile(7, 0, 0, 7 * 4, 3 * 4);
            l.setTile(0, 0, 2, 2, 0);
            l.tileSize(0, 0, 0, 7 * 4, 3 * 4);
        };
        GeneratedScene copy = makeScene("texture_rects", 16,
                                        [&](RDPListWriter& l) {
                                            fill(l, blue, 0, 0, kW, kH);
                                            load(l);
                                            l.otherModes(kCopyMode | kNoDither, 0);
                                            l.textureRect(0, 4 * 4, 4 * 4, 11 * 4, 7 * 4, 0, 0, 4 << 10, 1 << 10);
                                            l.otherModes(kNoDither, 0);
                                            l.combine(test::kCombineTexel0);
                                            l.textureRect(0, 20 * 4, 10 * 4, 36 * 4, 18 * 4, 0, 0, 1 << 9, 1 << 9);
                                        },
                                        {&c}, {kColor});
        copy.scene.rdramInit.emplace_back(kTexture, texels);
        corpus.push_back(std::move(copy));
    }
    {
        // A texture loaded from a framebuffer drawn earlier in the frame: the
        // earlier pair is rendered into RAM before the load's texture is made.
        // Its image lies clear of the console-sized colour and depth images.
        constexpr u32 kOther = 0xA0000;
        Image c(2, blue);
        c.rect(4, 4, 20, 12, red);
        corpus.push_back(makeScene("texture_from_framebuffer", 16,
                                   [&](RDPListWriter& l) {
                                       l.colorImage(kOther, 0, 2, kW);
                                       fill(l, red, 0, 0, kW, kH);
                                       l.colorImage(kColor, 0, 2, kW);
                                       fill(l, blue, 0, 0, kW, kH);
                                       l.textureImage(kOther, 0, 2, kW);
                                       l.setTile(7, 0, 2, 4, 0);
                                       l.loadTile(7, 0, 0, 15 * 4, 7 * 4);
                                       l.setTile(0, 0, 2, 4, 0);
                                       l.tileSize(0, 0, 0, 15 * 4, 7 * 4);
                                       l.otherModes(kCopyMode | kNoDither, 0);
                                       l.textureRect(0, 4 * 4, 4 * 4, 19 * 4, 11 * 4, 0, 0, 4 << 10, 1 << 10);
                                   },
                                   {&c}, {kColor}));
    }
    for (GeneratedScene& g : ruleScenes()) corpus.push_back(std::move(g));
    return corpus;
}

void writeCorpus(const fs::path& dir, const std::vector<GeneratedScene>& corpus) {
    fs::create_directories(dir / "scenes");
    fs::create_directories(dir / "expected");
    for (const GeneratedScene& g : corpus) {
        const RDPScene& s = g.scene;
        json j;
        j["width"] = s.width;
        j["height"] = s.height;
        j["color_image"] = {{"addr", s.colorAddress}, {"fmt", "RGBA"}, {"size", s.colorSize}};
        if (s.depthAddress) j["z_image"] = {{"addr", *s.depthAddress}};
        j["exact"] = s.exact;
        j["threshold"] = s.threshold;
        j["rdram_init"] = json::array();
        for (const auto& [addr, bytes] : s.rdramInit)
            j["rdram_init"].push_back({{"addr", addr}, {"hex", toHex(bytes.data(), bytes.size())}});
        j["commands_hex"] = json::array();
        for (u64 w : s.commands) {
            char text[17];
            std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(w));
            j["commands_hex"].push_back(text);
        }
        j["outputs"] = json::array();
        for (size_t i = 0; i < s.outputs.size(); i++) {
            const SceneOutput& o = s.outputs[i];
            j["outputs"].push_back({{"name", o.name}, {"addr", o.address}, {"len", o.length}});
            std::ofstream(dir / "expected" / (s.name + "." + o.name + ".bin"), std::ios::binary)
                .write(reinterpret_cast<const char*>(g.expected[i].data()), std::streamsize(g.expected[i].size()));
        }
        std::ofstream(dir / "scenes" / (s.name + ".json")) << j.dump(1);
    }
}

// The bytes a console-sized image starts with outside the scene's area: a
// pattern no scene draws, so that a pixel written outside the area, or at the
// address of a wrong stride, shows.
u8 untouchedByte(size_t i) { return u8(0xA5 ^ (i * 0x3B) ^ (i >> 9)); }

// The scene drawn in the top-left corner of a 320 x 240 image of its own pixel
// size: its Set Color Image commands for the colour and the depth image name a
// width of 320 (the depth image takes the colour image's width), everything else
// stays. The scissor makeScene sets to the scene's size stays too, so the fills
// and triangles that reach the scene's edge stop there as in the scene's own
// image and the rest of the image keeps its initial pattern: the expected images
// are that pattern with the scene's expected rows at the same coordinates. A
// scene already 320 wide is left out (nullopt with no error), and one whose other
// images or initial bytes lie inside the enlarged images, or that names its own
// images at another width, is refused with an error.
std::optional<GeneratedScene> consoleSized(const GeneratedScene& g, std::string& error) {
    constexpr u32 kConsoleW = 320, kConsoleH = 240;
    const RDPScene& s = g.scene;
    if (s.width == kConsoleW) return std::nullopt;
    if (s.width > kConsoleW || s.height > kConsoleH || !s.exact) {
        error = "not a small exact scene";
        return std::nullopt;
    }
    const u32 bpp = s.colorSize == 32 ? 4 : 2;
    const u32 colorEnd = s.colorAddress + kConsoleW * kConsoleH * bpp;
    const u32 depthEnd = s.depthAddress ? *s.depthAddress + kConsoleW * kConsoleH * 2 : 0;
    const auto insideImages = [&](u32 a) {
        return (a >= s.colorAddress && a < colorEnd) || (s.depthAddress && a >= *s.depthAddress && a < depthEnd);
    };
    GeneratedScene out = g;
    out.scene.width = kConsoleW;
    out.scene.height = kConsoleH;
    for (u64& w : out.scene.commands) {
        const u32 op = u32(w >> 56) & 0x3F, address = u32(w) & 0x3FFFFFF;
        if (op != 0x3F && op != 0x3D) continue;
        const bool own = address == s.colorAddress || (s.depthAddress && address == *s.depthAddress);
        if (op == 0x3F && own) {
            if ((u32(w >> 32) & 0x3FF) + 1 != s.width) {
                error = "an image of its own at another width";
                return std::nullopt;
            }
            w = (w & ~(u64(0x3FF) << 32)) | u64(kConsoleW - 1) << 32;
        } else if (!own && insideImages(address)) {
            error = "an image at " + std::to_string(address) + " inside the console-sized images";
            return std::nullopt;
        }
    }
    for (const auto& [addr, bytes] : s.rdramInit)
        if (insideImages(addr) || insideImages(u32(addr + bytes.size() - 1))) {
            error = "initial bytes inside the console-sized images";
            return std::nullopt;
        }
    for (size_t k = 0; k < s.outputs.size(); k++) {
        SceneOutput& o = out.scene.outputs[k];
        const u32 obpp = o.address == s.colorAddress ? bpp : 2;
        const u32 row = s.width * obpp, wideRow = kConsoleW * obpp;
        if (o.length != row * s.height || g.expected[k].size() != o.length) {
            error = "output " + o.name + " is not the scene's image";
            return std::nullopt;
        }
        // RAM starts as the pattern outside the scene's area and as the scene's
        // own zeros inside it; the scene's expected rows replace the inside.
        std::vector<u8> init(size_t(wideRow) * kConsoleH);
        for (size_t i = 0; i < init.size(); i++) init[i] = untouchedByte(i);
        std::vector<u8> expected = init;
        for (u32 y = 0; y < s.height; y++) {
            std::fill_n(&init[size_t(y) * wideRow], row, u8(0));
            std::copy_n(&g.expected[k][size_t(y) * row], row, &expected[size_t(y) * wideRow]);
        }
        o.length = u32(init.size());
        out.scene.rdramInit.insert(out.scene.rdramInit.begin(), {o.address, std::move(init)});
        out.expected[k] = std::move(expected);
    }
    return out;
}

struct SceneResult {
    u64 differing = 0, compared = 0;
    u64 beyondStep = 0; // a channel differs by more than one step of its depth
    u64 alphaOnly = 0;  // only the alpha or coverage bits differ
    u32 maxChannel = 0;
    double share(u64 n) const { return compared == 0 ? 0.0 : 100.0 * double(n) / double(compared); }
    double percent() const { return share(differing); }
};

// A console image as RGBA8 for viewing: 16-bit colour widened, 32-bit as stored,
// depth as grey; alpha opaque so that coverage does not hide the colour.
std::vector<u8> viewablePixels(const std::vector<u8>& bytes, u32 bpp, bool depth) {
    std::vector<u8> rgba;
    for (size_t p = 0; p + bpp <= bytes.size(); p += bpp) {
        if (depth) {
            rgba.insert(rgba.end(), {bytes[p], bytes[p], bytes[p], 255});
        } else if (bpp == 4) {
            rgba.insert(rgba.end(), {bytes[p], bytes[p + 1], bytes[p + 2], 255});
        } else {
            const u32 v = u32(bytes[p]) << 8 | bytes[p + 1];
            const auto widen = [](u32 c) { return u8(c << 3 | c >> 2); };
            rgba.insert(rgba.end(), {widen(v >> 11 & 31), widen(v >> 6 & 31), widen(v >> 1 & 31), 255});
        }
    }
    return rgba;
}

bool writePNG(const fs::path& path, const std::vector<u8>& rgba, u32 width) {
    if (width == 0 || rgba.size() < size_t(width) * 4) return false;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = u32(rgba.size() / (size_t(width) * 4));
    png.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&png, path.string().c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

void writeBytes(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// RDRAM holding the scene's initial bytes, with its command list after every
// address the scene names; false when that lies beyond 64 MB.
bool sceneRAM(const RDPScene& scene, std::vector<u8>& ram, u32& listAddress, std::string& error) {
    u64 top = u64(scene.colorAddress) + u64(scene.width) * scene.height * 4;
    for (const auto& [addr, bytes] : scene.rdramInit) top = std::max<u64>(top, u64(addr) + bytes.size());
    for (const SceneOutput& o : scene.outputs) top = std::max<u64>(top, u64(o.address) + o.length);
    if (scene.depthAddress) top = std::max<u64>(top, *scene.depthAddress + u64(scene.width) * scene.height * 2);
    listAddress = u32((top + 7) & ~u64(7));
    const u64 size = std::max<u64>(listAddress + scene.commands.size() * 8 + 8, 1u << 20);
    if (size > (64u << 20)) {
        error = "addresses beyond 64 MB";
        return false;
    }
    ram.assign(size_t((size + 7) & ~u64(7)), 0);
    for (const auto& [addr, bytes] : scene.rdramInit)
        for (size_t i = 0; i < bytes.size(); i++) ram[(addr + i) ^ 3] = bytes[i];
    for (size_t i = 0; i < scene.commands.size(); i++) {
        const u32 w0 = u32(scene.commands[i] >> 32), w1 = u32(scene.commands[i]);
        std::memcpy(&ram[listAddress + 8 * i], &w0, 4);
        std::memcpy(&ram[listAddress + 8 * i + 4], &w1, 4);
    }
    return true;
}

// Console-order bytes of RDRAM, whose words are in host order.
std::vector<u8> readConsole(const std::vector<u8>& ram, u32 address, u32 length) {
    std::vector<u8> out(length, 0);
    for (u32 i = 0; i < length; i++)
        if (u64(address) + i < ram.size()) out[i] = ram[(address + i) ^ 3];
    return out;
}

bool readExpected(const fs::path& corpus, const std::string& scene, const std::string& output, std::vector<u8>& out) {
    std::ifstream in(corpus / "expected" / (scene + "." + output + ".bin"), std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

class SceneReplay {
public:
    SceneReplay(RenderDevice* device, ShaderLibrary& library, test::RasterShaders& shaders,
                test::ConsoleQueuesAndConfig& console)
        : device(device), library(library), shaders(shaders), console(console) {}

    // Replays the scene and compares every output; false when the scene cannot be read.
    bool run(const fs::path& corpus, const RDPScene& scene, SceneResult& result, std::string& error) {
        std::vector<u8> ram;
        u32 listAddress = 0;
        if (!sceneRAM(scene, ram, listAddress, error)) return false;
        std::vector<std::vector<u8>> before;
        for (const SceneOutput& o : scene.outputs) before.push_back(readConsole(ram, o.address, o.length));

        console.emulator.renderToRAM = true;
        console.emulator.copyWithGPU = true;
        test::DecodingTextureCache textures(device, library);
        RenderToRAM service(device, library, &shaders, &textures, &textures);
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = u32(ram.size());
        desc.services = console.services();
        desc.services.textureCache = &textures;
        desc.services.shaderCache = &shaders;
        desc.services.gpu = &service;
        {
            Interpreter interpreter(desc);
            interpreter.processor().processRDPLists(listAddress, ram.data() + listAddress,
                                                    ram.data() + listAddress + scene.commands.size() * 8);
        }

        for (size_t k = 0; k < scene.outputs.size(); k++) {
            const SceneOutput& o = scene.outputs[k];
            std::vector<u8> expected;
            if (!readExpected(corpus, scene.name, o.name, expected)) {
                error = "no expected bytes for " + o.name;
                return false;
            }
            const std::vector<u8> got = readConsole(ram, o.address, o.length);
            const bool depth = scene.depthAddress && o.address == *scene.depthAddress;
            const u32 bpp = depth || scene.colorSize != 32 ? 2 : 4;
            for (size_t p = 0; p + bpp <= std::min(expected.size(), got.size()); p += bpp) {
                const u32 e = value(&expected[p], bpp), g = value(&got[p], bpp), b = value(&before[k][p], bpp);
                if (!scene.exact && e == b) continue; // only the drawn pixels count
                result.compared++;
                if (e == g) continue;
                result.differing++;
                const u32 channel = channelDifference(e, g, bpp, depth);
                result.maxChannel = std::max(result.maxChannel, channel);
                if (channel > 1) result.beyondStep++;
                if (!depth && ((e ^ g) & ~alphaBits(bpp)) == 0) result.alphaOnly++;
            }
            if (const char* out = std::getenv("PRISMO_RDP_SCENE_OUT"); out != nullptr && *out != 0) {
                const fs::path folder(out);
                fs::create_directories(folder);
                const std::string stem = scene.name + "." + o.name;
                writeBytes(folder / (stem + ".bin"), got);
                writeBytes(folder / (stem + ".expected.bin"), expected);
                EXPECT_TRUE(writePNG(folder / (stem + ".png"), viewablePixels(got, bpp, depth), scene.width)) << stem;
                EXPECT_TRUE(
                    writePNG(folder / (stem + ".expected.png"), viewablePixels(expected, bpp, depth), scene.width))
                    << stem;
            }
        }
        return true;
    }

private:
    static u32 value(const u8* p, u32 bpp) {
        u32 v = 0;
        for (u32 i = 0; i < bpp; i++) v = v << 8 | p[i];
        return v;
    }
    // The bits that hold alpha, or coverage, in a pixel of bpp bytes.
    static u32 alphaBits(u32 bpp) { return bpp == 4 ? 0xFFu : 1u; }
    static u32 channelDifference(u32 a, u32 b, u32 bpp, bool depth) {
        const auto diff = [](u32 x, u32 y) { return x > y ? x - y : y - x; };
        if (depth) return diff(a, b);
        u32 d = 0;
        if (bpp == 4) {
            for (int s = 0; s < 32; s += 8) d = std::max(d, diff((a >> s) & 0xFF, (b >> s) & 0xFF));
        } else {
            for (int s : {11, 6, 1}) d = std::max(d, diff((a >> s) & 31, (b >> s) & 31));
            d = std::max(d, diff(a & 1, b & 1));
        }
        return d;
    }

    RenderDevice* device;
    ShaderLibrary& library;
    test::RasterShaders& shaders;
    test::ConsoleQueuesAndConfig& console;
};

// Replays every scene of a corpus folder; returns the number of scenes run. A
// scene named in knownFaults must still fail, so that its mending takes it off.
u32 replayCorpus(SceneReplay& replay, const fs::path& dir, const std::vector<std::string>& knownFaults = {}) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir / "scenes"))
        for (const auto& e : fs::directory_iterator(dir / "scenes"))
            if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    u32 count = 0;
    for (const fs::path& file : files) {
        const std::string name = file.stem().string();
        RDPScene scene;
        try {
            std::ifstream in(file);
            scene = parseScene(name, json::parse(in));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "scene " << name << ": " << e.what();
            continue;
        }
        SceneResult result;
        std::string error;
        if (!replay.run(dir, scene, result, error)) {
            ADD_FAILURE() << "scene " << name << ": " << error;
            continue;
        }
        char line[384];
        std::snprintf(line, sizeof line,
                      "scene %s (%ux%u, %u-bit): %llu of %llu pixels differ (%.2f%%), %.2f%% by more than one step, "
                      "%.2f%% only in alpha or coverage, max channel difference %u",
                      name.c_str(), scene.width, scene.height, scene.colorSize,
                      static_cast<unsigned long long>(result.differing),
                      static_cast<unsigned long long>(result.compared), result.percent(),
                      result.share(result.beyondStep), result.share(result.alphaOnly), result.maxChannel);
        const bool known = std::find(knownFaults.begin(), knownFaults.end(), name) != knownFaults.end();
        std::printf("%s%s\n", line, known ? " (a known fault)" : "");
        if (known)
            EXPECT_GT(result.percent(), scene.threshold) << line << ": it passes now, take it off the known faults";
        else
            EXPECT_LE(result.percent(), scene.threshold) << line;
        count++;
    }
    return count;
}

TEST_F(FrameGPUTest, RDPScenesReplayIntoTheExpectedRAM) {
    const ScopedTempDir temp("prismo_rdp_scenes");
    ASSERT_FALSE(temp.path.empty()) << "no temporary folder";
    const fs::path dir = temp.path / "scenes_own_size";
    const std::vector<GeneratedScene> corpus = projectCorpus();
    writeCorpus(dir, corpus);
    SceneReplay replay(device, *library, *shaders, *this);
    EXPECT_EQ(replayCorpus(replay, dir), corpus.size());

    // Every scene again in a console-sized image of its own pixel size.
    const fs::path wideDir = temp.path / "scenes_320x240";
    std::vector<GeneratedScene> wide;
    for (const GeneratedScene& g : corpus) {
        std::string error;
        if (std::optional<GeneratedScene> w = consoleSized(g, error))
            wide.push_back(std::move(*w));
        else
            EXPECT_TRUE(error.empty()) << "scene " << g.scene.name << ": " << error;
    }
    EXPECT_GE(wide.size(), corpus.size() - 2);
    writeCorpus(wideDir, wide);
    // Render-to-RAM uploads the image's rows into its target and writes them back
    // whole: the pixels right of the scene's area, which the scene never draws,
    // must come back with their own bytes (16-bit colour undithered, depth with its
    // delta-z). In the scene's own 64-wide image every pixel of a row is drawn, so
    // only the wider image shows it.
    EXPECT_EQ(replayCorpus(replay, wideDir), wide.size());

    if (const char* extra = std::getenv("PRISMO_RDP_SCENE_DIRS"); extra != nullptr) {
        std::stringstream list(extra);
        std::string folder;
        while (std::getline(list, folder, ':')) {
            if (!folder.empty()) {
                EXPECT_GT(replayCorpus(replay, folder), 0u) << "no scenes in " << folder;
            }
        }
    }
}

// A scene as a game's frame takes it at a higher internal resolution: the
// interpreter records the workload and writes nothing back into RAM, the
// workload renderer draws its pairs at `scale` times the console's resolution
// with a downsample multiplier of `scale`, and the colour image's target is
// box-filtered back to the console's size, the image the VI pass shows (at
// scale 1 the target is only resolved).
class ScaledSceneReplay {
public:
    using ReadTexture = std::function<std::vector<u8>(grael::RenderTexture*, u32, u32)>;
    ScaledSceneReplay(RenderDevice* device, ShaderLibrary& library, test::RasterShaders& shaders,
                      test::ConsoleQueuesAndConfig& console, ReadTexture readTexture)
        : device(device), library(library), shaders(shaders), console(console), readTexture(std::move(readTexture)),
          worker(device, "Workload Graphics", grael::RenderCommandListType::DIRECT) {}

    // The shown image as 0xRRGGBB, scene.width x scene.height.
    bool run(const RDPScene& scene, u32 scale, std::vector<u32>& image, std::string& error) {
        std::vector<u8> ram;
        u32 listAddress = 0;
        if (!sceneRAM(scene, ram, listAddress, error)) return false;
        console.emulator.renderToRAM = false;
        console.emulator.copyWithGPU = true;
        test::DecodingTextureCache textures(device, library);
        InterpreterDesc desc;
        desc.rdram = ram.data();
        desc.rdramSize = u32(ram.size());
        desc.services = console.services();
        desc.services.textureCache = &textures;
        desc.services.shaderCache = &shaders;
        {
            Interpreter interpreter(desc);
            interpreter.processor().processRDPLists(listAddress, ram.data() + listAddress,
                                                    ram.data() + listAddress + scene.commands.size() * 8);
        }
        textures.waitForUploads();

        Rig rig;
        rig.workloads.setProcessedWorkloadId(0);
        UserConfiguration user;
        user.resolution = scale == 1 ? UserConfiguration::Resolution::Original : UserConfiguration::Resolution::Manual;
        user.resolutionMultiplier = double(scale);
        user.downsampleMultiplier = s32(scale);
        user.refreshRate = UserConfiguration::RefreshRate::Original;
        rig.configuration.setUserConfiguration(user, false);
        rig.configuration.setDisplay(640, 480, 60);
        // The scene's full sync submitted its workload last.
        Workload& w = rig.workloads.workloads[1];
        w = console.queue.slot(console.queue.previousCursor());
        if (w.fbPairCount == 0) {
            error = "no framebuffer pair was recorded";
            return false;
        }
        w.viOutput[0] = 320;
        w.viOutput[1] = 240;
        FrameWorkloadRendererSetup setup;
        setup.device = device;
        setup.worker = &worker;
        setup.shaderLibrary = &library;
        setup.shaders = &shaders;
        setup.textureTable = &textures;
        setup.workloadQueue = &rig.workloads;
        setup.handOff = &rig.handOff;
        setup.targets = rig.targets.shared();
        setup.configuration = &rig.configuration;
        FrameWorkloadRenderer renderer(setup);
        renderer.prepare(w);
        renderer.renderDisplayFrame(w, FrameWeights{1.0f, 0.0f}, 0, 0, 1);

        const RenderTargetKey key(scene.colorAddress, scene.width, scene.colorSize == 32 ? 3 : 2,
                                  RenderTargetKey::ColorUsage);
        RenderTarget* target = rig.targets.renderTargetManager.get(key);
        if (target->isEmpty()) {
            error = "the colour image was not drawn";
            return false;
        }
        if (target->downsampleMultiplier != scale || target->width != scene.width * scale) {
            error = "the colour target is " + std::to_string(target->width) + " wide, downsampled by " +
                    std::to_string(target->downsampleMultiplier);
            return false;
        }
        grael::RenderTexture* shown = nullptr;
        {
            RenderWorkerExecution execution(&worker);
            if (scale > 1) {
                target->downsampleTarget(&worker, &library);
                shown = target->downsampledTexture.get();
            } else {
                target->resolveTarget(&worker, &library);
                shown = target->getResolvedTexture();
            }
        }
        const std::vector<u8> rgba = readTexture(shown, scene.width, scene.height);
        image.assign(size_t(scene.width) * scene.height, 0);
        for (size_t i = 0; i < image.size(); i++)
            image[i] = u32(rgba[4 * i]) << 16 | u32(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2];
        return true;
    }

private:
    struct Rig {
        OwnedFrameTargets targets;
        LocalFrameConfiguration configuration;
        WorkloadQueue workloads;
        FrameHandOff handOff;
    };
    RenderDevice* device;
    ShaderLibrary& library;
    test::RasterShaders& shaders;
    test::ConsoleQueuesAndConfig& console;
    ReadTexture readTexture;
    RenderWorker worker;
};

// What the shown image's pixels are against the console's colour bytes, in the
// console's channel depth (5 bits, or 8 for a 32-bit image; the VI shows no
// alpha): differing at all, by more than one step, and by more than one step
// where the pixel does not lie between the expected colours of its 3 x 3
// neighbourhood either. At a higher resolution a pixel along an edge averages
// both sides of it, and a gradient's pixel its finer steps; nothing else may move.
struct ShownResult {
    u64 compared = 0, differing = 0, beyondStep = 0, unexplained = 0;
    u32 firstX = 0, firstY = 0;
    double share(u64 n) const { return compared == 0 ? 0.0 : 100.0 * double(n) / double(compared); }
};

ShownResult compareShown(const RDPScene& scene, const std::vector<u8>& expected, const std::vector<u32>& shown) {
    const u32 bpp = scene.colorSize == 32 ? 4 : 2, bits = bpp == 4 ? 8 : 5;
    // Expected channels in the console's depth.
    const auto channels = [&](u32 x, u32 y, u32 out[3]) {
        const u8* p = &expected[(size_t(y) * scene.width + x) * bpp];
        if (bpp == 4) {
            for (int c = 0; c < 3; c++) out[c] = p[c];
        } else {
            const u32 v = u32(p[0]) << 8 | p[1];
            out[0] = v >> 11 & 31, out[1] = v >> 6 & 31, out[2] = v >> 1 & 31;
        }
    };
    ShownResult r;
    if (expected.size() < size_t(scene.width) * scene.height * bpp) return r;
    for (u32 y = 0; y < scene.height; y++)
        for (u32 x = 0; x < scene.width; x++) {
            const u32 rgb = shown[size_t(y) * scene.width + x];
            u32 e[3];
            channels(x, y, e);
            u32 worst = 0;
            bool between = true;
            for (int c = 0; c < 3; c++) {
                const u32 g = (rgb >> (16 - 8 * c) & 255) >> (8 - bits);
                worst = std::max(worst, g > e[c] ? g - e[c] : e[c] - g);
                u32 lo = e[c], hi = e[c];
                for (u32 ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, scene.height - 1); ny++)
                    for (u32 nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, scene.width - 1); nx++) {
                        u32 n[3];
                        channels(nx, ny, n);
                        lo = std::min(lo, n[c]), hi = std::max(hi, n[c]);
                    }
                between &= g + 1 >= lo && g <= hi + 1;
            }
            r.compared++;
            if (worst == 0) continue;
            r.differing++;
            if (worst <= 1) continue;
            r.beyondStep++;
            if (between) continue;
            if (r.unexplained++ == 0) r.firstX = x, r.firstY = y;
        }
    return r;
}

// Replays one scene of a corpus folder with its outputs written to outDir.
bool replayWithOutput(SceneReplay& replay, const fs::path& dir, const std::string& name, const fs::path& outDir,
                      RDPScene& scene, SceneResult& result, std::string& error) {
    const char* out = std::getenv("PRISMO_RDP_SCENE_OUT");
    const std::string saved = out != nullptr ? out : "";
    fs::remove_all(outDir);
    setenv("PRISMO_RDP_SCENE_OUT", outDir.c_str(), 1);
    std::ifstream in(dir / "scenes" / (name + ".json"));
    scene = parseScene(name, json::parse(in));
    const bool ran = replay.run(dir, scene, result, error);
    if (out != nullptr)
        setenv("PRISMO_RDP_SCENE_OUT", saved.c_str(), 1);
    else
        unsetenv("PRISMO_RDP_SCENE_OUT");
    return ran;
}

std::vector<u8> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The project's corpus at two and four times the console's resolution, shown
// through the VI path's downsampling, as a game's frames take it: at one time the
// shown image is the console's within rounding (the RAM image is dithered, the
// target not), as many pixels beyond it as the scene allows in RAM; at two and
// four times, pixels that differ by more than a step and lie outside the colours
// of their neighbourhood in the console's image stay within 1% of the scene, the
// bound the corpus holds every scene to. (A thin triangle drawn finer covers
// parts of pixels that the console leaves out, and a filtered texel falls
// between texels at finer steps: a few of those lie outside.)
TEST_F(FrameGPUTest, RDPScenesAtTwoAndFourTimesTheResolutionShowTheConsolesImage) {
    const std::vector<GeneratedScene> corpus = projectCorpus();
    ScaledSceneReplay replay(device, *library, *shaders, *this, [this](grael::RenderTexture* t, u32 w, u32 h) {
        return readTexture(t, w, h, grael::RenderFormat::R8G8B8A8_UNORM);
    });
    const char* out = std::getenv("PRISMO_RDP_SCENE_OUT");
    for (const GeneratedScene& g : corpus) {
        const RDPScene& scene = g.scene;
        for (const u32 scale : {1u, 2u, 4u}) {
            std::vector<u32> shown;
            std::string error;
            if (!replay.run(scene, scale, shown, error)) {
                ADD_FAILURE() << "scene " << scene.name << " at " << scale << "x: " << error;
                continue;
            }
            const ShownResult r = compareShown(scene, g.expected[0], shown);
            char line[384];
            std::snprintf(line, sizeof line,
                          "scene %s at %ux through the VI: %.2f%% of pixels differ, %.2f%% by more than one step, "
                          "%.2f%% outside their neighbourhood's colours",
                          scene.name.c_str(), scale, r.share(r.differing), r.share(r.beyondStep),
                          r.share(r.unexplained));
            std::printf("%s\n", line);
            EXPECT_EQ(r.compared, u64(scene.width) * scene.height) << scene.name;
            if (scale == 1)
                EXPECT_LE(r.share(r.beyondStep), scene.threshold) << line;
            else
                EXPECT_LE(r.share(r.unexplained), std::max(scene.threshold, 1.0))
                    << line << ", the first at " << r.firstX << ", " << r.firstY;
            if (out != nullptr && *out != 0) {
                std::vector<u8> rgba;
                for (u32 v : shown) rgba.insert(rgba.end(), {u8(v >> 16), u8(v >> 8), u8(v), 255});
                fs::create_directories(out);
                EXPECT_TRUE(writePNG(fs::path(out) / (scene.name + ".color.x" + std::to_string(scale) + ".png"), rgba,
                                     scene.width));
            }
        }
    }
}

// The harness must notice a wrong picture: a scene whose expected bytes are
// not what its commands draw fails by the share of pixels that differ, and the
// report tells a rounding step and a coverage bit from a wrong colour.
TEST_F(FrameGPUTest, ASceneWithWrongExpectedBytesIsReported) {
    const ScopedTempDir temp("prismo_rdp_scenes_wrong");
    ASSERT_FALSE(temp.path.empty()) << "no temporary folder";
    const fs::path dir = temp.path / "scenes";
    std::vector<GeneratedScene> corpus = projectCorpus();
    corpus.resize(1); // fill16: blue 0x003F everywhere
    std::vector<u8>& bytes = corpus[0].expected[0];
    const size_t pixels = bytes.size() / 2;
    // Per eighth of the pixels: red's top bit (16 steps), blue one step down,
    // the coverage bit, unchanged.
    const u16 changes[] = {0x8000, 0x0002, 0x0001, 0x0000};
    for (size_t i = 0; i < pixels; i++) {
        const u16 x = changes[std::min<size_t>(i * 8 / pixels, 3)];
        bytes[2 * i] ^= u8(x >> 8);
        bytes[2 * i + 1] ^= u8(x);
    }
    writeCorpus(dir, corpus);
    const fs::path outDir = temp.path / "out";
    SceneReplay replay(device, *library, *shaders, *this);
    RDPScene scene;
    SceneResult result;
    std::string error;
    ASSERT_TRUE(replayWithOutput(replay, dir, "fill16", outDir, scene, result, error)) << error;
    EXPECT_EQ(result.compared, u64(kW) * kH);
    EXPECT_EQ(result.differing, u64(kW) * kH * 3 / 8);
    EXPECT_EQ(result.beyondStep, u64(kW) * kH / 8);
    EXPECT_EQ(result.alphaOnly, u64(kW) * kH / 8);
    EXPECT_EQ(result.maxChannel, 16u);
    EXPECT_GT(result.percent(), scene.threshold);

    // The written output: the drawn bytes (blue everywhere, the coverage bit set)
    // and PNGs of both.
    const std::vector<u8> gotBytes = readFile(outDir / "fill16.color.bin");
    ASSERT_EQ(gotBytes.size(), size_t(kW) * kH * 2);
    for (size_t i = 0; i < gotBytes.size(); i += 2) ASSERT_EQ(u32(gotBytes[i]) << 8 | gotBytes[i + 1], 0x003Fu) << i;
    for (const char* name : {"fill16.color.png", "fill16.color.expected.png"}) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_file(&png, (outDir / name).c_str()), 0) << name;
        EXPECT_EQ(png.width, kW);
        EXPECT_EQ(png.height, kH);
        png_image_free(&png);
    }
}

// Noise dither (select 2) adds a value of 0 to 7 that changes from pixel to pixel
// without the 4 x 4 period of the matrices: in the band that rounds up from a
// dither value of b, about (8 - b) / 8 of the pixels round up, every pixel is
// one of the band's two values, and pixels at one place of the 4 x 4 cell differ.
TEST_F(FrameGPUTest, NoiseDitherAddsValuesFromZeroToSevenWithoutAPattern) {
    const ScopedTempDir temp("prismo_rdp_scenes_noise");
    ASSERT_FALSE(temp.path.empty()) << "no temporary folder";
    const fs::path dir = temp.path / "scenes";
    writeCorpus(dir, {ditherBandScene("dither_noise", 2, nullptr)});
    const fs::path outDir = temp.path / "out";
    SceneReplay replay(device, *library, *shaders, *this);
    RDPScene scene;
    SceneResult result;
    std::string error;
    ASSERT_TRUE(replayWithOutput(replay, dir, "dither_noise", outDir, scene, result, error)) << error;
    const std::vector<u8> got = readFile(outDir / "dither_noise.color.bin");
    ASSERT_EQ(got.size(), size_t(kW) * kH * 2);
    const auto pixel = [&](u32 x, u32 y) { return u32(got[(y * kW + x) * 2]) << 8 | got[(y * kW + x) * 2 + 1]; };
    for (u32 band = 0; band < 8; band++) {
        u32 up = 0;
        std::array<u32, 16> upAtCell{};
        for (u32 y = 0; y < kH; y++)
            for (u32 x = band * 8; x < band * 8 + 8; x++) {
                const u32 v = pixel(x, y);
                const bool rounded = v == ditherBandPixel(band, 7) && band > 0;
                ASSERT_TRUE(rounded || v == ditherBandPixel(band, 0)) << "band " << band << " at " << x << ", " << y;
                up += rounded;
                upAtCell[(y & 3) * 4 + (x & 3)] += rounded;
            }
        const double expected = band == 0 ? 0.0 : (8.0 - band) / 8.0;
        EXPECT_NEAR(double(up) / (8.0 * kH), expected, 0.15) << "band " << band;
        if (band == 4) {
            // Each place of the cell holds 16 pixels of the band: a matrix would
            // round all of them or none.
            u32 mixed = 0;
            for (u32 n : upAtCell) mixed += n != 0 && n != 16;
            EXPECT_GE(mixed, 8u);
        }
    }
}

} // namespace
} // namespace Prismo::rdp_scene_tests
