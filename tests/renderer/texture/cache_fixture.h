/*
 * Supplies the inputs, device objects and read-back helpers that texture cache tests are built
 * from. MemoryFileSystem and databaseText form a pack, and NativeTexture makes an upload whose
 * hash ties it to a database entry. TextureCacheTest owns the workers and the cache that take
 * both: a test queues uploads and loads packs, looks the hash up with use, and reads pixels back
 * with readRGBA, readBlocks or drawFrame. The shader library is shared by the tests of a suite,
 * while the workers, the cache and the folder are made anew for each test.
 */
#pragma once
// A texture cache on the shared Vulkan device with its own direct and copy
// workers, packs made by the tests (folders, zips and file systems held in
// memory, optionally gated or failing), and TMEM textures of one colour.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gpu/render_worker.h"
#include "prismo/replacement/file_system.h"
#include "shaders/shader_library.h"
#include "prismo/texture/texture_cache.h"
#include "texture/tmem_hash.h"
#include "replacement/image_fixtures.h"
#include "replacement/pack_fixtures.h"
#include "vulkan_fixture.h"

namespace Prismo::test {

// A pack held in memory. Loads of a gated path block until the gate opens; a
// path may be set to fail its first loads. Every load is counted.
class MemoryFileSystem : public FileSystem {
public:
    // Walks its own copy of the path list, so begin() and end() need not share a container and
    // compare by position alone.
    class Iterator : public FileSystemIteratorImplementation {
    public:
        Iterator(std::vector<std::string> paths, size_t at) : paths(std::move(paths)), at(at) {}
        const std::string& currentPath() override { return paths[at]; }
        void advance() override { at++; }
        bool equals(const FileSystemIteratorImplementation& other) const override {
            const auto& o = static_cast<const Iterator&>(other);
            // Positions past the end count as the end: with three paths, 3 and 5 both clamp to 3
            // and compare equal. The path text is not compared.
            return std::min(at, paths.size()) == std::min(o.at, o.paths.size());
        }
        std::vector<std::string> paths;
        size_t at;
    };

    // Takes no lock, and neither do the readers of `files`, so calling it while another thread
    // loads would be a data race.
    void put(const std::string& path, std::vector<uint8_t> bytes) { files[path] = std::move(bytes); }
    void gate(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        gated.insert(path);
    }
    // Wakes every blocked load; those waiting on other paths find their own gate still closed and
    // go back to sleep.
    void open(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gated.erase(path);
        }
        changed.notify_all();
    }
    // Replaces what is left of an earlier count for the path; 0 ends the failures.
    void failFirst(const std::string& path, int count) {
        std::lock_guard<std::mutex> lock(mutex);
        failures[path] = count;
    }
    // Counts calls as they enter load, so blocked, failed and missing-file loads are included. An
    // unknown path gives 0.
    int loads(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        return loadCounts[path];
    }
    // Loads held at a gate right now. An ungated load raises and lowers the count under one hold
    // of the mutex, so it never shows up here. After open, a load stays counted until it has woken
    // and retaken the mutex.
    int waiting() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocked;
    }
    // Read without the mutex, so set it before loads begin.
    std::chrono::milliseconds loadDelay{0};

    FileSystemIterator begin() override { return FileSystemIterator(std::make_shared<Iterator>(names(), 0)); }
    FileSystemIterator end() override { return FileSystemIterator(std::make_shared<Iterator>(names(), files.size())); }
    // The order is count, wait at the gate, fail, delay, copy: a path that is both gated and
    // failing blocks first and fails only once opened.
    bool load(const std::string& path, uint8_t* buffer, uint64_t bufferSize) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            loadCounts[path]++;
            blocked++;
            changed.wait(lock, [&] { return gated.count(path) == 0; });
            blocked--;
            // With a count of 2, the first two loads return false and the third reads the file.
            if (failures[path] > 0) {
                failures[path]--;
                return false;
            }
        }
        // Sleeps after the mutex is released, so loads on several threads are delayed side by side
        // rather than one after another.
        if (loadDelay.count() != 0) std::this_thread::sleep_for(loadDelay);
        const auto it = files.find(path);
        // A missing file or a buffer that is too small fails before anything is written to the
        // buffer.
        if (it == files.end() || it->second.size() > bufferSize) return false;
        std::memcpy(buffer, it->second.data(), it->second.size());
        return true;
    }
    // Gives 0 for a missing file as well as for an empty one; exists tells them apart.
    uint64_t getSize(const std::string& path) override {
        const auto it = files.find(path);
        return it == files.end() ? 0 : it->second.size();
    }
    bool exists(const std::string& path) override { return files.count(path) != 0; }
    // Only an exact key is found: case, separators and dot segments are not normalised, and an
    // unknown path gives an empty string.
    std::string makeCanonical(const std::string& path) override { return files.count(path) ? path : std::string(); }

