/*
 * Parses a module's binary symbol file into a SymbolContext: sections, functions, relocations and
 * the named tables that refer to them. After the magic and version are compared, one TableReader
 * moves a single cursor from the header through the string data, the sections and the remaining
 * tables, and it must end exactly at the end of the file. Indices are checked against tables read
 * earlier, so the order of the reads matters; relocations that name an import or event point
 * forward and are checked last. Functions get only the size of their code while the tables are
 * read, and parse_mod_symbols then copies the words in from the binary.
 */
#include "hexfold/mod_symbols.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace Hexfold {
namespace {

// Eight characters with no terminating zero, so they are compared with memcmp over sizeof(kMagic).
// The version word follows at offset 8.
constexpr char kMagic[8] = {'H', 'X', 'F', 'D', 'S', 'Y', 'M', 'S'};
constexpr std::uint32_t kVersion = 1;
// Sizes of the records as they lie in the file, not of the structs they are read into. The header
// is 8 bytes of magic, 4 of version and ten 4-byte counts: 8 + 4 + 40 = 52.
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kSectionHeaderSize = 28;
constexpr std::size_t kFunctionSize = 8;
constexpr std::size_t kRelocSize = 16;
constexpr std::size_t kDependencySize = 12;
constexpr std::size_t kImportSize = 12;
constexpr std::size_t kDependencyEventSize = 12;
constexpr std::size_t kReplacementSize = 16;
constexpr std::size_t kExportSize = 12;
constexpr std::size_t kCallbackSize = 8;
constexpr std::size_t kEventSize = 8;
constexpr std::size_t kHookSize = 16;

// Each function holds its own copy of its words, and nothing stops functions
// from overlapping (a second entry point inside another function), so a file
// of a few kilobytes could otherwise size gigabytes of copies out of one
// large section. Overlaps in real code are few: all the functions together
// may hold at most this many times the binary's bytes.
constexpr std::uint64_t kMaxCodeCopies = 16;

// A call's target is looked up among the functions that start at its address,
// one by one, for every call; in real code that is one function, with an alias
// or an empty label or two. Many more would make each call cost as much.
constexpr std::size_t kMaxFunctionsAtOneAddress = 16;

// Values of a relocation's target section word that stand for no section. Both have the top bit
// set, which otherwise marks a local section, so read_section has to test for them first.
constexpr std::uint32_t kTargetEvent = 0xFFFFFFFD;
constexpr std::uint32_t kTargetImport = 0xFFFFFFFE;

// Puts the value together byte by byte, least significant first, so the result depends neither on
// the host's byte order nor on the alignment of p. The caller must have made sure of four readable
// bytes.
std::uint32_t read_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A cursor over the file that hands out whole records or nothing. Every bound is
// taken in 64 bits, so a count times a record size cannot wrap past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file) : file_(file) {}

    std::size_t position() const { return position_; }
    // Cannot wrap below zero, because take moves the position only after it has compared the
    // length with what is left.
    std::size_t remaining() const { return file_.size() - position_; }
    // Divides instead of multiplying, so no product can overflow. With 30 bytes left and records
    // of 8, 30 / 8 = 3: a count of 3 fits and 4 does not.
    bool fits(std::uint64_t count, std::size_t record_size) const { return count <= remaining() / record_size; }
    // The next `bytes` bytes, or null when the file ends first.
    const std::uint8_t* take(std::uint64_t bytes) {
        // A refused request leaves the position where it was. A request for zero bytes succeeds
        // even at the end of the file, which is how empty tables pass.
        if (bytes > remaining()) {
            return nullptr;
        }
        const std::uint8_t* p = file_.data() + position_;
        position_ += static_cast<std::size_t>(bytes);
        return p;
    }

private:
    std::span<const std::uint8_t> file_;
    std::size_t position_ = 0;
};

// The counts in file order, starting at byte 12. read() fills them by position, so a field moved
// or added here must be moved or added there too.
struct Header {
    std::uint32_t section_count;
    std::uint32_t dependency_count;
    std::uint32_t import_count;
    std::uint32_t dependency_event_count;
    std::uint32_t replacement_count;
    std::uint32_t export_count;
    std::uint32_t callback_count;
    std::uint32_t event_count;
    std::uint32_t hook_count;
    std::uint32_t string_data_size;
};

