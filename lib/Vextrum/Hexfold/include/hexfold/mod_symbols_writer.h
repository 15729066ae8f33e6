#pragma once

// Writes a code mod's two files, "mod_binary.bin" and "mod_syms.bin", from a
// relocatable object of the MIPS cross toolchain (`ld -r` output built with
// -G0 -mno-abicalls -fno-pic) and a descriptor of what the mod links with.
//
// All allocated sections of the object become one mod section, built for the
// descriptor's RAM address: code and data first, then the zero-filled (bss)
// part. Relocations are resolved in the binary as a link at that address
// would, and recorded sorted by address, with every HI16 given the full
// offset of its pair so that the loader can move the section.
//
// The descriptor is JSON; numbers may be given as numbers or "0x" strings:
//   {"vram": "0x80800000",
//    "dependencies": ["*", "mod_b"],
//    "imports": [{"name": "b_twice", "dependency": "mod_b"}],
//    "events": ["a_ready"],
//    "references": [{"name": "base_add", "section_rom": "0x1000",
//                    "section_vram": "0x80001000", "vram": "0x80001040"}],
//    "exports": ["a_sum"],
//    "callbacks": [{"dependency": "mod_a", "event": "a_ready", "function": "b_on_ready"}],
//    "hooks": [{"function": "a_hook", "section_rom": "0x1000", "vram": "0x80001040", "at_return": false}],
//    "replacements": [{"function": "a_add", "section_rom": "0x1000", "vram": "0x80001040", "flags": 0}]}
// Undefined symbols of the object must be imports (called with jal), events
// of this mod (called with jal to trigger them) or base-game references.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Hexfold {

struct ModDescriptor {
    struct Import {
        std::string name;
        std::string dependency;
    };
    struct Reference {
        std::string name;
        std::uint32_t section_rom = 0;
        std::uint32_t section_vram = 0;
        std::uint32_t vram = 0;
    };
    struct Callback {
        std::string dependency;
        std::string event;
        std::string function;
    };
    // A hook or a replacement of a base-game function.
    struct BaseTarget {
        std::string function;
        std::uint32_t section_rom = 0;
        std::uint32_t vram = 0;
        std::uint32_t flags = 0; // for a hook, bit 0 = at return
    };

    std::uint32_t vram = 0;
    std::vector<std::string> dependencies;
    std::vector<Import> imports;
    std::vector<std::string> events;
    std::vector<Reference> references;
    std::vector<std::string> exports;
    std::vector<Callback> callbacks;
    std::vector<BaseTarget> hooks;
    std::vector<BaseTarget> replacements;
};

struct ModFiles {
    std::vector<std::uint8_t> binary;  // mod_binary.bin
    std::vector<std::uint8_t> symbols; // mod_syms.bin
};

// Nothing on failure, with the reason in `error`.
std::optional<ModDescriptor> parse_mod_descriptor(std::string_view json, std::string& error);
std::optional<ModFiles> write_mod_files(std::span<const std::uint8_t> object, const ModDescriptor& descriptor,
                                        std::string& error);

} // namespace Hexfold
