/*
 * Identifies a task's microcode and returns the command table of its family. Detection hashes
 * growing prefixes of the text and data segments against two tables of known builds, then picks a
 * descriptor that both matched rows list. The constructor sorts those tables by prefix size, which
 * the one-pass hashing relies on. Command tables are filled on first use and kept one per family,
 * so builds of a family share a record. A failed detection logs an error and returns null.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <xxhash.h>

#include "interpreter/gbi.h"
#include "platform/log.h"

namespace Prismo {

// A constant missing from the map reads as 0, the same as one set to 0.
u32 GBI::constant(GBIConstant c) const {
    auto it = constants.find(c);
    return it == constants.end() ? 0 : it->second;
}

struct GBIManager::SegmentStream {
    XXH3_state_t* xxh = nullptr;
    const RdramView* rdram = nullptr;
    u32 address = 0; // next byte of the segment
    u32 hashed = 0;
    u64 digest = 0;
    bool truncated = false; // the segment ran out of the RDRAM window
};

// The database is borrowed: it must outlive the manager, and its rows are reordered in place.
GBIManager::GBIManager(MicrocodeDatabase* db) : database(db != nullptr ? db : &MicrocodeDatabase::builtin()) {
    setupExtendedCommands(extended);
    database->sortOnce();
}

GBIManager::~GBIManager() = default;

// Feeds only the bytes this row adds: going from 0x1390 to 0x13A0 hashes 0x10 more, and a row of
// equal size reuses the digest. Sizes must not fall from row to row, or a short row would be
// compared with the digest of a longer prefix.
void GBIManager::matchSegmentHash(int index, const MicrocodeDatabaseEntry& entry, int& match, SegmentStream& s) {
    if (entry.size > s.hashed) {
        const u32 need = entry.size - s.hashed;
        const u8* p = s.rdram->pointer(s.address, need);
        if (p == nullptr || s.truncated) {
            // Past the window there is nothing to hash: no larger prefix can match.
            s.truncated = true;
            s.digest = 0;
        } else {
            XXH3_64bits_update(s.xxh, p, need);
            s.digest = XXH3_64bits_digest(s.xxh);
            s.address += need;
        }
        s.hashed = entry.size;
    }
    // A later match replaces an earlier one, so the longest matching prefix wins.
    if (!s.truncated && s.digest == entry.hash) match = index;
    // A row whose hash is all ones gets the digest of its prefix printed.
    if (entry.hash == 0xFFFFFFFFFFFFFFFFULL)
        std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", static_cast<unsigned long long>(s.digest), s.hashed);
}

GBI* GBIManager::detectGBI(const RdramView& rdram, u32 textAddress, u32 dataAddress) {
    XXH3_state_t* xxh = XXH3_createState();
    const auto pass = [&](const std::vector<MicrocodeDatabaseEntry>& entries, u32 address) {
        // Both passes share one state, so each must start from an empty hash.
        XXH3_64bits_reset(xxh);
        SegmentStream s;
        s.xxh = xxh;
        s.rdram = &rdram;
        s.address = address;
        int match = -1;
        for (size_t i = 0; i < entries.size(); i++) matchSegmentHash(static_cast<int>(i), entries[i], match, s);
        return match;
    };
    const int textMatch = pass(database->text, textAddress);
    const int dataMatch = pass(database->data, dataAddress);
    XXH3_freeState(xxh);

    if (textMatch < 0 || dataMatch < 0) {
        platform::log_error(
            "Unable to find a matching GBI in the current database. This game is not supported in HLE.");
        findNameInData(rdram, dataAddress);
        return nullptr;
    }
    const auto& textList = database->text[textMatch].descriptors;
    const auto& dataList = database->data[dataMatch].descriptors;
    const GBIDescriptor* chosen = nullptr;
    // Descriptors are compared by address, so both tables must point at the same objects. If
    // several are shared, the last one in the text row wins.
    for (const GBIDescriptor* d : textList)
        if (std::find(dataList.begin(), dataList.end(), d) != dataList.end()) chosen = d;
    if (chosen == nullptr || static_cast<u32>(chosen->family) >= GBIFamilyCount) {
        platform::log_error("Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                            "database configured incorrectly?");
        return nullptr;
    }
    GBI& gbi = gbis[static_cast<u32>(chosen->family)];
    // RDPOnly marks a record not yet filled. The family set-up runs after the RDP commands, so
    // whatever it writes at the same opcode stands.
    if (gbi.family == GBIFamily::RDPOnly) {
        gbi.family = chosen->family;
        gbi.setupRDPCommands(true);
        switch (chosen->family) {
        case GBIFamily::F3D: setupF3D(gbi); break;
        case GBIFamily::F3DTri4: setupF3DTri4(gbi); break;
        case GBIFamily::F3DTri4ColorIndexed: setupF3DTri4ColorIndexed(gbi); break;
        case GBIFamily::F3DStride5: setupF3DStride5(gbi); break;
        case GBIFamily::F3DEX: setupF3DEX(gbi); break;
        case GBIFamily::F3DEX2: setupF3DEX2(gbi); break;
        case GBIFamily::F3DZEX2: setupF3DZEX2(gbi); break;
        case GBIFamily::S2DEX: setupS2DEX(gbi); break;
        case GBIFamily::S2DEX2: setupS2DEX2(gbi); break;
        case GBIFamily::L3DEX2: setupL3DEX2(gbi); break;
        default: break;
        }
    }
    // Copied on each detection because, for example, plain and NoN F3DEX2 share one record; a
    // pointer returned earlier sees the new flags too.
    std::memcpy(gbi.variantFlags, chosen->variantFlags, 4);
    gbi.pointLighting = static_cast<u8>(chosen->pointLighting);
    return &gbi;
}

void GBIManager::findNameInData(const RdramView& rdram, u32 dataAddress) {
    char window[2048];
    for (u32 k = 0; k < sizeof(window); k++) window[k] = static_cast<char>(rdram.read8(dataAddress + k));
    const std::string_view w(window, sizeof(window));
    const size_t at = w.find("RSP");
    if (at == std::string_view::npos) return;
    // The name ends before the first byte of 10 or less, such as a line feed or a zero.
    size_t n = 0;
    while (at + n < w.size() && static_cast<u8>(w[at + n]) > 10) n++;
    const std::string_view name = w.substr(at, n);
    platform::log_error("Detected name in data: %.*s", static_cast<int>(n), name.data());
    if (n < 5) return;
    const auto word = [&](u32 o) { return rdram.read32(dataAddress + o); };
    const auto half = [&](u32 o) { return rdram.read16(dataAddress + o); };
    if (name.find("F3DEX") != std::string_view::npos && name.find("2.") != std::string_view::npos) {
        platform::log_error("Detected text size is 0x%X", word(0x410) + half(0x414) + 1);
        platform::log_error("Estimated data size is 0x%X", half(0x380));
    } else if (name.find("S2DEX") != std::string_view::npos && name.find("2.") != std::string_view::npos) {
        platform::log_error("Detected text size is 0x%X", word(0x31C) + half(0x320) + 1);
    }
}

// Uses its own record, filled once in the raw form, where opcode x sits at x instead of 0xC0 + x.
GBI* GBIManager::getRDPGBI() {
    GBI& gbi = gbis[static_cast<u32>(GBIFamily::RDP)];
    if (gbi.family == GBIFamily::RDPOnly) {
        gbi.family = GBIFamily::RDP;
        gbi.setupRDPCommands(false);
    }
    return &gbi;
}

} // namespace Prismo