private:
    // Map order, so the separate lists made for begin() and end() agree as long as `files` is
    // unchanged.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : files) out.push_back(name);
        return out;
    }
    std::map<std::string, std::vector<uint8_t>> files; // filled before the pack loads
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> gated;
    std::map<std::string, int> failures;
    std::map<std::string, int> loadCounts;
    int blocked = 0;
};

// "prismo.json" text with one entry per (hash, path, operation).
struct DatabaseEntry {
    u64 hash;
    std::string path;
    std::string operation = "stream";
    std::string shift = "half";
};
// Strings are pasted in without JSON escaping, so paths, operations and shifts must not contain
// quotes or backslashes.
inline std::vector<uint8_t> databaseText(const std::vector<DatabaseEntry>& entries, u32 hashVersion = 5) {
    std::string text = R"({"configuration": {"configurationVersion": 3, "hashVersion": )" +
                       std::to_string(hashVersion) + R"(}, "textures": [)";
    for (size_t i = 0; i < entries.size(); i++) {
        if (i) text += ", ";
        text += R"({"path": ")" + entries[i].path + R"(", "hashes": {"prismo": ")" +
                ReplacementDatabase::hashToString(entries[i].hash) + R"("}, "operation": ")" + entries[i].operation +
                R"(", "shift": ")" + entries[i].shift + R"("})";
    }
    text += "]}";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// w x h RGBA8 pixels: a gradient from the seed, every texel distinct.
inline std::vector<uint8_t> gradient(uint32_t w, uint32_t h, uint8_t seed) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint8_t* t = &p[4 * (size_t(y) * w + x)];
            // For seed 1 the texel at x 2, y 1 is 15, 14, 3, 253. Alpha tells up to 256 columns
            // apart, and green up to 256 rows because 11 is odd; past those sizes texels can
            // repeat.
            t[0] = uint8_t(seed + x * 7);
            t[1] = uint8_t(seed * 3 + y * 11);
            t[2] = uint8_t(x * y + seed);
            t[3] = uint8_t(255 - x);
        }
    }
    return p;
}
inline std::vector<uint8_t> pngOf(uint32_t w, uint32_t h, uint8_t seed) {
    return makePNG(w, h, gradient(w, h, seed), PNG_COLOR_TYPE_RGBA);
}

