/*
 * Reads and writes a binary key-value tree of VdfNode. Each entry is a type byte, a
 * zero-terminated key and a value laid out by type; the value of a map is its own run of entries,
 * closed by vdf_end. parse_vdf and write_vdf mirror each other and share fixed_size, so an entry
 * one of them reads is written back in the same layout by the other. The make functions build
 * nodes for entries that didn't come from a file.
 */
#include "kvn/steam/vdf.h"

#include <algorithm>
#include <cstring>

namespace kvn::steam {

namespace {

// The bytes from `cursor` up to the next 0x00, which must lie before the end;
// the cursor moves past the 0x00.
bool read_zstring(std::span<const std::uint8_t> bytes, std::size_t& cursor, std::string& out) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(cursor);
    const auto zero = std::find(begin, bytes.end(), std::uint8_t{0});
    if (zero == bytes.end()) return false;
    out.assign(begin, zero);
    cursor = static_cast<std::size_t>(zero - bytes.begin()) + 1;
    return true;
}

// Zero means the type has no fixed size, which makes parse_vdf refuse it. A size added here takes
// effect in both reading and writing, and must fit in VdfNode's `number`.
std::size_t fixed_size(std::uint8_t type) {
    switch (type) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x06: return 4;
    case 0x07:
    case 0x0A: return 8;
    default: return 0;
    }
}

void append_zstring(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

} // namespace

// Appends entries to `node` until its closing byte; the outermost node gets no type or key of its
// own. After a false return, `node` and `cursor` may be partly advanced and shouldn't be used.
bool parse_vdf(std::span<const std::uint8_t> bytes, std::size_t& cursor, VdfNode& node, int depth) {
    // Each nested map adds one to the depth, and the limit keeps a deeply nested file from
    // exhausting the call stack.
    if (depth > vdf_max_depth) return false;
    while (cursor < bytes.size()) {
        const std::uint8_t type = bytes[cursor++];
        if (type == vdf_end) return true;
        VdfNode child;
        child.type = type;
        if (!read_zstring(bytes, cursor, child.key)) return false;
        if (type == vdf_map) {
            if (!parse_vdf(bytes, cursor, child, depth + 1)) return false;
        } else if (type == vdf_string) {
            if (!read_zstring(bytes, cursor, child.text)) return false;
        } else if (std::size_t size = fixed_size(type); size != 0) {
            // read_zstring leaves the cursor at the end at most, so the subtraction can't wrap.
            // With 2 bytes left, a 4-byte number is refused.
            if (bytes.size() - cursor < size) return false;
            std::memcpy(child.number.data(), bytes.data() + cursor, size);
            cursor += size;
        } else {
            return false;
        }
        node.children.push_back(std::move(child));
    }
    return false; // the bytes ran out before the closing 0x08
}

// The closing byte is written for the outermost node as well, so a tree without children comes out
// as that single byte.
void write_vdf(Bytes& out, const VdfNode& node) {
    for (const VdfNode& child : node.children) {
        out.push_back(child.type);
        append_zstring(out, child.key);
        if (child.type == vdf_map) {
            write_vdf(out, child);
        } else if (child.type == vdf_string) {
            append_zstring(out, child.text);
        } else {
            const std::size_t size = fixed_size(child.type);
            out.insert(out.end(), child.number.begin(), child.number.begin() + static_cast<std::ptrdiff_t>(size));
        }
    }
    out.push_back(vdf_end);
}

VdfNode make_string_node(std::string key, std::string value) {
    VdfNode node;
    node.type = vdf_string;
    node.key = std::move(key);
    node.text = std::move(value);
    return node;
}

VdfNode make_int32_node(std::string key, std::int32_t value) {
    VdfNode node;
    node.type = vdf_int32;
    node.key = std::move(key);
    const auto bits = static_cast<std::uint32_t>(value);
    // Stores the lowest byte first whatever the machine's own order: 1 becomes 01 00 00 00 and -2
    // becomes FE FF FF FF.
    for (int i = 0; i < 4; ++i) node.number[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
    return node;
}

VdfNode make_map_node(std::string key) {
    VdfNode node;
    node.type = vdf_map;
    node.key = std::move(key);
    return node;
}

} // namespace kvn::steam
