/*
 * Draws a grid of cells with one pipeline per cell and reads the picture back. The constructor
 * packs the cells' records and vertices into shared buffers, uploads the textures, prepares a
 * background depth image and fills four descriptor sets; cell i is then found by its index in all
 * of these. Pipelines are chosen separately, through usePipelines() or setPipelines(), before
 * draw() has anything to show, and readColor() copies out what the last draw left. GPU work goes
 * through one worker and one command list, and each operation waits for its own submission, so
 * nothing is in flight between calls. Mapping and pipeline failures go to `error`, which keeps the
 * first.
 */
#include "scenes/raster_scene.h"

#include <algorithm>
#include <cstring>

#include "shaders/gpu_formats.h"

namespace Prismo::test {

using namespace grael;

RasterMatrixScene::RasterMatrixScene(RenderDevice* device, const ShaderLibrary& library, const RasterShaderUber& uber,
                                     std::vector<Cell> sceneCells, std::vector<u8> tmem,
                                     const RenderMultisampling& multisampling)
    : device(device), library(library), uber(uber), cells(std::move(sceneCells)), multisampling(multisampling),
      worker(device, "Raster Scene", RenderCommandListType::DIRECT) {
    // Finds the smallest power of two that reaches the sample count, capped at 8: 1, 2, 4 and 8
    // samples give 0, 1, 2 and 3. The two-bit result replaces bits 30 and 31 of each cell's flags,
    // and must be in place before the descriptions are copied below.
    u32 shift = 0;
    while (shift < 3 && (1u << shift) < multisampling.sampleCount) shift++;
    for (Cell& c : cells) c.d.flags = (c.d.flags & ~(3u << 30)) | (shift << 30);
    // Records, one entry per cell.
    std::vector<RDPParams> params;
    std::vector<RDPTile> tiles;
    std::vector<GPUTile> gpuTiles;
    std::vector<RenderIndices> indices;
    std::vector<ShaderDescription> descriptions;
    std::vector<float> position, uv, color;
    for (u32 i = 0; i < cells.size(); i++) {
        const Cell& c = cells[i];
        params.push_back(c.params);
        tiles.insert(tiles.end(), c.tiles, c.tiles + 2);
        gpuTiles.insert(gpuTiles.end(), c.gpuTiles, c.gpuTiles + 2);
        // Each cell adds exactly two tiles to both tile arrays, so the tiles of cell i start at 2
        // * i; cell 5 owns entries 10 and 11.
        indices.push_back({i, 0, 2 * i, 2, 0});
        descriptions.push_back(c.d);
        // Cells fill rows of eight from the top left: cell 10 has column 2 and row 1, so its
        // corner is at pixel (80, 30).
        const float x0 = float((i % 8) * kCellW), y0 = float((i / 8) * kCellH);
        const float corners[4][2] = {{0, 0}, {float(kCellW), 0}, {float(kCellW), float(kCellH)}, {0, float(kCellH)}};
        // Two triangles sharing the diagonal from corner 0 to corner 2. The first three vertices
        // are the triangle that draw() uses for `triangleOnly` cells, and both triangles begin
        // with corner 0, which flat shading depends on.
        for (int v : {0, 1, 2, 0, 2, 3}) {
            position.insert(position.end(), {x0 + corners[v][0], y0 + corners[v][1], c.z, 1.0f});
            // Coordinates are in texels. With the default scale of 0.25 a cell spans 40 * 0.25 =
            // 10 texels across and 7.5 down, so it runs past the 8-texel width.
            uv.insert(uv.end(), {corners[v][0] * c.uvScale + c.uvOffset[0], corners[v][1] * c.uvScale + c.uvOffset[1]});
            color.insert(color.end(), {c.colors[v].r, c.colors[v].g, c.colors[v].b, c.colors[v].a});
        }
    }
    // The returned raw pointer stays good while `buffers` grows, since growth moves the owning
    // pointers and not the buffers they own.
    const auto add = [&](const void* data, u64 bytes, u32 flags) {
        buffers.push_back(uploadBuffer(data, bytes, flags));
        return buffers.back().get();
    };
    RenderBuffer* paramsBuffer = add(params.data(), params.size() * sizeof(RDPParams), RenderBufferFlag::STORAGE);
    RenderBuffer* tilesBuffer = add(tiles.data(), tiles.size() * sizeof(RDPTile), RenderBufferFlag::STORAGE);
    RenderBuffer* gpuTilesBuffer = add(gpuTiles.data(), gpuTiles.size() * sizeof(GPUTile), RenderBufferFlag::STORAGE);
    RenderBuffer* indicesBuffer =
        add(indices.data(), indices.size() * sizeof(RenderIndices), RenderBufferFlag::STORAGE);
    RenderBuffer* descriptionsBuffer =
        add(descriptions.data(), descriptions.size() * sizeof(ShaderDescription), RenderBufferFlag::STORAGE);
    positionBytes = u32(position.size() * 4), uvBytes = u32(uv.size() * 4), colorBytes = u32(color.size() * 4);
    positions = add(position.data(), positionBytes, RenderBufferFlag::VERTEX);
    uvs = add(uv.data(), uvBytes, RenderBufferFlag::VERTEX);
    colors = add(color.data(), colorBytes, RenderBufferFlag::VERTEX);
    FrameParams frame;
    // A fixed frame count keeps whatever the shaders derive from it the same from one run to the
    // next.
    frame.frameCount = 7;
    RenderBuffer* frameBuffer = add(&frame, sizeof frame, RenderBufferFlag::CONSTANT);
    FramebufferParams fb;
    fb.resolution[0] = float(kW);
    fb.resolution[1] = float(kH);
    fb.resolutionScale[0] = fb.resolutionScale[1] = 1.0f;
    RenderBuffer* fbBuffer = add(&fb, sizeof fb, RenderBufferFlag::CONSTANT);

    // Textures: slot 0 a dummy, slot 1 the test texture, slot 2 the dummy again; the
    // TMEM set holds the raw bytes in every slot.
    std::vector<u8> texels;
    // Rows go outermost, giving the tightly packed row order that uploadTexture() expects.
    for (u32 y = 0; y < kTexSize; y++)
        for (u32 x = 0; x < kTexSize; x++) {
            const auto b = texelBytes(x, y);
            texels.insert(texels.end(), b.begin(), b.end());
        }
    dummy = texture(RenderTextureDimension::TEXTURE_2D, 1, 1, RenderFormat::R8G8B8A8_UNORM, 0, false);
    const u8 black[4] = {0, 0, 0, 255};
    uploadTexture(dummy.get(), 1, 1, RenderFormat::R8G8B8A8_UNORM, black);
    cellTexture =
        texture(RenderTextureDimension::TEXTURE_2D, kTexSize, kTexSize, RenderFormat::R8G8B8A8_UNORM, 0, false);
    uploadTexture(cellTexture.get(), kTexSize, kTexSize, RenderFormat::R8G8B8A8_UNORM, texels.data());
    // Brings the data to exactly 4096 bytes, padding a short vector with zeros and cutting a long
    // one, so the texture's width does not depend on the caller.
    tmem.resize(4096);
    tmemTexture = texture(RenderTextureDimension::TEXTURE_1D, u32(tmem.size()), 1, RenderFormat::R8_UINT, 0, false);
    uploadTexture(tmemTexture.get(), u32(tmem.size()), 1, RenderFormat::R8_UINT, tmem.data());

    // The background depth every decal cell tests against: 0.5, with the targets'
    // sample count (the pixel program loads every sample of it).
    background = texture(RenderTextureDimension::TEXTURE_2D, kW, kH, RenderFormat::D32_FLOAT,
                         RenderTextureFlag::DEPTH_TARGET, true);
    target = texture(RenderTextureDimension::TEXTURE_2D, kW, kH, RenderFormat::R8G8B8A8_UNORM,
                     RenderTextureFlag::RENDER_TARGET, true);
    depth = texture(RenderTextureDimension::TEXTURE_2D, kW, kH, RenderFormat::D32_FLOAT,
                    RenderTextureFlag::DEPTH_TARGET, true);
    // Stays null for a single sample; readColor() takes that as the sign that the target can be
    // copied directly.
    if (multisampling.sampleCount >= 2)
        resolved = texture(RenderTextureDimension::TEXTURE_2D, kW, kH, RenderFormat::R8G8B8A8_UNORM, 0, false);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    fbDesc.depthAttachment = depth.get();
    framebuffer = device->createFramebuffer(fbDesc);
    RenderFramebufferDesc backgroundDesc;
    // Has no colour attachment: this framebuffer exists for the one depth clear below.
    backgroundDesc.depthAttachment = background.get();
    backgroundFramebuffer = device->createFramebuffer(backgroundDesc);
    worker.commandList->begin();
    {
        RenderCommandList& cl = *worker.commandList;
        // The background is cleared as a depth target and then moved to a readable layout, because
        // the cells sample it. The same barrier batch takes the uploaded textures out of the copy
        // layout that uploadTexture() leaves them in.
        const RenderTextureBarrier toWrite{background.get(), RenderTextureLayout::DEPTH_WRITE};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        cl.setFramebuffer(backgroundFramebuffer.get());
        cl.clearDepth(true, false, 0.5f, 0);
        const RenderTextureBarrier toRead[] = {{cellTexture.get(), RenderTextureLayout::SHADER_READ},
                                               {dummy.get(), RenderTextureLayout::SHADER_READ},
                                               {tmemTexture.get(), RenderTextureLayout::SHADER_READ},
                                               {background.get(), RenderTextureLayout::DEPTH_READ}};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 4);
    }
    worker.commandList->end();
    worker.execute();
    worker.wait();

