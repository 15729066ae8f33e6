/*
 * Creates GPU textures from raw RGBA pixels or from a DDS file and records their upload into the
 * caller's command list. Both ways create the texture, fill a staging buffer with rows at the
 * pitch that copies need, then record a transition to the copy layout and the copies. Nothing is
 * submitted here, so the caller must keep the staging buffer until the list has run. The texture
 * is left in the copy layout, and the caller must transition it before a shader reads it.
 */
#include "prismo/texture/texture.h"

#include <cstring>

#include "math/bytes.h"
#include "replacement/dds_format.h"

namespace Prismo {

namespace {

// The pool is used only when its mutex comes with it, and the lock covers just the allocation.
// Without either one the buffer comes from the device.
std::unique_ptr<grael::RenderBuffer> createStaging(grael::RenderDevice* device, u64 size, grael::RenderPool* pool,
                                                   std::mutex* poolMutex) {
    const grael::RenderBufferDesc desc{size, grael::RenderHeapType::UPLOAD, grael::RenderBufferFlag::NONE, false};
    if (pool != nullptr && poolMutex != nullptr) {
        std::lock_guard<std::mutex> lock(*poolMutex);
        return pool->createBuffer(desc);
    }
    return device->createBuffer(desc);
}

} // namespace

void Texture::setRGBA32(grael::RenderDevice* device, grael::RenderCommandList* commandList, const u8* pixels,
                        u32 newWidth, u32 newHeight, u32 rowPitch, std::unique_ptr<grael::RenderBuffer>& uploadBuffer,
                        grael::RenderPool* pool, std::mutex* poolMutex) {
    using F = grael::RenderFormat;
    format = F::R8G8B8A8_UNORM;
    width = newWidth;
    height = newHeight;
    mipmaps = 1;

    grael::RenderTextureDesc desc;
    desc.dimension = grael::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = F::R8G8B8A8_UNORM;
    texture = device->createTexture(desc);

    // Rows are padded to the copy alignment. If that were 256, a row of 100 pixels, 400 bytes,
    // would take 512 bytes in the staging buffer.
    const u64 alignedPitch = alignUp(rowPitch, kTextureRowAlignment);
    const u64 stagingSize = u64(height) * alignedPitch;
    uploadBuffer = createStaging(device, stagingSize, pool, poolMutex);
    memorySize = stagingSize;

    if (auto* mapped = static_cast<u8*>(uploadBuffer->map())) {
        // Without padding the source and staging layouts are the same, so one copy does for all
        // rows.
        if (alignedPitch == rowPitch) {
            std::memcpy(mapped, pixels, stagingSize);
        } else {
            for (u64 y = 0; y < height; y++) std::memcpy(mapped + y * alignedPitch, pixels + y * rowPitch, rowPitch);
        }
        uploadBuffer->unmap();
    }

    grael::RenderTextureBarrier barrier{texture.get(), grael::RenderTextureLayout::COPY_DEST};
    commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    // The footprint wants its row length in texels, not bytes: a pitch of 512 at 4 bytes a texel
    // gives 128.
    const u32 rowWidth = u32(alignedPitch / grael::RenderFormatSize(F::R8G8B8A8_UNORM));
    commandList->copyTextureRegion(
        grael::RenderTextureCopyLocation::Subresource(texture.get(), 0, 0),
        grael::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), F::R8G8B8A8_UNORM, width, height, 1,
                                                          rowWidth, 0));
}

bool Texture::setDDS(grael::RenderDevice* device, grael::RenderCommandList* commandList, const u8* bytes,
                     u64 byteCount, std::unique_ptr<grael::RenderBuffer>& uploadBuffer, grael::RenderPool* pool,
                     std::mutex* poolMutex) {
    DDSDescriptor dds;
    DDSLayout layout;
    // Both checks come before the first member is written, so a refused file leaves the texture
    // and the upload buffer as they were.
    if (!decodeDDSHeader(bytes, byteCount, dds) || !computeDDSLayout(dds, byteCount, layout)) return false;

    grael::RenderTextureDesc desc;
    desc.dimension = dds.type == DDSType::Texture1D ? grael::RenderTextureDimension::TEXTURE_1D
                                                    : grael::RenderTextureDimension::TEXTURE_2D;
    desc.width = layout.paddedWidth;
    desc.height = layout.paddedHeight;
    desc.depth = 1;
    desc.mipLevels = dds.mipCount;
    desc.arraySize = 1;
    desc.format = layout.renderFormat;
    texture = device->createTexture(desc);
    format = layout.renderFormat;
    // The members hold the padded size, the one the GPU texture is created with.
    width = layout.paddedWidth;
    height = layout.paddedHeight;
    mipmaps = dds.mipCount;

    uploadBuffer = createStaging(device, layout.stagingSize, pool, poolMutex);
    // The staging size stands in for the texture's memory cost; ReplacementMap counts it against
    // its pool limit.
    memorySize = layout.stagingSize;
    if (auto* mapped = static_cast<u8*>(uploadBuffer->map())) {
        fillDDSStaging(layout, bytes, mapped);
        uploadBuffer->unmap();
    }

    grael::RenderTextureBarrier barrier{texture.get(), grael::RenderTextureLayout::COPY_DEST};
    commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    const u64 elementSize = grael::RenderFormatSize(layout.renderFormat);
    for (u32 i = 0; i < dds.mipCount; i++) {
        const DDSLevel& level = layout.levels[i];
        // The pitch is turned into elements, rounded up, and then into texels. With a pitch of
        // 256, elements of 16 bytes and blocks 4 wide, 16 elements make a row of 64 texels.
        const u32 rowWidth = u32((level.stagingPitch + elementSize - 1) / elementSize * dds.blockWidth);
        commandList->copyTextureRegion(
            grael::RenderTextureCopyLocation::Subresource(texture.get(), i, 0),
            grael::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), layout.renderFormat, level.width,
                                                              level.height, 1, rowWidth, level.stagingOffset));
    }
    return true;
}

} // namespace Prismo