// Reads one symbol file once. The cursor, the header and the running total of code bytes carry
// over from one method to the next, so the methods can neither be reordered nor repeated on the
// same object. It keeps references to the map and the context, and both must outlive it.
class TableReader {
public:
    TableReader(std::span<const std::uint8_t> file, const SectionRomMap& rom_map, std::size_t binary_size,
                SymbolContext& context)
        : reader_(file), rom_map_(rom_map), binary_size_(binary_size), context_(context) {}

    // Reads everything after the magic and version into the context. A failure returns at once and
    // leaves in the context whatever had been read by then; clearing it is up to the caller.
    ModSymbolsResult read() {
        // The 52 bytes include the magic and version, which are passed over here without being
        // looked at; the fields used start at offset 12.
        const std::uint8_t* header = reader_.take(kHeaderSize);
        if (!header) {
            return ModSymbolsResult::CorruptTables;
        }
        header_ = {read_u32(header + 12), read_u32(header + 16), read_u32(header + 20), read_u32(header + 24),
                   read_u32(header + 28), read_u32(header + 32), read_u32(header + 36), read_u32(header + 40),
                   read_u32(header + 44), read_u32(header + 48)};
        // The header and every record are multiples of 4 bytes long, so with this check each table
        // also starts at a multiple of 4 in the file.
        if (header_.string_data_size % 4 != 0) {
            std::printf("String data size of %zu is not a multiple of 4\n", std::size_t{header_.string_data_size});
            return ModSymbolsResult::CorruptTables;
        }
        // The string data comes before all tables, so that a name can be resolved as soon as a
        // record refers to it.
        strings_ = reader_.take(header_.string_data_size);
        if (!strings_) {
            return ModSymbolsResult::CorruptTables;
        }
        if (!counts_fit()) {
            return ModSymbolsResult::CorruptTables;
        }
        // The sections are created up front because read_section fills them by index. The other
        // lists are only reserved here and grow as their records are read.
        context_.sections.resize(header_.section_count);
        context_.dependencies.reserve(header_.dependency_count);
        context_.imports.reserve(header_.import_count);
        context_.dependency_events.reserve(header_.dependency_event_count);
        context_.replacements.reserve(header_.replacement_count);
        context_.exported_functions.reserve(header_.export_count);
        context_.callbacks.reserve(header_.callback_count);
        context_.events.reserve(header_.event_count);
        context_.hooks.reserve(header_.hook_count);

        for (std::size_t i = 0; i < header_.section_count; ++i) {
            if (ModSymbolsResult result = read_section(i); result != ModSymbolsResult::Good) {
                return result;
            }
        }
        // The order is that of the file, and && stops at the first failure. It also serves the
        // checks: imports are compared with the dependencies, callbacks with the dependency
        // events, and check_symbol_relocs needs both the imports and the events.
        bool good = read_dependencies() && read_imports() && read_dependency_events() && read_replacements() &&
                    read_exports() && read_callbacks() && read_events() && read_hooks() && check_symbol_relocs();
        // Bytes left over after the last table mean that the counts and the file disagree, so they
        // fail as a short file does.
        if (!good || reader_.remaining() != 0) {
            return ModSymbolsResult::CorruptTables;
        }
        return ModSymbolsResult::Good;
    }

private:
    // Nothing is reserved from a count until the file has been shown to hold at
    // least the fixed-size part of every table, so a forged count cannot make us
    // allocate more than the file could describe.
    bool counts_fit() {
        // Section indices run up to the count minus one, so a count equal to kFirstSpecialSection
        // still keeps them all below the special values such as kSectionImport and kSectionEvent.
        if (header_.section_count > kFirstSpecialSection) {
            std::printf("Section count of %" PRIu32 " collides with the special section indices\n",
                        header_.section_count);
            return false;
        }
        // Only a lower bound: the function and relocation records of each section come on top and
        // are checked in read_section. The record sizes add up to 124 bytes, so even with every
        // count at its 32-bit maximum the sum stays far below 64 bits.
        std::uint64_t needed =
            std::uint64_t{header_.section_count} * kSectionHeaderSize +
            std::uint64_t{header_.dependency_count} * kDependencySize +
            std::uint64_t{header_.import_count} * kImportSize +
            std::uint64_t{header_.dependency_event_count} * kDependencyEventSize +
            std::uint64_t{header_.replacement_count} * kReplacementSize +
            std::uint64_t{header_.export_count} * kExportSize + std::uint64_t{header_.callback_count} * kCallbackSize +
            std::uint64_t{header_.event_count} * kEventSize + std::uint64_t{header_.hook_count} * kHookSize;
        if (needed > reader_.remaining()) {
            std::printf("The header's counts need %" PRIu64 " bytes of tables, but only %zu remain\n", needed,
                        reader_.remaining());
            return false;
        }
        return true;
    }

