#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "bit_pattern.h"
#include "hexfold/encodings.h"
#include "hexfold/instruction.h"

namespace Hexfold {
namespace {

constexpr Encoding make_encoding(InstructionId id, std::string_view mnemonic, std::string_view pattern,
                                 std::string_view syntax, std::uint32_t flags) {
    detail::BitPattern bits = detail::parse_bit_pattern(pattern);
    return {id, mnemonic, bits.mask, bits.expected, syntax, flags};
}

constexpr std::array kEncodings = {
#define HEXFOLD_INSN(id, mnemonic, pattern, syntax, flags)                                                             \
    make_encoding(InstructionId::id, mnemonic, pattern, syntax, flags),
#include "hexfold/vr4300.inc"
#undef HEXFOLD_INSN
};

static_assert(kEncodings.size() + 1 == static_cast<std::size_t>(InstructionId::Count));

constexpr bool all_patterns_well_formed() {
#define HEXFOLD_INSN(id, mnemonic, pattern, syntax, flags)                                                             \
    if (!detail::parse_bit_pattern(pattern).well_formed) return false;
#include "hexfold/vr4300.inc"
#undef HEXFOLD_INSN
    return true;
}
static_assert(all_patterns_well_formed(), "a bit pattern in vr4300.inc is not 32 bits or misplaces a field letter");

// Words are sorted into buckets by the field that tells encodings of one major
// opcode apart: the function of SPECIAL, rt of REGIMM, and rs or (with the CO bit
// set) the function of the coprocessor opcodes. A bucket lists its candidates
// most specific first, so a pseudo-form is tried before the encoding it narrows.
constexpr std::uint32_t kBucketCount = 64u << 7;

std::uint32_t bucket_of(std::uint32_t word, std::uint32_t& key_mask) {
    std::uint32_t opcode = word >> 26;
    key_mask = 0xFC000000u;
    std::uint32_t sub = 0;
    switch (opcode) {
    case 0x00:
        key_mask |= 0x3Fu;
        sub = word & 0x3F;
        break;
    case 0x01:
        key_mask |= 31u << 16;
        sub = (word >> 16) & 31;
        break;
    case 0x10:
    case 0x11:
    case 0x12:
        if (word & (1u << 25)) {
            key_mask |= 1u << 25 | 0x3Fu;
            sub = 64 + (word & 0x3F);
        } else {
            key_mask |= 31u << 21;
            sub = (word >> 21) & 31;
        }
        break;
    default: break;
    }
    return opcode << 7 | sub;
}

// The candidates of every bucket, one run after another, each only what its
// test reads; a bucket is its run's start and length in one word.
struct Candidate {
    std::uint32_t mask;
    std::uint32_t expected;
    InstructionId id;
};

struct LookupTable {
    std::array<std::uint32_t, kBucketCount> runs{}; // length << 24 | start
    std::vector<Candidate> candidates;

    LookupTable() {
        std::vector<std::uint16_t> order(kEncodings.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = static_cast<std::uint16_t>(i);
        }
        std::stable_sort(order.begin(), order.end(), [](std::uint16_t a, std::uint16_t b) {
            return std::popcount(kEncodings[a].mask) > std::popcount(kEncodings[b].mask);
        });
        // A representative word of each bucket: the opcode and the key field.
        for (std::uint32_t opcode = 0; opcode < 64; ++opcode) {
            for (std::uint32_t sub = 0; sub < 128; ++sub) {
                std::uint32_t word = opcode << 26;
                if (opcode == 0) {
                    if (sub >= 64) continue;
                    word |= sub;
                } else if (opcode == 1) {
                    if (sub >= 32) continue;
                    word |= sub << 16;
                } else if (opcode >= 0x10 && opcode <= 0x12) {
                    if (sub >= 64) {
                        word |= 1u << 25 | (sub - 64);
                    } else if (sub < 16) {
                        word |= sub << 21;
                    } else {
                        continue;
                    }
                } else if (sub != 0) {
                    continue;
                }
                std::uint32_t key_mask = 0;
                std::uint32_t bucket = bucket_of(word, key_mask);
                const std::size_t start = candidates.size();
                for (std::uint16_t index : order) {
                    const Encoding& e = kEncodings[index];
                    if (((e.expected ^ word) & e.mask & key_mask) == 0) {
                        candidates.push_back({e.mask, e.expected, e.id});
                    }
                }
                runs[bucket] = static_cast<std::uint32_t>((candidates.size() - start) << 24 | start);
            }
        }
    }
};
static_assert(kEncodings.size() < 0x100 && kEncodings.size() * kBucketCount < 0x1000000,
              "a bucket's run is 8 bits of length and 24 of start");

const LookupTable& lookup_table() {
    static const LookupTable table;
    return table;
}

} // namespace

std::span<const Encoding> encodings() { return kEncodings; }

void configure_decoder() { (void)lookup_table(); }

InstructionId decode_id(std::uint32_t word) {
    std::uint32_t key_mask = 0;
    const LookupTable& table = lookup_table();
    const std::uint32_t run = table.runs[bucket_of(word, key_mask)];
    const Candidate* candidate = table.candidates.data() + (run & 0xFFFFFF);
    for (const Candidate* end = candidate + (run >> 24); candidate != end; ++candidate) {
        if ((word & candidate->mask) == candidate->expected) return candidate->id;
    }
    return InstructionId::Invalid;
}

Instruction decode(std::uint32_t word, std::uint32_t vram) {
    Instruction instruction;
    instruction.word = word;
    instruction.vram = vram;
    instruction.id = decode_id(word);
    return instruction;
}

std::string_view mnemonic(InstructionId id) {
    if (id == InstructionId::Invalid || id >= InstructionId::Count) {
        return "invalid";
    }
    return kEncodings[static_cast<std::size_t>(id) - 1].mnemonic;
}

} // namespace Hexfold
