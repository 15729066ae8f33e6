#pragma once
// The step that turns a prebuilt raster module into one raster state's module: the
// five words of the description become constants. The SPIR-V specialiser, which also
// folds the code they switch off, plugs in behind this interface.
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "prismo/types.h"

namespace Prismo {

// SpecIds of the raster modules.
enum RasterSpecId : u32 {
    kSpecOtherModeL = 0,
    kSpecOtherModeH = 1,
    kSpecColorCombinerL = 2,
    kSpecColorCombinerH = 3,
    kSpecFlags = 4,
};

struct RasterSpecConstant {
    u32 id = 0;
    u32 value = 0;
};

class RasterSpecializer {
public:
    virtual ~RasterSpecializer() = default;
    // Writes the specialised module into `out`. False, with a message in `error`, when
    // the module cannot be specialised; `out` is then not to be used. Called on
    // several compile threads at once.
    virtual bool specialize(std::span<const u32> module, std::span<const RasterSpecConstant> constants, bool optimise,
                            std::vector<u32>& out, std::string& error) const = 0;
};

// Fixes the values where the module declares its specialisation constants and leaves
// the folding to the driver: every OpSpecConstant, OpSpecConstantTrue and
// OpSpecConstantFalse with a listed SpecId becomes a constant and loses its SpecId.
class ConstantPatchSpecializer final : public RasterSpecializer {
public:
    bool specialize(std::span<const u32> module, std::span<const RasterSpecConstant> constants, bool optimise,
                    std::vector<u32>& out, std::string& error) const override;
};

class SpirvModule;

// The SPIR-V specialiser: the constants become constants and, when optimising, the
// code they switch off is folded away. Each distinct module is parsed once, on first
// use, and kept (the raster modules are few and live for the program).
class FoldingSpecializer final : public RasterSpecializer {
public:
    FoldingSpecializer();
    ~FoldingSpecializer() override;
    bool specialize(std::span<const u32> module, std::span<const RasterSpecConstant> constants, bool optimise,
                    std::vector<u32>& out, std::string& error) const override;

private:
    const SpirvModule* parsed(std::span<const u32> module, std::string& error) const;

    mutable std::mutex mutex_;
    // Keyed by the module's contents: a hash, checked against the kept copy.
    mutable std::unordered_map<u64, std::pair<std::vector<u32>, std::unique_ptr<SpirvModule>>> modules_;
};

} // namespace Prismo