    // The sum is taken in 64 bits: a start of 0xFFFFFFFF with a size of 2 would wrap to 1 in 32
    // bits and pass. A name may end exactly at the end of the string data.
    bool name_fits(std::uint32_t start, std::uint32_t size) const {
        return std::uint64_t{start} + size <= header_.string_data_size;
    }
    // Names carry their length and need no terminator, and several records may share the same
    // bytes. Call it only after name_fits has accepted the same start and size.
    std::string name_at(std::uint32_t start, std::uint32_t size) const {
        return std::string(reinterpret_cast<const char*>(strings_) + start, size);
    }
    void print_name_bound(const char* what, std::size_t index, std::uint32_t start, std::uint32_t size) const {
        std::printf("%s %zu has a name start of %u and size of %u, which extend beyond the string data's total "
                    "size of %zu\n",
                    what, index, start, size, std::size_t{header_.string_data_size});
    }

    // A table of `count` records, or null with the "Failed to read" message.
    const std::uint8_t* take_table(const char* what, std::uint32_t count, std::size_t record_size) {
        const std::uint8_t* table =
            reader_.fits(count, record_size) ? reader_.take(std::uint64_t{count} * record_size) : nullptr;
        if (!table) {
            std::printf("Failed to read %s (count: %zu)\n", what, std::size_t{count});
        }
        return table;
    }

