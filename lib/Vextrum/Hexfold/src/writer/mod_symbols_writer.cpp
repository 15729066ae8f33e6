/*
 * Links a relocatable MIPS object into the single section of a mod and produces two results: the
 * patched binary and the symbol file that describes it. Writer places the object's sections,
 * numbers its functions, applies the relocations, resolves the names in the descriptor and then
 * serialises the tables. The order matters, as the section offsets from the first step are used by
 * the next two, and the function numbers by the name lookup. The steps share Writer's members and
 * append to them, so one Writer serves one write.
 */
#include "hexfold/mod_symbols_writer.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "writer/elf_object.h"

namespace Hexfold {
namespace {

constexpr std::uint8_t kRelNone = 0;
constexpr std::uint8_t kRel32 = 2;
constexpr std::uint8_t kRel26 = 4;
constexpr std::uint8_t kRelHi16 = 5;
constexpr std::uint8_t kRelLo16 = 6;
// Special values for a record's target section; a reference to the base game has its section's ROM
// address in that field instead.
constexpr std::uint32_t kTargetImport = 0xFFFFFFFE;
constexpr std::uint32_t kTargetEvent = 0xFFFFFFFD;
constexpr std::uint32_t kTargetLocal = 0x80000000; // section 0 of this file
// The section's size is padded so that its zero-filled part, which the loader
// places right after it, keeps the alignment the object asked for.
constexpr std::uint32_t kSectionAlignment = 16;

std::string format(const char* text, ...) __attribute__((format(printf, 1, 2)));
// Messages are cut at 255 characters.
std::string format(const char* text, ...) {
    char buffer[256];
    va_list args;
    va_start(args, text);
    std::vsnprintf(buffer, sizeof(buffer), text, args);
    va_end(args);
    return buffer;
}

// ELF allows an alignment of 0 for none, which is treated as 1. For 18 and 16 the result is (18 +
// 15) / 16 * 16 = 32.
std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
    alignment = std::max<std::uint32_t>(alignment, 1);
    return (value + alignment - 1) / alignment * alignment;
}

std::uint32_t get_be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// Overwrites a word in place. The binary stays big-endian like the object, so 0x12345678 is stored
// as 12 34 56 78.
void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Appends a word to the symbol file, which is little-endian unlike the binary: 0x12345678 becomes
// 78 56 34 12.
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One relocation as written to the symbol file. relocate() fills in offset and type, and resolve()
// adds the target once the addend is final.
struct OutReloc {
    std::uint32_t offset;
    std::uint32_t type;
    std::uint32_t target_offset;
    std::uint32_t target_section;
};

struct Function {
    std::uint32_t offset;
    std::uint32_t size;
    std::string name;
};

// Where a symbol leads: a place in the mod's section, or one outside it.
struct Target {
    enum class Kind { Local, Import, Event, Reference } kind;
    std::uint32_t value = 0;   // Local: offset in the section; Import/Event: index
    // Set only for Reference. It points into the descriptor, which therefore has to outlive the
    // target.
    const ModDescriptor::Reference* reference = nullptr;
};

// Holds references to the object and the descriptor, so both must stay alive until write() has
// returned.
class Writer {
public:
    Writer(const elf::Object& object, const ModDescriptor& descriptor) : object_(object), descriptor_(descriptor) {}