    frameSet = std::make_unique<FramebufferRendererDescriptorSet>(library, false, device);
    textureSet = std::make_unique<TextureArrayDescriptorSet>(device, 3);
    tmemSet = std::make_unique<TextureArrayDescriptorSet>(device, 3);
    fbSet = std::make_unique<FramebufferParamsDescriptorSet>(device);
    const auto structured = [&](RenderDescriptorSet* set, u32 index, RenderBuffer* b, u32 stride, size_t count) {
        const RenderBufferStructuredView view{stride, 0};
        set->setBuffer(index, b, u64(stride) * std::max<size_t>(count, 1), &view);
    };
    RenderDescriptorSet* fs = frameSet->descriptorSet.get();
    fs->setBuffer(frameSet->FrParamsIndex, frameBuffer, sizeof(FrameParams));
    structured(fs, frameSet->instanceRDPParamsIndex, paramsBuffer, sizeof(RDPParams), params.size());
    structured(fs, frameSet->RDPTilesIndex, tilesBuffer, sizeof(RDPTile), tiles.size());
    structured(fs, frameSet->GPUTilesIndex, gpuTilesBuffer, sizeof(GPUTile), gpuTiles.size());
    structured(fs, frameSet->instanceRenderIndicesIndex, indicesBuffer, sizeof(RenderIndices), indices.size());
    structured(fs, frameSet->DynamicRenderParamsIndex, descriptionsBuffer, sizeof(ShaderDescription),
               descriptions.size());
    // Cells select a slot by `textureIndex`. Index 1 reaches the decoded texture; index 2, which
    // the TMEM cells use, is a black pixel in this set and the raw bytes in the TMEM set.
    const RenderTexture* slots[3] = {dummy.get(), cellTexture.get(), dummy.get()};
    for (u32 i = 0; i < 3; i++) {
        textureSet->descriptorSet->setTexture(textureSet->texturesIndex + i, slots[i],
                                              RenderTextureLayout::SHADER_READ);
        tmemSet->descriptorSet->setTexture(tmemSet->texturesIndex + i, tmemTexture.get(),
                                           RenderTextureLayout::SHADER_READ);
    }
    fbSet->descriptorSet->setBuffer(fbSet->FbParamsIndex, fbBuffer, sizeof(FramebufferParams));
    fbSet->descriptorSet->setTexture(fbSet->gBackgroundDepthIndex, background.get(), RenderTextureLayout::DEPTH_READ);
    // With no pipelines chosen yet, a draw clears the targets and skips the cells.
    cellPipelines.assign(cells.size(), nullptr);
}

