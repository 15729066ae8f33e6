#pragma once

// Writes small symbol files byte by byte for the parser's tests. It knows the
// file layout and nothing of the parser; counts can be forged to lie.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hexfold_test {

struct SectionLayout {
    std::uint32_t flags = 0;
    std::uint32_t rom = 0;
    std::uint32_t ram = 0x81000000;
    std::uint32_t size = 0;
    std::uint32_t bss = 0;
    std::vector<std::array<std::uint32_t, 2>> functions; // offset, size
    std::vector<std::array<std::uint32_t, 4>> relocs;    // offset, type, target offset, target section
    std::optional<std::uint32_t> forged_function_count;
    std::optional<std::uint32_t> forged_reloc_count;
};

class SymbolFileBuilder {
public:
    // Appends a name to the string data; returns {start, size}.
    std::array<std::uint32_t, 2> name(const std::string& text) {
        std::array<std::uint32_t, 2> ref{static_cast<std::uint32_t>(strings.size()),
                                         static_cast<std::uint32_t>(text.size())};
        strings += text;
        return ref;
    }

    std::vector<std::uint8_t> build() const {
        std::vector<std::uint8_t> out;
        std::string padded = strings;
        while (padded.size() % 4 != 0) padded += '\0';
        out.insert(out.end(), magic.begin(), magic.end());
        put(out, version);
        put(out, counts[0].value_or(static_cast<std::uint32_t>(sections.size())));
        put(out, counts[1].value_or(static_cast<std::uint32_t>(dependencies.size())));
        put(out, counts[2].value_or(static_cast<std::uint32_t>(imports.size())));
        put(out, counts[3].value_or(static_cast<std::uint32_t>(dependency_events.size())));
        put(out, counts[4].value_or(static_cast<std::uint32_t>(replacements.size())));
        put(out, counts[5].value_or(static_cast<std::uint32_t>(exports.size())));
        put(out, counts[6].value_or(static_cast<std::uint32_t>(callbacks.size())));
        put(out, counts[7].value_or(static_cast<std::uint32_t>(events.size())));
        put(out, counts[8].value_or(static_cast<std::uint32_t>(hooks.size())));
        put(out, string_data_size.value_or(static_cast<std::uint32_t>(padded.size())));
        out.insert(out.end(), padded.begin(), padded.end());
        for (const SectionLayout& s : sections) {
            for (std::uint32_t v : {s.flags, s.rom, s.ram, s.size, s.bss}) put(out, v);
            put(out, s.forged_function_count.value_or(static_cast<std::uint32_t>(s.functions.size())));
            put(out, s.forged_reloc_count.value_or(static_cast<std::uint32_t>(s.relocs.size())));
            for (const auto& f : s.functions) put_all(out, f);
            for (const auto& r : s.relocs) put_all(out, r);
        }
        for (const auto& r : dependencies) put_all(out, r);
        for (const auto& r : imports) put_all(out, r);
        for (const auto& r : dependency_events) put_all(out, r);
        for (const auto& r : replacements) put_all(out, r);
        for (const auto& r : exports) put_all(out, r);
        for (const auto& r : callbacks) put_all(out, r);
        for (const auto& r : events) put_all(out, r);
        for (const auto& r : hooks) put_all(out, r);
        return out;
    }

    std::string magic = "HXFDSYMS";
    std::uint32_t version = 1;
    std::string strings;
    std::optional<std::uint32_t> string_data_size;
    // Forged header counts, in header order (sections … hooks).
    std::array<std::optional<std::uint32_t>, 9> counts;
    std::vector<SectionLayout> sections;
    std::vector<std::array<std::uint32_t, 3>> dependencies;      // unread, name start, name size
    std::vector<std::array<std::uint32_t, 3>> imports;           // name start, size, dependency
    std::vector<std::array<std::uint32_t, 3>> dependency_events; // name start, size, dependency
    std::vector<std::array<std::uint32_t, 4>> replacements;      // function, section rom, vram, flags
    std::vector<std::array<std::uint32_t, 3>> exports;           // function, name start, size
    std::vector<std::array<std::uint32_t, 2>> callbacks;         // dependency event, function
    std::vector<std::array<std::uint32_t, 2>> events;            // name start, size
    std::vector<std::array<std::uint32_t, 4>> hooks;             // function, section rom, vram, flags

private:
    static void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    template <std::size_t N>
    static void put_all(std::vector<std::uint8_t>& out, const std::array<std::uint32_t, N>& values) {
        for (std::uint32_t v : values) put(out, v);
    }
};

// A symbol file with every table filled: two sections (one with bss), relocations
// to the other section, an import, an event and a base section, dependencies,
// exports, a callback, a replacement and a hook.
inline std::vector<std::uint8_t> sample_symbol_file() {
    SymbolFileBuilder b;
    SectionLayout code;
    code.size = 0x40;
    code.bss = 0x20;
    code.functions = {{0x0, 0x10}, {0x10, 0x30}};
    code.relocs = {
        {0x0, 4, 0, 0xFFFFFFFD}, {0x4, 4, 0, 0xFFFFFFFE}, {0x8, 5, 0x10, 0x80000001}, {0xC, 6, 0x20, 0x1000}};
    SectionLayout data;
    data.rom = 0x40;
    data.ram = 0x81000100;
    data.size = 0x20;
    data.functions = {{0x0, 0x8}};
    b.sections = {code, data};
    const auto star = b.name("*");
    const auto dep = b.name("mod_b");
    const auto import = b.name("b_twice");
    const auto event = b.name("a_ready");
    const auto tick = b.name("tick");
    const auto exported = b.name("a_sum");
    b.dependencies = {{0, star[0], star[1]}, {0, dep[0], dep[1]}};
    b.imports = {{import[0], import[1], 1}};
    b.dependency_events = {{tick[0], tick[1], 1}};
    b.events = {{event[0], event[1]}};
    b.exports = {{1, exported[0], exported[1]}};
    b.callbacks = {{0, 2}};
    b.replacements = {{0, 0x1000, 0x80001040, 0}};
    b.hooks = {{1, 0x1000, 0x80001080, 1}};
    return b.build();
}

} // namespace hexfold_test
