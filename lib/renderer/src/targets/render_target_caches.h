#pragma once
// The caches between the console's framebuffers (addresses, widths, pixel
// sizes) and their GPU objects. None locks: each instance is used by one
// thread at a time.
//
// Targets and framebuffers are found by their whole key. A 64-bit hash alone
// would let two different console images share one target when their keys
// collide, and the second would draw over the first.
#include <map>
#include <memory>
#include <unordered_map>

#include <grael/render_interface.h>

#include "shaders/descriptor_sets.h"
#include "targets/render_target.h"
#include "prismo/types.h"

namespace Prismo {

struct RenderWorker;

struct RenderTargetKey {
    static constexpr u32 ColorUsage = 1;
    static constexpr u32 DepthUsage = 2;

    u32 address = 0;
    u32 width = 0;
    u32 siz = 0;
    u32 usage = 0;

    RenderTargetKey() = default;
    RenderTargetKey(u32 address, u32 width, u32 siz, u32 usage)
        : address(address), width(width), siz(siz), usage(usage) {}
    bool isEmpty() const { return width == 0 || usage == 0; }
    bool operator==(const RenderTargetKey&) const = default;
    // XXH3-64 of the 16 bytes.
    u64 hash() const;
};
static_assert(sizeof(RenderTargetKey) == 16);

struct RenderTargetKeyHash {
    size_t operator()(const RenderTargetKey& key) const { return key.hash(); }
};

class RenderTargetManager {
public:
    void setMultisampling(const grael::RenderMultisampling& value) { multisampling = value; }
    void setUsesHDR(bool value) { usesHDR = value; }

    // The override set for the key unless ignored, else the owned target,
    // made (without textures) on first use. Never null.
    RenderTarget* get(const RenderTargetKey& key, bool ignoreOverrides = false);
    void setOverride(const RenderTargetKey& key, RenderTarget* target) { overrides[key] = target; }
    u64 removeOverride(const RenderTargetKey& key) { return overrides.erase(key); }
    // Destroys every owned target; overrides stay.
    void destroyAll() { targets.clear(); }

    std::unordered_map<RenderTargetKey, std::unique_ptr<RenderTarget>, RenderTargetKeyHash> targets;
    std::unordered_map<RenderTargetKey, RenderTarget*, RenderTargetKeyHash> overrides;
    grael::RenderMultisampling multisampling;
    bool usesHDR = false;
};

struct RenderFramebufferKey {
    RenderTargetKey colorKey; // all zero without a colour target
    RenderTargetKey depthKey; // all zero without a depth target
    u32 modifier = 0;         // tells apart framebuffers that would share the two keys
    bool operator==(const RenderFramebufferKey&) const = default;
    u64 hash() const;
};
static_assert(sizeof(RenderFramebufferKey) == 36);

struct RenderFramebufferKeyHash {
    size_t operator()(const RenderFramebufferKey& key) const { return key.hash(); }
};

struct RenderFramebufferStorage {
    RenderFramebufferKey key;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::unique_ptr<grael::RenderFramebuffer> framebuffer;
    std::unique_ptr<grael::RenderFramebuffer> readOnlyDepthFramebuffer; // only with a depth target
    u64 colorRevision = 0;
    u64 depthRevision = 0;
};

class RenderFramebufferManager {
public:
    explicit RenderFramebufferManager(grael::RenderDevice* device) : device(device) {}

    // The framebuffers over the two targets (either may be null). A storage
    // whose targets changed, or made their textures anew since it was built
    // (their revisions moved), is rebuilt: a framebuffer over a released
    // texture must never be bound.
    RenderFramebufferStorage* get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                  RenderTarget* depthTarget);
    void reset() { storages.clear(); }
    void destroyAllWithRenderTarget(const RenderTarget* target);

    grael::RenderDevice* device = nullptr;
    std::unordered_map<RenderFramebufferKey, RenderFramebufferStorage, RenderFramebufferKeyHash> storages;

private:
    void build(RenderFramebufferStorage& storage);
};

// Textures that receive RAM contents of a framebuffer for one frame: the
// changed pixels and a mask of which pixels changed. Both sets hold the change
// texture at their colour and their depth binding; the shaders read the one
// that matches isDepth.
struct FramebufferChanges {
    u64 id = 0;
    u32 isDepth = 0;
    u32 width = 0; // multiples of 32
    u32 height = 0;
    std::unique_ptr<grael::RenderTexture> changeTexture;
    std::unique_ptr<grael::RenderTexture> changeMaskTexture;
    std::unique_ptr<FbChangesDrawDescriptorSet> drawSet; // shader read, for RenderTarget::drawChanges
    std::unique_ptr<FbChangesDescriptorSet> readSet;     // general, for the RAM uploads
    bool inUse = false;
};

class RenderTargetPool {
public:
    // Entries kept beyond the frame's needs; reaching it, entries not in use
    // are released, the oldest first, so that a game whose framebuffer sizes
    // keep changing cannot fill GPU memory with change textures.
    static constexpr size_t DefaultEntryLimit = 32;

    explicit RenderTargetPool(size_t entryLimit = DefaultEntryLimit) : entryLimit(entryLimit) {}

    // An entry not in use of that kind and size (rounded up to multiples of
    // 32), the lowest id first, or a new one. Never null; the pointer stays
    // valid while the entry is in use.
    FramebufferChanges* use(RenderWorker* worker, bool isDepth, u32 width, u32 height, bool usesHDR);
    void resetUsage();
    // Null for an id that has no entry (never made, or released).
    FramebufferChanges* find(u64 id);
    void release(u64 id);

    u64 nextId = 1;
    std::map<u64, FramebufferChanges> entries;
    size_t entryLimit;

private:
    void trim();
};

// Elapsed time since construction.
class Timer {
public:
    Timer();
    s64 elapsedMicroseconds() const;
    static s64 elapsedMicroseconds(u64 fromNanoseconds, u64 toNanoseconds) {
        return (static_cast<s64>(toNanoseconds) - static_cast<s64>(fromNanoseconds)) / 1000;
    }

    u64 startTime = 0;
};

} // namespace Prismo