RasterMatrixScene::~RasterMatrixScene() {
    // Framebuffers before their textures.
    framebuffer.reset();
    backgroundFramebuffer.reset();
}

// Creates a host-writable buffer and fills it. The size is at least 16 bytes, so empty input still
// yields a buffer. If mapping fails, the buffer is returned unfilled and the failure is noted in
// `error`, so callers that need the contents should look there.
std::unique_ptr<RenderBuffer> RasterMatrixScene::uploadBuffer(const void* data, u64 bytes, u32 flags) {
    auto buffer = device->createBuffer({std::max<u64>(bytes, 16), RenderHeapType::UPLOAD, flags, false});
    void* mapped = buffer->map();
    if (mapped == nullptr) {
        if (error.empty()) error = "an upload buffer does not map";
        return buffer;
    }
    // Skipped for empty input, where `data` may be null, as it can be for an empty vector.
    if (bytes > 0) std::memcpy(mapped, data, bytes);
    buffer->unmap();
    return buffer;
}

std::unique_ptr<RenderTexture> RasterMatrixScene::texture(RenderTextureDimension dimension, u32 w, u32 h,
                                                          RenderFormat format, u32 flags, bool multisampled) {
    RenderTextureDesc desc;
    desc.dimension = dimension;
    desc.width = w;
    desc.height = h;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    // Left at the default for sampled and resolved images; images used as attachments need the
    // scene's count, since attachments of one framebuffer have to agree with its pipelines.
    if (multisampled) desc.multisampling = multisampling;
    return device->createTexture(desc);
}

