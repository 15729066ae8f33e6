#pragma once

// The Steam client's byte-coded KeyValues format, as its per-user shortcut
// list uses it. A file is the body of a root map: nodes, closed by 0x08.
// Nodes of types the program never creates are carried through unchanged, so
// a list read and written back is the same bytes (up to the root's 0x08).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvn::steam {

using Bytes = std::vector<std::uint8_t>;

// Type bytes of the format.
inline constexpr std::uint8_t vdf_map = 0x00;
inline constexpr std::uint8_t vdf_string = 0x01;
inline constexpr std::uint8_t vdf_int32 = 0x02;
inline constexpr std::uint8_t vdf_end = 0x08;

// The program's own entries nest three maps deep ("shortcuts", the entry,
// "tags"). Deeper input is damage: a run of 0x00 bytes reads as ever deeper
// maps with empty keys, and reading recurses once per level.
inline constexpr int vdf_max_depth = 64;

struct VdfNode {
    std::uint8_t type = vdf_map;
    std::string key;                      // bytes, no encoding imposed
    std::string text;                     // value of a string node
    std::array<std::uint8_t, 8> number{}; // fixed-size value; 4-byte kinds use the first 4
    std::vector<VdfNode> children;        // content of a map node
};

// Reads one map body from `cursor` (advanced as it reads) and appends its
// nodes to `node.children`. True when the body ended with its 0x08; false for
// malformed input, including maps nested deeper than vdf_max_depth below
// `depth`, after which the cursor and the appended children are of no use.
bool parse_vdf(std::span<const std::uint8_t> bytes, std::size_t& cursor, VdfNode& node, int depth = 0);

// Appends each of `node`'s children to `out`, then one 0x08.
void write_vdf(Bytes& out, const VdfNode& node);

VdfNode make_string_node(std::string key, std::string value);
VdfNode make_int32_node(std::string key, std::int32_t value);
VdfNode make_map_node(std::string key);

} // namespace kvn::steam