// A zip64 archive whose central directory lists `count` records of one empty
// stored file "a".
inline std::vector<uint8_t> zipListing(u32 count) {
    // Each directory record points at the same local header at offset 0, so the archive grows by
    // only 47 bytes per listed entry. With a count of 3 the directory starts at 31, is 141 bytes
    // long, and the zip64 end record lies at 172.
    std::vector<uint8_t> out;
    // Appends the low `bytes` bytes of v to `out`, least significant first, as zip stores its
    // numbers.
    auto le = [&](u64 v, int bytes) {
        for (int i = 0; i < bytes; i++) out.push_back(uint8_t(v >> (8 * i)));
    };
    le(0x04034b50, 4);
    le(20, 2);
    // Ten 16-bit zeros cover four 2-byte fields and three 4-byte ones. A zero CRC is the right one
    // for empty data.
    for (int i = 0; i < 10; i++) le(0, 2); // flags, method, time, date, CRC, sizes
    le(1, 2);
    le(0, 2);
    out.push_back('a');
    std::vector<uint8_t> record;
    // `le` can write only to `out`, so the local header is parked in `record` while the directory
    // record is built; the second swap puts both back in their places.
    std::swap(record, out);
    le(0x02014b50, 4);
    le(0x031E, 2);
    le(20, 2);
    for (int i = 0; i < 10; i++) le(0, 2); // flags, method, time, date, CRC, sizes
    le(1, 2);                              // name length
    for (int i = 0; i < 4; i++) le(0, 2);  // extra, comment, disk, internal attributes
    le(0, 4);                              // external attributes
    le(0, 4);                              // the local header's offset
    out.push_back('a');
    std::swap(record, out);
    const u64 directoryOffset = out.size();
    for (u32 i = 0; i < count; i++) out.insert(out.end(), record.begin(), record.end());
    const u64 directorySize = out.size() - directoryOffset, zip64At = out.size();
    le(0x06064b50, 4);
    // The size of the rest of this record, without its first 12 bytes: 2 + 2 + 4 + 4 and four
    // 8-byte fields make 44.
    le(44, 8);
    le(45, 2);
    le(45, 2);
    le(0, 4);
    le(0, 4);
    le(count, 8);
    le(count, 8);
    le(directorySize, 8);
    le(directoryOffset, 8);
    le(0x07064b50, 4);
    le(0, 4);
    // The locator gives the absolute position of the zip64 end record, which is why it was noted
    // before that record was written.
    le(zip64At, 8);
    le(1, 4);
    le(0x06054b50, 4);
    le(0, 2);
    le(0, 2);
    // All-ones values in the classic end record send the reader to the zip64 record for the real
    // counts, size and offset, so `count` may exceed 65535.
    le(0xFFFF, 2);
    le(0xFFFF, 2);
    le(0xFFFFFFFF, 4);
    le(0xFFFFFFFF, 4);
    le(0, 2);
    return out;
}

// An RGBA16 tile of one 5551 colour at TMEM 0, and the upload the tracker would queue.
struct NativeTexture {
    std::vector<uint8_t> tmem = std::vector<uint8_t>(TMEMSize, 0);
    TileDescriptor tile;
    u32 width = 8, height = 4;
    u64 hash = 0;

    NativeTexture(uint16_t colour, u32 w = 8, u32 h = 4) : width(w), height(h) {
        tile.fmt = 0;
        tile.siz = 2;
        // The row length in 64-bit words, rounded up: 8 texels of 2 bytes give 2 words, 5 texels
        // also give 2, and 4 give 1.
        tile.line = uint16_t((w * 2 + 7) / 8);
        tile.tmem = 0;
        // Fills the whole of TMEM, high byte first, so every texel reads the same colour even
        // where odd lines have their 32-bit halves swapped.
        for (size_t i = 0; i + 1 < TMEMSize; i += 2) {
            tmem[i] = uint8_t(colour >> 8);
            tmem[i + 1] = uint8_t(colour);
        }
        // Taken from the same bytes, tile and size that upload hands over, so a test can write the
        // hash into a database before the cache has seen the texture.
        hash = hashTMEM(tmem.data(), tile, uint16_t(w), uint16_t(h), 0, CurrentHashVersion);
    }
    TextureUpload upload(u64 frame = 0, const std::string& riceName = "") const {
        TextureUpload u;
        u.hash = hash;
        u.creationFrame = frame;
        u.width = width;
        u.height = height;
        u.tlut = 0;
        u.loadTile = tile;
        u.bytes = tmem;
        u.decodeTMEM = true;
        u.riceName = riceName;
        return u;
    }
};

class TextureCacheTest : public grael::test::RhiVulkanTest {
protected:
    // A static inside a function needs no definition in a source file. Suites derived from this
    // class share the one pointer; after TearDownTestSuite empties it, the next SetUp builds the
    // library again.
    static std::unique_ptr<ShaderLibrary>& library() {
        static std::unique_ptr<ShaderLibrary> shared;
        return shared;
    }
    static void TearDownTestSuite() { library().reset(); }