// Copies texels through a staging buffer and leaves the image in the COPY_DEST layout; the caller
// must move it to a readable one before sampling. `texels` has to hold w * h tightly packed texels
// of `format`.
void RasterMatrixScene::uploadTexture(RenderTexture* image, u32 w, u32 h, RenderFormat format, const void* texels) {
    const u64 bytes = u64(w) * h * RenderFormatSize(format);
    auto staging = uploadBuffer(texels, bytes, 0);
    worker.commandList->begin();
    const RenderTextureBarrier toCopy{image, RenderTextureLayout::COPY_DEST};
    worker.commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    worker.commandList->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(image),
        RenderTextureCopyLocation::PlacedFootprint(staging.get(), format, w, h, 1, w));
    worker.commandList->end();
    worker.execute();
    // The staging buffer is freed on return, so the copy must have finished by then.
    worker.wait();
}

// Replaces the pipeline of each cell. A failed cell gets a null entry and the loop goes on, so the
// list keeps one entry per cell, draw() can still show the others, and the result reports whether
// there was a gap.
bool RasterMatrixScene::usePipelines(RasterRoute route) {
    // Destroys the earlier compiled shaders along with the pipelines `cellPipelines` borrows from
    // them, which is why that list is emptied too before anything new is added. No draw can still
    // be using them, because draw() waits.
    shaders.clear();
    cellPipelines.clear();
    const RasterModules modules = RasterModules::embedded();
    bool ok = true;
    for (const Cell& c : cells) {
        if (route == RasterRoute::Uber) {
            // Cells with the same three switches share an ubershader pipeline; their other state
            // is read from the records at draw time.
            const RasterPipelineSetup s = rasterPipelineSwitches(c.d, multisampling);
            cellPipelines.push_back(uber.getPipeline(s.depthTest, s.depthWrite, s.coverageAccumulate));
        } else {
            // Both remaining routes compile one shader per cell and differ in the specializer: the
            // null pointer is the DriverConstants route.
            shaders.push_back(std::make_unique<RasterShader>(
                device, c.d, uber.pipelineLayout.get(), RenderShaderFormat::SPIRV, multisampling,
                route == RasterRoute::Specialised ? &specializer : nullptr, modules));
            cellPipelines.push_back(shaders.back()->isValid() ? shaders.back()->pipeline.get() : nullptr);
        }
        if (cellPipelines.back() == nullptr) {
            if (error.empty()) error = "no pipeline for cell " + c.name;
            ok = false;
        }
    }
    return ok;
}

// The shaders kept from an earlier usePipelines() are destroyed here, so the pipelines passed in
// must not belong to them.
void RasterMatrixScene::setPipelines(std::vector<const RenderPipeline*> pipelines) {
    shaders.clear();
    cellPipelines = std::move(pipelines);
    // draw() indexes this list by cell, so a short list is filled up with nulls and a surplus is
    // dropped.
    cellPipelines.resize(cells.size(), nullptr);
}