    // Reads a section's header and the function and relocation records that follow it directly.
    // Functions are appended to one list for the whole module, and the later tables index that
    // list: if section 0 has 3 functions, the first function of section 1 has index 3.
    ModSymbolsResult read_section(std::size_t i) {
        const std::uint8_t* header = reader_.take(kSectionHeaderSize);
        if (!header) {
            return ModSymbolsResult::CorruptTables;
        }
        std::uint32_t flags = read_u32(header);
        Section& section = context_.sections[i];
        section.rom_addr = read_u32(header + 4);
        section.ram_addr = read_u32(header + 8);
        section.size = read_u32(header + 12);
        section.bss_size = read_u32(header + 16);
        std::uint32_t function_count = read_u32(header + 20);
        std::uint32_t reloc_count = read_u32(header + 24);
        // The file holds no section names, so one is made from the index, such as mod_section_0.
        section.name = "mod_section_" + std::to_string(i);
        section.relocatable = true;
        section.fixed_address = (flags & 1) != 0;
        section.globally_loaded = (flags & 2) != 0;
        // Together the two checks let through only sections with both flags or neither: of the
        // values of the low two bits, 0 and 3 pass while 1 and 2 fail.
        if (section.fixed_address && !section.globally_loaded) {
            std::printf("Fixed address sections that aren't globally loaded aren't currently supported\n");
            return ModSymbolsResult::CorruptTables;
        }
        if (section.globally_loaded && !section.fixed_address) {
            std::printf("A globally loaded section must have a fixed address\n");
            return ModSymbolsResult::CorruptTables;
        }
        // The loader copies these bytes from the binary, and each function's words
        // are sized from its range inside them.
        if (std::uint64_t{section.rom_addr} + section.size > binary_size_) {
            std::printf("Section %zu has 0x%X bytes at 0x%X, which extend beyond the binary's size of %zu\n", i,
                        section.size, section.rom_addr, binary_size_);
            return ModSymbolsResult::BeyondBinary;
        }
        // The count is checked before the records are taken, so the take below cannot return null
        // and the loops can read without further checks. The relocations are handled in the same
        // way.
        if (!reader_.fits(function_count, kFunctionSize)) {
            std::printf("Failed to read funcs (count: %d)\n", static_cast<int>(function_count));
            return ModSymbolsResult::CorruptTables;
        }
        const std::uint8_t* functions = reader_.take(std::uint64_t{function_count} * kFunctionSize);
        if (!reader_.fits(reloc_count, kRelocSize)) {
            std::printf("Failed to read relocs (count: %d)\n", static_cast<int>(reloc_count));
            return ModSymbolsResult::CorruptTables;
        }
        const std::uint8_t* relocs = reader_.take(std::uint64_t{reloc_count} * kRelocSize);

        // The count is already known to be backed by 8 bytes of file per function, which bounds
        // what this can reserve.
        context_.functions.reserve(context_.functions.size() + function_count);
        for (std::size_t j = 0; j < function_count; ++j) {
            std::uint32_t offset = read_u32(functions + j * kFunctionSize);
            std::uint32_t size = read_u32(functions + j * kFunctionSize + 4);
            if ((std::uint64_t{section.rom_addr} + offset) % 4 != 0) {
                std::printf("Function %zu in section %zu file offset is not a multiple of 4\n", j, i);
                return ModSymbolsResult::CorruptTables;
            }
            if (size % 4 != 0) {
                std::printf("Function %zu in section %zu size is not a multiple of 4\n", j, i);
                return ModSymbolsResult::CorruptTables;
            }
            // A function may end exactly where its section ends. Since the section lies inside the
            // binary, this also keeps the function's bytes inside it.
            if (std::uint64_t{offset} + size > section.size) {
                std::printf("Function %zu in section %zu (offset 0x%X, size 0x%X) extends beyond the section's "
                            "size of 0x%X\n",
                            j, i, offset, size, section.size);
                return ModSymbolsResult::CorruptTables;
            }
            // The total runs over all sections and is compared before the words are allocated, so
            // the function that goes over the limit never gets its memory. A binary of 1000 bytes
            // allows 16000 bytes of function code.
            function_bytes_ += size;
            if (function_bytes_ > kMaxCodeCopies * binary_size_) {
                std::printf("Function %zu in section %zu brings the functions' code to 0x%" PRIX64
                            " bytes, more than %" PRIu64 " times the binary's size of %zu\n",
                            j, i, function_bytes_, kMaxCodeCopies, binary_size_);
                return ModSymbolsResult::CorruptTables;
            }
            Function function;
            function.vram = section.ram_addr + offset;
            function.rom = section.rom_addr + offset;
            // The words are zero for now; parse_mod_symbols fills them once all tables have been
            // accepted.
            function.words.resize(size / 4);
            function.section_index = static_cast<std::uint16_t>(i);
            // The lookup creates an empty list for an address seen for the first time. Functions
            // of different sections that share an address land in the same list and count towards
            // the same limit.
            std::vector<std::size_t>& same_address = context_.functions_by_vram[function.vram];
            if (same_address.size() == kMaxFunctionsAtOneAddress) {
                std::printf("Function %zu in section %zu would be function number %zu at 0x%08X, but at most %zu "
                            "may start at one address\n",
                            j, i, same_address.size() + 1, function.vram, kMaxFunctionsAtOneAddress);
                return ModSymbolsResult::CorruptTables;
            }
            // Records the index the function is about to get, so this has to come before the
            // push_back below.
            same_address.push_back(context_.functions.size());
            context_.functions.push_back(std::move(function));
        }

        // Each record holds an offset in the section, a type, a target offset and a target section
        // word. That last word chooses between an import or event, a section of this module, and a
        // section outside it. The sort at the end is stable, so relocations at the same address
        // keep their order in the file.
        section.relocs.resize(reloc_count);
        for (std::size_t k = 0; k < reloc_count; ++k) {
            const std::uint8_t* record = relocs + k * kRelocSize;
            std::uint32_t offset = read_u32(record);
            std::uint32_t target_offset = read_u32(record + 8);
            std::uint32_t target_section = read_u32(record + 12);
            if (offset % 4 != 0 || std::uint64_t{offset} + 4 > section.size) {
                std::printf("Reloc %zu in section %zu has an offset of 0x%X, which is not an aligned word inside "
                            "the section's 0x%X bytes\n",
                            k, i, offset, section.size);
                return ModSymbolsResult::CorruptTables;
            }
            Reloc& reloc = section.relocs[k];
            reloc.address = section.ram_addr + offset;
            reloc.type = static_cast<std::uint8_t>(read_u32(record + 4));
            if (target_section == kTargetEvent || target_section == kTargetImport) {
                // An import or an event is only ever called: it has no address in a
                // section table for a HI16 or LO16 pair to read.
                if (reloc.type == kRelocHi16 || reloc.type == kRelocLo16) {
                    std::printf("Reloc %zu in section %zu is a %s relocation aimed at %s %u, which can only be "
                                "called\n",
                                k, i, reloc.type == kRelocHi16 ? "HI16" : "LO16",
                                target_section == kTargetEvent ? "event" : "import", target_offset);
                    return ModSymbolsResult::CorruptTables;
                }
                // The index is checked once the import and event tables are read.
                reloc.target_section = target_section == kTargetEvent ? kSectionEvent : kSectionImport;
                // For these two targets the offset word of the record holds an index into the
                // import or event table instead of an offset.
                reloc.symbol_index = target_offset;
                reloc.target_section_offset = 0;
                reloc.reference = true;
            } else if (target_section & 0x80000000u) {
                // The low half is the index of the section: 0x80000002 means section 2 of this
                // module. Only sections below the header's count are accepted, and the target may
                // be a section that has not been read yet.
                std::uint32_t index = target_section & 0xFFFF;
                if (index >= header_.section_count) {
                    std::printf("Reloc %zu in section %zu references local section %u, but only %zu exist\n", k, i,
                                index, std::size_t{header_.section_count});
                    return ModSymbolsResult::CorruptTables;
                }
                reloc.target_section = static_cast<std::uint16_t>(index);
                reloc.target_section_offset = target_offset;
                reloc.symbol_index = 0;
                reloc.reference = false;
            } else {
                // With the top bit clear, the word is the ROM address of a section outside the
                // module. It must match a key of the map exactly; an address in the middle of a
                // section is not found.
                auto found = rom_map_.find(target_section);
                if (found == rom_map_.end()) {
                    std::printf("Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match any "
                                "original section\n",
                                k, i, target_section);
                    return ModSymbolsResult::CorruptTables;
                }
                reloc.target_section = found->second;
                reloc.target_section_offset = target_offset;
                reloc.symbol_index = 0;
                reloc.reference = true;
            }
        }
        // Translation walks a section's relocations with a cursor that never moves
        // back, so they must be in address order whatever order the file gives.
        std::stable_sort(section.relocs.begin(), section.relocs.end(),
                         [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
        return ModSymbolsResult::Good;
    }

    // The name's start and size are the second and third words of a record; the first word is not
    // read.
    bool read_dependencies() {
        const std::uint8_t* table = take_table("dependencies", header_.dependency_count, kDependencySize);
        if (!table) return false;
        for (std::size_t i = 0; i < header_.dependency_count; ++i) {
            std::uint32_t start = read_u32(table + i * kDependencySize + 4);
            std::uint32_t size = read_u32(table + i * kDependencySize + 8);
            if (!name_fits(start, size)) {
                print_name_bound("Dependency", i, start, size);
                return false;
            }
            context_.add_dependency(name_at(start, size));
        }
        return true;
    }

    // Has to run after read_dependencies, since each import names its dependency by index and that
    // index is checked against the list built there.
    bool read_imports() {
        const std::uint8_t* table = take_table("imports", header_.import_count, kImportSize);
        if (!table) return false;
        for (std::size_t i = 0; i < header_.import_count; ++i) {
            std::uint32_t start = read_u32(table + i * kImportSize);
            std::uint32_t size = read_u32(table + i * kImportSize + 4);
            std::uint32_t dependency = read_u32(table + i * kImportSize + 8);
            if (!name_fits(start, size)) {
                print_name_bound("Import", i, start, size);
                return false;
            }
            if (dependency >= context_.dependencies.size()) {
                std::printf("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", i,
                            dependency, context_.dependencies.size());
                return false;
            }
            context_.add_import(name_at(start, size), dependency);
        }
        return true;
    }

    // Has to run before read_callbacks, which checks its event indices against the size of the
    // list filled here.
    bool read_dependency_events() {
        const std::uint8_t* table =
            take_table("dependency events", header_.dependency_event_count, kDependencyEventSize);
        if (!table) return false;
        for (std::size_t i = 0; i < header_.dependency_event_count; ++i) {
            std::uint32_t start = read_u32(table + i * kDependencyEventSize);
            std::uint32_t size = read_u32(table + i * kDependencyEventSize + 4);
            std::uint32_t dependency = read_u32(table + i * kDependencyEventSize + 8);
            if (!name_fits(start, size)) {
                print_name_bound("Dependency event", i, start, size);
                return false;
            }
            std::size_t index = 0;
            context_.add_dependency_event(name_at(start, size), dependency, index);
        }
        return true;
    }

    // Shared by replacements and hooks, whose records both consist of four words. The words go
    // into FunctionPatch by position, so the order of its fields has to match the file, and
    // record_size must be at least 16.
    bool read_patches(const char* table_name, const char* what, std::uint32_t count, std::size_t record_size,
                      std::vector<FunctionPatch>& out) {
        const std::uint8_t* table = take_table(table_name, count, record_size);
        if (!table) return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* record = table + i * record_size;
            FunctionPatch patch{read_u32(record), read_u32(record + 4), read_u32(record + 8), read_u32(record + 12)};
            // The linker patches the base function to jump to this one.
            if (patch.function_index >= context_.functions.size()) {
                std::printf("%s %zu has a function index of %u, but the symbol file only has %zu functions\n", what, i,
                            patch.function_index, context_.functions.size());
                return false;
            }
            out.push_back(patch);
        }
        return true;
    }

    bool read_replacements() {
        return read_patches("replacements", "Replacement", header_.replacement_count, kReplacementSize,
                            context_.replacements);
    }

    // Gives the exported functions their names and lists their indices in the order of the file.
    bool read_exports() {
        const std::uint8_t* table = take_table("exports", header_.export_count, kExportSize);
        if (!table) return false;
        context_.exported_functions.resize(header_.export_count);
        for (std::size_t e = 0; e < header_.export_count; ++e) {
            std::uint32_t function_index = read_u32(table + e * kExportSize);
            std::uint32_t start = read_u32(table + e * kExportSize + 4);
            std::uint32_t size = read_u32(table + e * kExportSize + 8);
            if (function_index >= context_.functions.size()) {
                std::printf("Export %zu has a function index of %u, but the symbol file only has %zu functions\n", e,
                            function_index, context_.functions.size());
                return false;
            }
            if (!name_fits(start, size)) {
                print_name_bound("Export", e, start, size);
                return false;
            }
            Function& function = context_.functions[function_index];
            std::string name = name_at(start, size);
            // read_section leaves functions unnamed, so a name found here comes from an earlier
            // export. A function has room for one name only, and a second export would overwrite
            // the first.
            if (!function.name.empty()) {
                std::printf("Function %u is exported twice (%s and %s)\n", function_index, function.name.c_str(),
                            name.c_str());
                return false;
            }
            context_.exported_functions[e] = function_index;
            function.name = std::move(name);
        }
        return true;
    }

    // Connects a function of this module to an event of a dependency. The event index refers to
    // the dependency events, not to the module's own events, which are read after this.
    bool read_callbacks() {
        const std::uint8_t* table = take_table("callbacks", header_.callback_count, kCallbackSize);
        if (!table) return false;
        for (std::size_t c = 0; c < header_.callback_count; ++c) {
            std::uint32_t event_index = read_u32(table + c * kCallbackSize);
            std::uint32_t function_index = read_u32(table + c * kCallbackSize + 4);
            if (event_index >= context_.dependency_events.size()) {
                std::printf("Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                            "specified\n",
                            c, event_index, context_.dependency_events.size());
                return false;
            }
            if (function_index >= context_.functions.size()) {
                std::printf("Callback %zu uses function %u, but only %zu functions were specified\n", c, function_index,
                            context_.functions.size());
                return false;
            }
            context_.add_callback(event_index, function_index);
        }
        return true;
    }

    // The module's own events. An event relocation refers to them by their place in this table.
    bool read_events() {
        const std::uint8_t* table = take_table("events", header_.event_count, kEventSize);
        if (!table) return false;
        for (std::size_t i = 0; i < header_.event_count; ++i) {
            std::uint32_t start = read_u32(table + i * kEventSize);
            std::uint32_t size = read_u32(table + i * kEventSize + 4);
            if (!name_fits(start, size)) {
                print_name_bound("Event", i, start, size);
                return false;
            }
            context_.add_event(name_at(start, size));
        }
        return true;
    }

    bool read_hooks() { return read_patches("hooks", "Hook", header_.hook_count, kHookSize, context_.hooks); }

    // Import and event relocations name their symbol by index; the translator
    // and the linker index the tables with it.
    bool check_symbol_relocs() const {
        for (std::size_t i = 0; i < context_.sections.size(); ++i) {
            const std::vector<Reloc>& relocs = context_.sections[i].relocs;
            for (std::size_t k = 0; k < relocs.size(); ++k) {
                const Reloc& reloc = relocs[k];
                bool import = reloc.target_section == kSectionImport;
                if (!reloc.reference || (!import && reloc.target_section != kSectionEvent)) {
                    continue;
                }
                std::size_t count = import ? context_.imports.size() : context_.events.size();
                if (reloc.symbol_index >= count) {
                    std::printf("Reloc %zu in section %zu references %s %u, but only %zu exist\n", k, i,
                                import ? "import" : "event", reloc.symbol_index, count);
                    return false;
                }
            }
        }
        return true;
    }

    Reader reader_;
    const SectionRomMap& rom_map_;
    std::size_t binary_size_;
    SymbolContext& context_;
    Header header_{};
    // Points into the symbol file itself, so the file's bytes must stay in place while the reader
    // is in use. Names are copied out of it as strings.
    const std::uint8_t* strings_ = nullptr;
    std::uint64_t function_bytes_ = 0; // of all sections so far
};

} // namespace

