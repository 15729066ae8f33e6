#pragma once
// A Vulkan device with the validation layer (and its synchronisation checks) on. Tests
// skip when no device comes up; any validation warning or error fails the test.

#include <grael/render_builders.h>
#include <grael/vulkan_interface.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace grael::test {

// The interface and device that every test of one program shares: making a device with
// the validation layer on costs more than most tests. Made at the first test that asks,
// destroyed when the program's tests are done.
struct RhiSharedDevice {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::mutex messagesMutex;
    std::vector<std::string> messages; // validation messages since the last test took them

    static RhiSharedDevice& get();
    static void release();
    std::vector<std::string> takeMessages();
};

// A 2D texture of one level and one layer.
inline RenderTextureDesc texture2DDesc(uint32_t w, uint32_t h, RenderFormat format, uint32_t flags) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = w;
    desc.height = h;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// Records with `record`, submits, and waits for the GPU.
template <typename Record>
void submitAndWait(RenderCommandQueue& queue, RenderCommandList& list, RenderCommandFence& fence, Record&& record) {
    list.begin();
    record(list);
    list.end();
    const RenderCommandList* lists[] = {&list};
    queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, &fence);
    queue.waitForCommandFence(&fence);
}

// Each test gets its own queue, command list and fence on the shared device.
class RhiVulkanTest : public ::testing::Test {
protected:
    void SetUp() override {
        RhiSharedDevice& shared = RhiSharedDevice::get();
        if (!shared.renderInterface) GTEST_SKIP() << "no Vulkan loader or instance";
        if (!shared.device) GTEST_SKIP() << "no Vulkan device";
        renderInterface = shared.renderInterface.get();
        device = shared.device.get();
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
    }

    void TearDown() override {
        fence.reset();
        list.reset();
        queue.reset();
        for (const auto& m : RhiSharedDevice::get().takeMessages()) ADD_FAILURE() << "Vulkan validation " << m;
    }

    // Records with `record`, submits, and waits for the GPU.
    template <typename Record>
    void run(Record&& record) {
        submitAndWait(*queue, *list, *fence, record);
    }

    std::unique_ptr<RenderBuffer> makeBuffer(uint64_t size, RenderHeapType heap, uint32_t flags = 0) {
        return device->createBuffer({size, heap, flags, false});
    }

    std::unique_ptr<RenderTexture> makeTexture2D(uint32_t w, uint32_t h, RenderFormat format, uint32_t flags = 0) {
        return device->createTexture(texture2DDesc(w, h, format, flags));
    }

    // A pipeline layout of one descriptor set and no push constants.
    std::unique_ptr<RenderPipelineLayout> makeLayout(const RenderDescriptorSetDesc& set) {
        PipelineLayoutBuilder builder;
        builder.begin();
        builder.add_descriptor_set(set);
        builder.end();
        return builder.create(device);
    }

    std::unique_ptr<RenderShader> makeShader(const uint32_t* words, size_t bytes, const char* entry = "main") {
        return device->createShader(words, bytes, entry, RenderShaderFormat::SPIRV);
    }

    // Fills a 2D texture (or, for depth with stencil, the aspect the format picks) from
    // tightly packed texels of `format`, leaving it in the copy-destination layout.
    void uploadTexture(RenderTexture* texture, uint32_t w, uint32_t h, RenderFormat format, const void* texels) {
        const uint64_t bytes = uint64_t(w) * h * RenderFormatSize(format);
        auto upload = makeBuffer(bytes, RenderHeapType::UPLOAD);
        void* mapped = upload->map();
        ASSERT_NE(mapped, nullptr);
        std::memcpy(mapped, texels, bytes);
        upload->unmap();
        run([&](RenderCommandList& cl) {
            RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_DEST};
            cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            cl.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                                 RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, w, h, 1, w));
        });
    }

    // A one-dimensional R8_UINT texture holding `bytes`, in the copy-destination layout
    // (how the decode programs read a raw byte image such as TMEM).
    std::unique_ptr<RenderTexture> makeByteTexture1D(const std::vector<uint8_t>& bytes) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension::TEXTURE_1D;
        desc.width = uint32_t(bytes.size());
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = RenderFormat::R8_UINT;
        auto texture = device->createTexture(desc);
        uploadTexture(texture.get(), desc.width, 1, RenderFormat::R8_UINT, bytes.data());
        return texture;
    }

    // Copies a 2D texture (in any layout) into a new readback buffer and returns its bytes.
    std::vector<uint8_t> readTexture(RenderTexture* texture, uint32_t w, uint32_t h, RenderFormat format) {
        const uint32_t pixel = RenderFormatSize(format);
        auto readback = makeBuffer(uint64_t(w) * h * pixel, RenderHeapType::READBACK);
        run([&](RenderCommandList& cl) {
            RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_SOURCE};
            cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            cl.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, w, h, 1, w),
                                 RenderTextureCopyLocation::Subresource(texture));
            RenderBufferBarrier toHost{readback.get(), RenderBufferAccess::READ};
            cl.barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        });
        std::vector<uint8_t> bytes(uint64_t(w) * h * pixel);
        void* mapped = readback->map();
        if (mapped == nullptr) {
            ADD_FAILURE() << "readback buffer does not map";
            return bytes;
        }
        std::memcpy(bytes.data(), mapped, bytes.size());
        readback->unmap();
        return bytes;
    }

    RenderInterface* renderInterface = nullptr;
    RenderDevice* device = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
};

} // namespace grael::test