    std::optional<ModFiles> write(std::string& error) {
        if (!lay_out() || !collect_functions() || !relocate() || !link_tables()) {
            error = error_;
            return std::nullopt;
        }
        ModFiles files;
        files.binary = binary_;
        files.symbols = serialise();
        return files;
    }

private:
    // Returns false so that a step can store its message and stop in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // Gives each loaded section its offset in the mod's section: first those with bytes, then the
    // zero-filled ones. Take 0x24 bytes of code, then 4 bytes of data aligned to 8. The data goes
    // to 0x28 and ends at 0x2C, the binary is padded to 0x30, and the zero-filled part starts
    // there.
    bool lay_out() {
        // Offsets are aligned relative to the section's start, so the alignment holds in memory
        // only if the load address is aligned as well.
        if (descriptor_.vram % kSectionAlignment != 0) return fail(format("vram 0x%08X is not 16-byte aligned", descriptor_.vram));
        offsets_.assign(object_.sections.size(), std::nullopt);
        std::uint32_t end = 0;
        for (std::size_t i = 0; i < object_.sections.size(); ++i) {
            const elf::Section& s = object_.sections[i];
            // Sections that are skipped keep an empty offset, by which placed() later tells that
            // they are not loaded.
            if (s.type != elf::kShtProgbits || !(s.flags & elf::kShfAlloc) || s.size == 0) continue;
            if (s.align > kSectionAlignment) return fail(format("section %s asks for %u-byte alignment", s.name.c_str(), s.align));
            end = align_up(end, s.align);
            offsets_[i] = end;
            // Fills the alignment gap before the section with zeros.
            binary_.resize(end);
            binary_.insert(binary_.end(), s.bytes.begin(), s.bytes.end());
            end += s.size;
        }
        end = align_up(end, kSectionAlignment);
        binary_.resize(end);
        std::uint32_t zero_end = end;
        for (std::size_t i = 0; i < object_.sections.size(); ++i) {
            const elf::Section& s = object_.sections[i];
            if (s.type != elf::kShtNobits || !(s.flags & elf::kShfAlloc) || s.size == 0) continue;
            if (s.align > kSectionAlignment) return fail(format("section %s asks for %u-byte alignment", s.name.c_str(), s.align));
            zero_end = align_up(zero_end, s.align);
            offsets_[i] = zero_end;
            zero_end += s.size;
        }
        // Counted from the padded end of the binary and rounded up to whole words: 0x12 bytes
        // become 0x14.
        bss_size_ = align_up(zero_end - end, 4);
        return true;
    }

    // Numbers the functions in ascending order of offset, which the map provides, and records the
    // number under each name. The descriptor's exports, hooks, replacements and callbacks are
    // looked up by these names later.
    bool collect_functions() {
        std::map<std::uint32_t, Function> by_offset;
        for (const elf::Symbol& symbol : object_.symbols) {
            // A common symbol belongs to no section and has no offset until a linker allocates it.
            // The test stands before the type filter because such symbols are usually data.
            if (symbol.section == elf::kShnCommon) {
                return fail(format("symbol %s is a common symbol; build with -fno-common", symbol.name.c_str()));
            }
            if (symbol.type != elf::kSttFunc || symbol.size == 0 || !placed(symbol.section)) continue;
            // In a relocatable object a symbol's value is relative to its section.
            const std::uint32_t offset = *offsets_[symbol.section] + symbol.value;
            // The size test also refuses a function in the zero-filled part, since that lies
            // beyond the end of `binary_`.
            if (offset % 4 != 0 || symbol.size % 4 != 0 || offset + symbol.size > binary_.size()) {
                return fail(format("function %s is not word-aligned inside its section", symbol.name.c_str()));
            }
            // Aliases at one address are one function.
            by_offset.try_emplace(offset, Function{offset, symbol.size, symbol.name});
        }
        for (auto& [offset, function] : by_offset) {
            // The name is used before the next line moves the function away.
            function_index_[function.name] = functions_.size();
            functions_.push_back(std::move(function));
        }
        // Gives the remaining names their number. Two symbols at 0x40 share one entry in
        // `functions_`, and both names lead to it; symbols of size zero, left out above, are
        // covered as well.
        for (const elf::Symbol& symbol : object_.symbols) {
            if (symbol.type != elf::kSttFunc || !placed(symbol.section)) continue;
            auto found = by_offset_index(*offsets_[symbol.section] + symbol.value);
            if (found) function_index_.try_emplace(symbol.name, *found);
        }
        return true;
    }

    // Matches only the exact start of a function; an offset in its middle finds nothing.
    std::optional<std::size_t> by_offset_index(std::uint32_t offset) const {
        for (std::size_t i = 0; i < functions_.size(); ++i) {
            if (functions_[i].offset == offset) return i;
        }
        return std::nullopt;
    }

    // False for a section that was not laid out and for an index beyond the section table.
    bool placed(std::uint16_t section) const {
        return section < offsets_.size() && offsets_[section].has_value();
    }