    void SetUp() override {
        RhiVulkanTest::SetUp();
        // After a skip in the base nothing below is made, so TearDown must cope with null pointers
        // and an empty folder path.
        if (IsSkipped()) return;
        if (library() == nullptr) {
            library() = std::make_unique<ShaderLibrary>(false, true);
            library()->setupCommonShaders(renderInterface, device);
        }
        directWorker = std::make_unique<RenderWorker>(device, "Texture Direct", grael::RenderCommandListType::DIRECT);
        copyWorker = std::make_unique<RenderWorker>(device, "Texture Copy", grael::RenderCommandListType::COPY);
        makeCache(2);
        // The process id and test name keep test programs running at the same time out of each
        // other's folders; a leftover from an earlier run under the same id is removed first.
        folder =
            std::filesystem::temp_directory_path() / ("prismo_cache_" + std::to_string(::getpid()) + "_" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // The cache was given raw pointers to the workers and the library, so it goes before the
        // workers, and the workers go before the base tears down.
        cache.reset();
        copyWorker.reset();
        directWorker.reset();
        setActiveTexturePackPaths({});
        if (!folder.empty()) std::filesystem::remove_all(folder);
        RhiVulkanTest::TearDown();
    }
    // Also lets a test swap in a cache with another number of stream workers. The old cache is
    // destroyed first; assigning alone would construct the new one while the old one still used
    // the same workers.
    void makeCache(u32 streamWorkers) {
        cache.reset();
        cache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), streamWorkers, library().get());
    }

    // A failed lookup is reported but does not stop the test; the caller then gets `out` as the
    // cache left it.
    TextureUse use(u64 hash, u64 now = 1) {
        TextureUse out;
        EXPECT_TRUE(cache->useTexture(hash, now, out)) << std::hex << hash;
        return out;
    }
    // Polls until `done` holds (for work behind a gated file system), failing after 20 s.
    template <typename Done>
    bool eventually(Done&& done) {
        // Counts 1 ms sleeps, not elapsed time, so the real limit is somewhat longer when sleeps
        // overrun or `done` is slow.
        for (int i = 0; i < 20000; i++) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "timed out";
        return false;
    }
    std::vector<uint8_t> readRGBA(Texture* t) {
        if (t == nullptr || t->texture == nullptr) {
            ADD_FAILURE() << "no texture";
            return {};
        }
        return readTexture(t->texture.get(), t->width, t->height, grael::RenderFormat::R8G8B8A8_UNORM);
    }
    // The blocks of one mip level of a block-compressed texture, tightly packed.
    std::vector<uint8_t> readBlocks(Texture* t, uint32_t mip) {
        // A 16 x 8 texture at mip 2 is 4 x 2 texels, which is one block; at mip 4 the height would
        // shift to 0 and is held at 1. Partial blocks round up, so 5 texels take 2 blocks.
        const uint32_t w = std::max(1u, t->width >> mip), h = std::max(1u, t->height >> mip);
        const uint32_t across = (w + 3) / 4, rows = (h + 3) / 4;
        const uint64_t bytes = uint64_t(across) * rows * grael::RenderFormatSize(t->format);
        auto readback = makeBuffer(bytes, grael::RenderHeapType::READBACK);
        run([&](grael::RenderCommandList& cl) {
            // The texture is left in the copy-source layout, so a later use has to record its own
            // barrier, as drawFrame does.
            grael::RenderTextureBarrier toCopy{t->texture.get(), grael::RenderTextureLayout::COPY_SOURCE};
            cl.barriers(grael::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            cl.copyTextureRegion(
                grael::RenderTextureCopyLocation::PlacedFootprint(readback.get(), t->format, w, h, 1, across * 4),
                grael::RenderTextureCopyLocation::Subresource(t->texture.get(), mip, 0));
            // Makes the copied bytes visible to the mapping below.
            grael::RenderBufferBarrier toHost{readback.get(), grael::RenderBufferAccess::READ};
            cl.barriers(grael::RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        });
        // Stays all zeros when the buffer cannot be mapped.
        std::vector<uint8_t> out(bytes);
        if (const void* mapped = readback->map()) {
            std::memcpy(out.data(), mapped, bytes);
            readback->unmap();
        }
        return out;
    }
    // Draws a quad over a kFrameSize square target sampling (nearest) what the
    // cache hands a draw call for the hash: the replacement when it reports one,
    // else the native texture, with the given full-screen vertex and sampling
    // pixel shaders. The image is saved for a look.
    static constexpr u32 kFrameSize = 16;
    std::vector<uint8_t> drawFrame(u64 hash, const char* name, const uint32_t* vsWords, size_t vsBytes,
                                   const uint32_t* psWords, size_t psBytes) {
        using namespace grael;
        TextureUse u;
        EXPECT_TRUE(cache->useTexture(hash, 1, u));
        // The index refers to the replacements or to the native textures depending on
        // hasReplacement, so the two getters cannot be exchanged.
        Texture* texture = u.hasReplacement ? cache->getReplacementTexture(u.index) : cache->getTexture(u.index);
        if (texture == nullptr || texture->texture == nullptr) {
            ADD_FAILURE() << "nothing to sample";
            return {};
        }
        RenderSamplerDesc s;
        s.minFilter = s.magFilter = RenderFilter::NEAREST;
        s.mipmapMode = RenderMipmapMode::NEAREST;
        s.addressU = s.addressV = s.addressW = RenderTextureAddressMode::CLAMP;
        auto nearest = device->createSampler(s);
        TwoSamplerDescriptorSet set(nearest.get(), nearest.get(), device);
        set.descriptorSet->setTexture(set.firstTextureIndex, texture->texture.get(), RenderTextureLayout::SHADER_READ);
        PipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        // Eight bytes for the vertex stage: the two floats of `offset` below.
        layoutBuilder.addPushConstant({0, 0, 0, 8, RenderShaderStageFlag::VERTEX});
        layoutBuilder.add_descriptor_set(set.descriptorSetDesc);
        layoutBuilder.end();
        auto layout = layoutBuilder.create(device);
        auto vs = makeShader(vsWords, vsBytes);
        auto ps = makeShader(psWords, psBytes);
        RenderGraphicsPipelineDesc d;
        d.pipelineLayout = layout.get();
        d.vertexShader = vs.get();
        d.pixelShader = ps.get();
        d.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        d.renderTargetCount = 1;
        auto pipeline = device->createGraphicsPipeline(d);
        auto target =
            makeTexture2D(kFrameSize, kFrameSize, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        const RenderTexture* colors[] = {target.get()};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = colors;
        fbDesc.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(fbDesc);
        const float offset[2] = {0.0f, 0.0f};
        // Must stay paired with decrementLock; the early return above comes before it, so no path
        // leaves the count raised.
        cache->incrementLock();
        run([&](RenderCommandList& cl) {
            RenderTextureBarrier ready[] = {{texture->texture.get(), RenderTextureLayout::SHADER_READ},
                                            {target.get(), RenderTextureLayout::COLOR_WRITE}};
            cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, ready, 2);
            cl.setFramebuffer(framebuffer.get());
            cl.clearColor(0, {0, 0, 0, 0});
            cl.setPipeline(pipeline.get());
            cl.setGraphicsPipelineLayout(layout.get());
            cl.setGraphicsPushConstants(0, offset);
            cl.setGraphicsDescriptorSet(set.descriptorSet.get(), 0);
            const RenderViewport viewport{0, 0, float(kFrameSize), float(kFrameSize), 0, 1};
            const RenderRect scissor{0, 0, int32_t(kFrameSize), int32_t(kFrameSize)};
            cl.setViewports(&viewport, 1);
            cl.setScissors(&scissor, 1);
            // No vertex buffer is bound: the vertex shader has to make the covering triangle from
            // the three vertex indices.
            cl.drawInstanced(3, 1, 0, 0);
        });
        cache->decrementLock();
        std::vector<uint8_t> pixels = readTexture(target.get(), kFrameSize, kFrameSize, RenderFormat::R8G8B8A8_UNORM);
        writeFile(outputDirectory / name, makePNG(kFrameSize, kFrameSize, pixels, PNG_COLOR_TYPE_RGBA));
        return pixels;
    }
    void write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(path.parent_path());
        writeFile(path, bytes);
    }

    std::unique_ptr<RenderWorker> directWorker, copyWorker;
    // Declared after the workers so that, even without TearDown, it would be destroyed before
    // them.
    std::unique_ptr<TextureCache> cache;
    std::filesystem::path folder;
    // SetUp leaves this empty; drawFrame's image path is then just the file name, so a test that
    // wants it elsewhere sets this first.
    std::filesystem::path outputDirectory;
};

} // namespace Prismo::test
