#pragma once
// Microcode families, their command tables and the databases that identify a
// microcode by hashes of prefixes of its text and data segments.
#include <map>
#include <vector>

#include "interpreter/rdram.h"
#include "prismo/types.h"

namespace Prismo {

class State;

// Handler of one 8-byte command. The cursor is the host pointer of the command
// in RDRAM (or in the RDP carry buffer); setting it to A - 8 continues the walk
// at A, setting it to null ends the walk.
using CommandHandler = void (*)(State& state, const u8*& cursor);
using ResetHook = void (*)(State& state);

enum class GBIFamily : u32 {
    RDPOnly = 0,
    RDP = 1,
    F3D = 2,
    F3DTri4 = 3,
    F3DTri4ColorIndexed = 4,
    F3DStride5 = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};
constexpr u32 GBIFamilyCount = 12;

enum class GBIConstant : u32 {
    MtxModelView = 0,
    MtxProjection = 1,
    MtxMul = 2,
    MtxLoad = 3,
    MtxNoPush = 4,
    MtxPush = 5,
    TextureEnable = 6,
    ShadingSmooth = 7,
    CullFront = 8,
    CullBack = 9,
    CullBoth = 10,
};

struct GBI {
    GBIFamily family = GBIFamily::RDPOnly;
    ResetHook resetFromTask = nullptr;
    ResetHook resetFromLoad = nullptr;
    CommandHandler handlers[256] = {};
    std::map<GBIConstant, u32> constants;
    u8 variantFlags[4] = {}; // lite, NoN, Rej, H
    u8 pointLighting = 0;

    // Places the RDP commands at x (raw form) or 0xC0 + x (display-list form).
    void setupRDPCommands(bool displayListForm);
    u32 constant(GBIConstant c) const;
};

struct GBIDescriptor {
    const char* name = "";
    GBIFamily family = GBIFamily::RDPOnly;
    u8 variantFlags[4] = {};
    u32 pointLighting = 0;
};

struct MicrocodeDatabaseEntry {
    u32 size = 0;
    u64 hash = 0; // XXH3-64, seed 0, of the first size bytes as they lie in RDRAM
    std::vector<const GBIDescriptor*> descriptors;
};

// The text and data databases. The built-in one holds the known builds; tests
// inject their own with hashes computed at test time.
class MicrocodeDatabase {
public:
    std::vector<MicrocodeDatabaseEntry> text;
    std::vector<MicrocodeDatabaseEntry> data;

    // Sorts both tables by prefix size, once.
    void sortOnce();
    bool isSorted() const { return sorted; }
    static MicrocodeDatabase& builtin();

private:
    bool sorted = false;
};

// The extended command table (see extended_commands).
constexpr u32 ExtendedCommandCount = 52;
struct ExtendedCommandTable {
    CommandHandler handlers[ExtendedCommandCount] = {};
};

class GBIManager {
public:
    explicit GBIManager(MicrocodeDatabase* database = nullptr);
    ~GBIManager();
    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    GBI* detectGBI(const RdramView& rdram, u32 textAddress, u32 dataAddress);
    void findNameInData(const RdramView& rdram, u32 dataAddress);
    GBI* getRDPGBI();
    GBI& record(GBIFamily f) { return gbis[static_cast<u32>(f)]; }
    const ExtendedCommandTable& extendedTable() const { return extended; }

private:
    struct SegmentStream;
    void matchSegmentHash(int index, const MicrocodeDatabaseEntry& entry, int& match, SegmentStream& stream);

    MicrocodeDatabase* database;
    GBI gbis[GBIFamilyCount];
    ExtendedCommandTable extended;
};

// Family set-ups (command tables).
void setupF3D(GBI& gbi);
void setupF3DTri4(GBI& gbi);
void setupF3DTri4ColorIndexed(GBI& gbi);
void setupF3DStride5(GBI& gbi);
void setupF3DEX(GBI& gbi);
void setupF3DEX2(GBI& gbi);
void setupF3DZEX2(GBI& gbi);
void setupL3DEX2(GBI& gbi);
void setupS2DEX(GBI& gbi);
void setupS2DEX2(GBI& gbi);
void setupExtendedCommands(ExtendedCommandTable& table);

// Handlers shared with the display-list processor.
void extensionProbe(State& state, const u8*& cursor);
void dispatchExtendedCommand(State& state, const u8*& cursor);

} // namespace Prismo