    // Decides where a symbol leads. A placed symbol is local; an undefined one is sought in
    // imports, events and references in that order, so a name in several lists takes the first. An
    // empty result has two causes, which relocate() tells apart by the symbol's section.
    std::optional<Target> target_of(const elf::Symbol& symbol) {
        if (placed(symbol.section)) return Target{Target::Kind::Local, *offsets_[symbol.section] + symbol.value};
        if (symbol.section != elf::kShnUndef) return std::nullopt;
        for (std::size_t i = 0; i < descriptor_.imports.size(); ++i) {
            if (descriptor_.imports[i].name == symbol.name) return Target{Target::Kind::Import, static_cast<std::uint32_t>(i)};
        }
        for (std::size_t i = 0; i < descriptor_.events.size(); ++i) {
            if (descriptor_.events[i] == symbol.name) return Target{Target::Kind::Event, static_cast<std::uint32_t>(i)};
        }
        for (const ModDescriptor::Reference& reference : descriptor_.references) {
            if (reference.name == symbol.name) return Target{Target::Kind::Reference, 0, &reference};
        }
        return std::nullopt;
    }

    // The addend kept in a REL entry's relocated word (HI16 is paired later).
    static std::int64_t implicit_addend(std::uint8_t type, std::uint32_t word, bool local) {
        switch (type) {
        case kRel32: return static_cast<std::int32_t>(word);
        // With all 26 bits set, the shifted field is 0xFFFFFFC. For a local target this is taken
        // as it stands, for another it is sign-extended from 28 bits and gives -4.
        case kRel26: {
            const std::uint32_t field = (word & 0x3FFFFFF) << 2;
            // Jumps to other symbols carry a signed addend; local ones an offset.
            return local ? std::int64_t{field} : std::int64_t{static_cast<std::int32_t>(field << 4) >> 4};
        }
        case kRelHi16: return std::int64_t{static_cast<std::int32_t>(word << 16)};
        // The low half is signed, so a field of 0xFFF0 stands for -16.
        case kRelLo16: return static_cast<std::int16_t>(word & 0xFFFF);
        default: return 0;
        }
    }

    // Works in two stages. The first gathers a record, a target and an addend for each relocation;
    // the second patches the binary. They are separate because the addend of a HI16 in a REL table
    // is known only when a later LO16 has been read.
    bool relocate() {
        struct Pending {
            std::size_t record;   // index in relocs_
            std::uint32_t symbol;
            std::size_t at;       // byte offset of the word in the binary
            std::int64_t high;    // the HI16 field, shifted
        };
        for (std::size_t s = 0; s < object_.sections.size(); ++s) {
            // Relocations of sections that are not loaded, such as debug data, are passed over.
            if (!placed(static_cast<std::uint16_t>(s))) continue;
            const elf::Section& section = object_.sections[s];
            std::vector<Pending> pending;
            // Kept after a pair is complete, because several LO16 entries may share one HI16.
            std::unordered_map<std::uint32_t, std::int64_t> last_high; // per symbol
            for (const elf::Relocation& r : object_.relocations[s]) {
                if (r.type == kRelNone) continue;
                if (r.type != kRel32 && r.type != kRel26 && r.type != kRelHi16 && r.type != kRelLo16) {
                    return fail(format("relocation type %u at %s+0x%X is not supported; build with -G0 "
                                       "-mno-abicalls -fno-pic",
                                       r.type, section.name.c_str(), r.offset));
                }
                // The sum is made in 64 bits, so an offset near the top of the 32-bit range cannot
                // wrap past the test.
                if (r.offset % 4 != 0 || std::uint64_t{r.offset} + 4 > section.size) {
                    return fail(format("a relocation at %s+0x%X lies outside its section", section.name.c_str(), r.offset));
                }
                const elf::Symbol& symbol = object_.symbols[r.symbol];
                std::optional<Target> target = target_of(symbol);
                if (!target && symbol.section != elf::kShnUndef) {
                    return fail(format("symbol %s lies in a section that is not loaded", symbol.name.c_str()));
                }
                if (!target) {
                    return fail(format("symbol %s is undefined and is neither an import, an event nor a base-game "
                                       "reference",
                                       symbol.name.c_str()));
                }
                const std::size_t at = *offsets_[s] + r.offset;
                const std::uint32_t word = get_be32(binary_, at);
                std::int64_t addend = r.addend ? std::int64_t{*r.addend}
                                               : implicit_addend(r.type, word, target->kind == Target::Kind::Local);
                // No address is known for an import or an event here, so its use cannot be patched
                // into data or an address pair.
                if ((target->kind == Target::Kind::Import || target->kind == Target::Kind::Event) && r.type != kRel26) {
                    return fail(format("%s is called only: its use at %s+0x%X must be a jal", symbol.name.c_str(),
                                       section.name.c_str(), r.offset));
                }
                // The three lists grow together, so this one index finds the record, its target
                // and its addend.
                const std::size_t record = relocs_.size();
                relocs_.push_back({static_cast<std::uint32_t>(at), r.type, 0, 0});
                targets_.push_back(*target);
                addends_.push_back(addend);
                if (r.type == kRelHi16 && !r.addend) {
                    pending.push_back({record, r.symbol, at, addend});
                    last_high[r.symbol] = addend;
                    continue;
                }
                if (r.type == kRelLo16 && !r.addend) {
                    bool paired = false;
                    // One LO16 completes all waiting HI16 entries of its symbol and leaves the
                    // others waiting. A high field of 0x0001 and a low field of 0xFFF0 give
                    // 0x10000 - 16 = 0xFFF0 as the addend of both.
                    for (auto it = pending.begin(); it != pending.end();) {
                        if (it->symbol != r.symbol) {
                            ++it;
                            continue;
                        }
                        addends_[it->record] = it->high + addend;
                        paired = true;
                        it = pending.erase(it);
                    }
                    auto high = last_high.find(r.symbol);
                    // The low half needs the full addend too. A LO16 with no HI16 before it keeps
                    // its own field as the addend.
                    if (paired || high != last_high.end()) addends_[record] = high->second + addend;
                }
            }
            // Without the low half it is unknown whether a carry goes into the high one. The list
            // is per section, so the two must be in the same section.
            if (!pending.empty()) {
                return fail(format("the HI16 relocation at offset 0x%zX has no LO16 to pair with", pending.front().at));
            }
        }
        for (std::size_t i = 0; i < relocs_.size(); ++i) {
            if (!resolve(i)) return false;
        }
        // Sorting has to wait until all records are resolved: it moves only `relocs_`, after which
        // the indices no longer match the targets and addends. Records at the same offset keep
        // their order.
        std::stable_sort(relocs_.begin(), relocs_.end(),
                         [](const OutReloc& a, const OutReloc& b) { return a.offset < b.offset; });
        return true;
    }