// Reads the tables alone, needing only the size of the binary for the bounds, so the words of the
// functions stay zero. It does not clear the context first, and after a failure the context holds
// what was read up to then.
bool read_mod_symbol_tables(std::span<const std::uint8_t> symbol_file, const SectionRomMap& section_rom_map,
                            std::size_t binary_size, SymbolContext& context) {
    return TableReader(symbol_file, section_rom_map, binary_size, context).read() == ModSymbolsResult::Good;
}

// Replaces whatever the context held. On any result other than Good the context comes back empty,
// so a caller never sees half a module.
ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> symbol_file, std::span<const std::uint8_t> binary,
                                   const SectionRomMap& section_rom_map, SymbolContext& context) {
    context = SymbolContext{};
    // The 12 bytes cover the magic and the version word read below. A file that has both but is
    // shorter than the full header is reported as CorruptTables by the reader.
    if (symbol_file.size() < 12 || symbol_file.data() == nullptr ||
        std::memcmp(symbol_file.data(), kMagic, sizeof(kMagic)) != 0) {
        return ModSymbolsResult::NotASymbolFile;
    }
    if (read_u32(symbol_file.data() + 8) != kVersion) {
        return ModSymbolsResult::UnknownVersion;
    }
    // The reader gets only the binary's size; its bytes are first touched in the loop below, after
    // every table has passed.
    ModSymbolsResult result = TableReader(symbol_file, section_rom_map, binary.size(), context).read();
    if (result != ModSymbolsResult::Good) {
        context = SymbolContext{};
        return result;
    }
    for (Function& function : context.functions) {
        // Sections were checked against the binary, so this holds; the check stays
        // because the copy below must never read past the binary.
        if (std::uint64_t{function.rom} + 4 * std::uint64_t{function.words.size()} > binary.size()) {
            context = SymbolContext{};
            return ModSymbolsResult::BeyondBinary;
        }
        // A function of size 0 has an empty vector, whose data() may be null, and memcpy must not
        // be given a null pointer even for zero bytes.
        if (!function.words.empty()) {
            // Copies the bytes as they stand, so the words keep the binary's big-endian order;
            // decode_function swaps them when it decodes on a little-endian host.
            std::memcpy(function.words.data(), binary.data() + function.rom, function.words.size() * 4);
        }
    }
    return ModSymbolsResult::Good;
}

} // namespace Hexfold