void RasterMatrixScene::draw(u32 repeat) {
    worker.commandList->begin();
    RenderCommandList& cl = *worker.commandList;
    // Needed on each draw, because readColor() leaves the colour target in a copy or resolve
    // layout.
    const RenderTextureBarrier toWrite[] = {{target.get(), RenderTextureLayout::COLOR_WRITE},
                                            {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
    cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
    cl.setFramebuffer(framebuffer.get());
    cl.clearColor(0, {kClear.r, kClear.g, kClear.b, kClear.a});
    cl.clearDepth(true, false, 1.0f, 0);
    const RenderViewport viewport{0, 0, float(kW), float(kH), 0, 1};
    const RenderRect scissor{0, 0, s32(kW), s32(kH)};
    cl.setViewports(&viewport);
    cl.setScissors(&scissor);
    cl.setGraphicsPipelineLayout(uber.pipelineLayout.get());
    // The set numbers 0 to 3 have to match the pipeline layout taken from `uber`.
    cl.setGraphicsDescriptorSet(frameSet->descriptorSet.get(), 0);
    cl.setGraphicsDescriptorSet(textureSet->descriptorSet.get(), 1);
    cl.setGraphicsDescriptorSet(tmemSet->descriptorSet.get(), 2);
    cl.setGraphicsDescriptorSet(fbSet->descriptorSet.get(), 3);
    const RenderVertexBufferView views[] = {
        {{positions, 0}, positionBytes}, {{uvs, 0}, uvBytes}, {{colors, 0}, colorBytes}};
    // The strides follow the vertex data built in the constructor: four floats of position, two of
    // texture coordinate, four of colour.
    const RenderInputSlot slots[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA}};
    cl.setVertexBuffers(0, views, 3, slots);
    // A repeat of 0 still draws once. Colour is cleared just before the first pass, so cells that
    // blend with memory build on their own earlier result from the second pass on.
    for (u32 pass = 0; pass < std::max(repeat, 1u); pass++) {
        // Over again: the depth-tested cells must not see the last pass's depth.
        if (pass > 0) cl.clearDepth(true, false, 1.0f, 0);
        for (u32 i = 0; i < cells.size(); i++) {
            if (cellPipelines[i] == nullptr) continue;
            RasterParams push;
            // The index leads the shaders to this cell's records; the vertices carry no cell
            // number.
            push.renderIndex = i;
            push.screenScale[0] = push.screenScale[1] = 1.0f;
            cl.setPipeline(cellPipelines[i]);
            cl.setGraphicsPushConstants(0, &push);
            // Six vertices are stored even for `triangleOnly` cells, so the first vertex is 6 * i
            // for any cell.
            cl.drawInstanced(cells[i].triangleOnly ? 3 : 6, 1, 6 * i, 0);
        }
    }
    worker.commandList->end();
    worker.execute();
    worker.wait();
}

// Needs an earlier draw() to have something to read. Returns 320 * 240 * 4 = 307200 bytes, top row
// first; if the buffer does not map, the bytes are zeros and `error` is set.
std::vector<u8> RasterMatrixScene::readColor() {
    const u64 bytes = u64(kW) * kH * 4;
    auto readback = device->createBuffer({bytes, RenderHeapType::READBACK, 0, false});
    worker.commandList->begin();
    RenderCommandList& cl = *worker.commandList;
    RenderTexture* source = target.get();
    // A multisampled image cannot be copied to a buffer directly, so its samples are first
    // averaged into the single-sample image, which then becomes the copy source.
    if (resolved) {
        const RenderTextureBarrier toResolve[] = {{target.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.get(), RenderTextureLayout::RESOLVE_DEST}};
        cl.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        cl.resolveTexture(resolved.get(), target.get());
        source = resolved.get();
    }
    const RenderTextureBarrier toCopy{source, RenderTextureLayout::COPY_SOURCE};
    cl.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    cl.copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, kW, kH, 1, kW),
        RenderTextureCopyLocation::Subresource(source));
    // Makes the copied bytes visible to the host before the buffer is mapped.
    RenderBufferBarrier toHost{readback.get(), RenderBufferAccess::READ};
    cl.barriers(RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
    worker.commandList->end();
    worker.execute();
    worker.wait();
    std::vector<u8> rgba(bytes);
    const void* mapped = readback->map();
    if (mapped == nullptr) {
        if (error.empty()) error = "the read-back buffer does not map";
        return rgba;
    }
    std::memcpy(rgba.data(), mapped, bytes);
    readback->unmap();
    return rgba;
}

} // namespace Prismo::test