    // Writes the linked value into the binary and completes record `i`.
    bool resolve(std::size_t i) {
        OutReloc& record = relocs_[i];
        const Target& target = targets_[i];
        const std::int64_t addend = addends_[i];
        std::uint32_t value = 0;
        switch (target.kind) {
        case Target::Kind::Import:
        case Target::Kind::Event:
            // The linker binds these calls; the word stays as the compiler left it.
            record.target_section = target.kind == Target::Kind::Import ? kTargetImport : kTargetEvent;
            // The index is valid in the written file because the import and event tables are
            // written in the descriptor's order.
            record.target_offset = target.value;
            return true;
        case Target::Kind::Local:
            record.target_section = kTargetLocal;
            // The record keeps the offset and the binary gets the address. With the section at
            // 0x81000000, a target at 0x120 and an addend of 8, these are 0x128 and 0x81000128.
            record.target_offset = static_cast<std::uint32_t>(target.value + addend);
            value = descriptor_.vram + record.target_offset;
            break;
        case Target::Kind::Reference:
            // The special target values have their top bit set, so a ROM address with that bit
            // could not be told apart from them.
            if (target.reference->section_rom & 0x80000000u) {
                return fail(format("reference %s names section ROM address 0x%08X, which has its top bit set",
                                   target.reference->name.c_str(), target.reference->section_rom));
            }
            record.target_section = target.reference->section_rom;
            // The offset is relative to the base section: 0x80100240 - 0x80100000 + 4 = 0x244.
            record.target_offset =
                static_cast<std::uint32_t>(target.reference->vram - target.reference->section_vram + addend);
            value = static_cast<std::uint32_t>(target.reference->vram + addend);
            break;
        }
        std::uint32_t word = get_be32(binary_, record.offset);
        switch (record.type) {
        case kRel32: word = value; break;
        case kRel26:
            // A MIPS jump takes its top four address bits from its delay slot, hence the + 4. Code
            // at 0x80000000 therefore cannot reach 0x90000000.
            if (((descriptor_.vram + record.offset + 4) ^ value) & 0xF0000000u) {
                return fail(format("the jump at offset 0x%X cannot reach 0x%08X", record.offset, value));
            }
            // Keeps the opcode and stores the target in words: 0x81000128 gives the field
            // 0x040004A.
            word = (word & 0xFC000000u) | ((value >> 2) & 0x3FFFFFFu);
            break;
        // The processor sign-extends the low half, so adding 0x8000 rounds the high half to make
        // up for it. 0x80128000 is split into 0x8013 and 0x8000, and 0x80130000 - 0x8000 gives the
        // address again.
        case kRelHi16: word = (word & 0xFFFF0000u) | (((value + 0x8000u) >> 16) & 0xFFFFu); break;
        case kRelLo16: word = (word & 0xFFFF0000u) | (value & 0xFFFFu); break;
        }
        put_be32(binary_, record.offset, word);
        return true;
    }

    // Sets the error itself when the name is unknown, so callers only need to return false.
    std::optional<std::uint32_t> function(const std::string& name) {
        auto found = function_index_.find(name);
        if (found == function_index_.end()) {
            fail("function " + name + " is not defined in the object");
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(found->second);
    }

    // Returns the dependency's index and adds it if it is new. An import or a callback can thus
    // name a dependency that the descriptor does not list.
    std::uint32_t dependency(const std::string& id) {
        auto found = std::find(dependencies_.begin(), dependencies_.end(), id);
        if (found != dependencies_.end()) return static_cast<std::uint32_t>(found - dependencies_.begin());
        dependencies_.push_back(id);
        return static_cast<std::uint32_t>(dependencies_.size() - 1);
    }

    bool link_tables() {
        // The listed dependencies are entered first, so they get the lowest indices, in their
        // given order and without duplicates.
        for (const std::string& id : descriptor_.dependencies) dependency(id);
        for (const auto& import : descriptor_.imports) imports_.push_back({import.name, dependency(import.dependency)});
        for (const std::string& name : descriptor_.exports) {
            std::optional<std::uint32_t> index = function(name);
            if (!index) return false;
            exports_.push_back({name, *index});
        }
        for (const auto& callback : descriptor_.callbacks) {
            std::optional<std::uint32_t> index = function(callback.function);
            if (!index) return false;
            const std::uint32_t dep = dependency(callback.dependency);
            std::uint32_t event = 0;
            // Callbacks for the same event of the same dependency share one entry. If none is
            // found, the loop ends at the list's size, which is just the index the new entry gets.
            for (; event < dependency_events_.size(); ++event) {
                if (dependency_events_[event].first == callback.event && dependency_events_[event].second == dep) break;
            }
            if (event == dependency_events_.size()) dependency_events_.push_back({callback.event, dep});
            callbacks_.push_back({event, *index});
        }
        for (const auto* list : {&descriptor_.hooks, &descriptor_.replacements}) {
            for (const auto& target : *list) {
                std::optional<std::uint32_t> index = function(target.function);
                if (!index) return false;
                // Both lists are handled alike, and the address of the current one selects where
                // the record goes. Its four words are function index, section ROM address, address
                // and flags.
                auto& out = list == &descriptor_.hooks ? hooks_ : replacements_;
                out.push_back({*index, target.section_rom, target.vram, target.flags});
            }
        }
        return true;
    }

    // Appends the text and returns its offset and length. There is no terminator, so the length is
    // needed: with "abc" stored, "de" gives {3, 2}.
    std::array<std::uint32_t, 2> name(const std::string& text) {
        std::array<std::uint32_t, 2> ref{static_cast<std::uint32_t>(strings_.size()),
                                         static_cast<std::uint32_t>(text.size())};
        strings_ += text;
        return ref;
    }

    std::vector<std::uint8_t> serialise() {
        // Names first, so that the string data's size is known for the header.
        std::vector<std::array<std::uint32_t, 2>> dependency_names, import_names, event_names, export_names,
            dependency_event_names;
        for (const auto& id : dependencies_) dependency_names.push_back(name(id));
        for (const auto& import : imports_) import_names.push_back(name(import.first));
        for (const auto& event : dependency_events_) dependency_event_names.push_back(name(event.first));
        for (const auto& exported : exports_) export_names.push_back(name(exported.first));
        // No name refers to the padding added next. It keeps the tables behind the strings on a
        // word boundary, as the 52 bytes before them are a multiple of four.
        for (const auto& event : descriptor_.events) event_names.push_back(name(event));
        while (strings_.size() % 4 != 0) strings_.push_back('\0');

        std::vector<std::uint8_t> out{'H', 'X', 'F', 'D', 'S', 'Y', 'M', 'S'};
        // The tables further down follow in the order of these counts, so the two must be changed
        // together. The string size includes the padding.
        for (std::size_t count : {std::size_t{1}, std::size_t{1}, dependencies_.size(), imports_.size(),
                                  dependency_events_.size(), replacements_.size(), exports_.size(), callbacks_.size(),
                                  descriptor_.events.size(), hooks_.size(), strings_.size()}) {
            put_le32(out, static_cast<std::uint32_t>(count));
        }
        out.insert(out.end(), strings_.begin(), strings_.end());

        // The section's own record, which also carries the counts of functions and relocations
        // that follow it. The binary's size includes its padding, so the zero-filled part begins
        // right behind it.
        for (std::uint32_t v : {0u, 0u, descriptor_.vram, static_cast<std::uint32_t>(binary_.size()), bss_size_,
                                static_cast<std::uint32_t>(functions_.size()), static_cast<std::uint32_t>(relocs_.size())}) {
            put_le32(out, v);
        }
        for (const Function& f : functions_) {
            put_le32(out, f.offset);
            put_le32(out, f.size);
        }
        for (const OutReloc& r : relocs_) {
            for (std::uint32_t v : {r.offset, r.type, r.target_offset, r.target_section}) put_le32(out, v);
        }
        for (const auto& n : dependency_names) {
            for (std::uint32_t v : {0u, n[0], n[1]}) put_le32(out, v);
        }
        // Here the name comes before the index; in the export table below, the function index
        // comes first.
        for (std::size_t i = 0; i < imports_.size(); ++i) {
            for (std::uint32_t v : {import_names[i][0], import_names[i][1], imports_[i].second}) put_le32(out, v);
        }
        for (std::size_t i = 0; i < dependency_events_.size(); ++i) {
            for (std::uint32_t v : {dependency_event_names[i][0], dependency_event_names[i][1],
                                    dependency_events_[i].second}) {
                put_le32(out, v);
            }
        }
        for (const auto& r : replacements_) {
            for (std::uint32_t v : r) put_le32(out, v);
        }
        for (std::size_t i = 0; i < exports_.size(); ++i) {
            for (std::uint32_t v : {exports_[i].second, export_names[i][0], export_names[i][1]}) put_le32(out, v);
        }
        for (const auto& c : callbacks_) {
            put_le32(out, c[0]);
            put_le32(out, c[1]);
        }
        for (const auto& n : event_names) {
            put_le32(out, n[0]);
            put_le32(out, n[1]);
        }
        for (const auto& h : hooks_) {
            for (std::uint32_t v : h) put_le32(out, v);
        }
        return out;
    }

    const elf::Object& object_;
    const ModDescriptor& descriptor_;
    std::string error_;
    std::vector<std::optional<std::uint32_t>> offsets_; // per object section: its offset in the mod section
    // Holds the bytes of the loaded sections without the zero-filled part, and is patched in place
    // by resolve().
    std::vector<std::uint8_t> binary_;
    std::uint32_t bss_size_ = 0;
    std::vector<Function> functions_;
    // Can have more entries than `functions_`, since aliases lead to the same number.
    std::unordered_map<std::string, std::size_t> function_index_;
    // Until relocate() sorts the records, entry i here belongs to entry i of `targets_` and
    // `addends_`.
    std::vector<OutReloc> relocs_;
    std::vector<Target> targets_;
    std::vector<std::int64_t> addends_;
    std::vector<std::string> dependencies_;
    std::vector<std::pair<std::string, std::uint32_t>> imports_;           // name, dependency
    std::vector<std::pair<std::string, std::uint32_t>> dependency_events_; // name, dependency
    std::vector<std::pair<std::string, std::uint32_t>> exports_;           // name, function
    std::vector<std::array<std::uint32_t, 2>> callbacks_;                  // dependency event, function
    std::vector<std::array<std::uint32_t, 4>> hooks_;
    std::vector<std::array<std::uint32_t, 4>> replacements_;
    std::string strings_;
};

} // namespace

std::optional<ModFiles> write_mod_files(std::span<const std::uint8_t> object, const ModDescriptor& descriptor,
                                        std::string& error) {
    std::optional<elf::Object> parsed = elf::read_object(object, error);
    if (!parsed) return std::nullopt;
    // The reader accepts executables too, but their symbols hold addresses, whereas Writer adds
    // each symbol's value to the offset of its section.
    if (parsed->executable) {
        error = "a linked executable, not a relocatable object";
        return std::nullopt;
    }
    return Writer(*parsed, descriptor).write(error);
}

} // namespace Hexfold
