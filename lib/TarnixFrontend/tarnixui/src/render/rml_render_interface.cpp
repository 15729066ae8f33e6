/*
 * Draws the UI engine's triangles into the renderer's command list. A frame is one start, some
 * RenderGeometry calls and one end: start maps the vertex and index buffers and chooses the
 * pipeline, RenderGeometry copies its data there and records a draw, and end submits pending
 * texture uploads, lays the multisampled picture over the real target and unmaps the buffers.
 * Uploads travel on a queue of their own, so they can finish while the frame is still being
 * recorded. current_commands is set only between start and end, and geometry outside a frame is
 * ignored.
 */
#include <tarnixui/named_images.h>
#include <tarnixui/rml_render_interface.h>

#include "prismo/shader_blobs.h"

#include <grael/render_builders.h>
#include <prismo/replacement/replacement_image.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tarnixui {

namespace {

using namespace grael;

// Starting capacities in bytes; reserve replaces a buffer that turns out too small.
constexpr std::uint32_t vertex_upload_start = 10240;
constexpr std::uint32_t index_upload_start = 4096;
constexpr std::uint32_t push_constant_bytes = 72;
// Both binding numbers have to match the ones the UI shaders declare.
constexpr std::uint32_t texture_binding = 2;
constexpr std::uint32_t sampler_binding = 1;

constexpr std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The vertex shader reads this block as it lies in memory: 16 floats and 2 floats are 72 bytes,
// the size the pipeline layout declares.
struct PushConstants {
    float mvp[16];
    float translation[2];
};
static_assert(sizeof(PushConstants) == push_constant_bytes);

// (position; colour; texture coordinate) of one triangle over the whole target.
struct FullscreenVertex {
    float x, y;
    std::uint8_t rgba[4];
    float u, v;
};
// The 20 bytes, position at 0, colour at 8 and texture coordinate at 12, match the offsets in
// make_pipeline, so the triangle can use the same pipeline as the UI's own vertices.
static_assert(sizeof(FullscreenVertex) == 20);
// The corners (-1, 1), (-1, -3) and (3, 1) make a triangle larger than the target, whose visible
// part is the whole square from -1 to 1. Texture coordinates reach 2 at the far corners, so they
// are exactly 1 at the visible edge.
constexpr FullscreenVertex fullscreen_vertices[3] = {
    {-1, 1, {255, 255, 255, 255}, 0, 0}, {-1, -3, {255, 255, 255, 255}, 0, 2}, {3, 1, {255, 255, 255, 255}, 2, 0}};

// Element 4 * i + j is row i, column j. Points are row vectors here, so multiply(transform,
// projection) applies the transform first and the projection second.
std::array<float, 16> multiply(const std::array<float, 16>& a, const std::array<float, 16>& b) {
    std::array<float, 16> out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
            out[4 * i + j] = sum;
        }
    return out;
}

// Returns null when the name is unknown or the blob has no code for the device's shader format.
// The constructor goes on regardless, and is_valid reports the missing shader.
std::unique_ptr<RenderShader> make_shader(RenderInterface* ri, RenderDevice* device, const char* name) {
    const Prismo::ShaderBlob* blob = Prismo::findShaderBlob(name);
    RenderShaderFormat format = ri->getCapabilities().shaderFormat;
    if (!blob) return nullptr;
    if (format == RenderShaderFormat::SPIRV && blob->spirv)
        return device->createShader(blob->spirv, blob->spirvSize, blob->entryPoint, format);
    if (format == RenderShaderFormat::DXIL && blob->dxil)
        return device->createShader(blob->dxil, blob->dxilSize, blob->entryPoint, format);
    return nullptr;
}

std::unique_ptr<RenderTexture> make_texture_2d(RenderDevice* device, std::uint32_t w, std::uint32_t h,
                                               RenderFormat format, std::uint32_t flags, std::uint32_t samples) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = w;
    desc.height = h;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling.sampleCount = samples;
    desc.format = format;
    desc.flags = flags;
    return device->createTexture(desc);
}

} // namespace

RmlRenderInterface_Prismo_impl::RmlRenderInterface_Prismo_impl(RenderInterface* ri, RenderDevice* dev,
                                                               std::uint32_t max_samples)
    : render_interface(ri), device(dev), transform(identity), mvp(identity) {
    projection = identity;
    // The mask's bit value is the sample count, so asking for 8 tests bit 8. If the device lacks
    // it, sample_count keeps its default; no smaller count is tried.
    if (max_samples > 1 && (device->getSampleCountsSupported(RenderFormat::B8G8R8A8_UNORM) & max_samples))
        sample_count = max_samples;
    // The usage has to be set before make_upload, which creates the buffer with it. It stays in
    // the struct for the larger buffers reserve makes later.
    vertex_upload.usage = RenderBufferFlag::VERTEX;
    make_upload(vertex_upload, vertex_upload_start);
    index_upload.usage = RenderBufferFlag::INDEX;
    make_upload(index_upload, index_upload_start);

    RenderSamplerDesc s;
    s.minFilter = RenderFilter::LINEAR;
    s.magFilter = RenderFilter::LINEAR;
    s.mipmapMode = RenderMipmapMode::LINEAR;
    s.addressU = s.addressV = s.addressW = RenderTextureAddressMode::CLAMP;
    // The negative bias selects sharper mip levels for images drawn smaller than their size.
    s.mipLODBias = -0.5f;
    s.anisotropyEnabled = false;
    s.minLOD = 0;
    s.maxLOD = FLT_MAX;
    s.borderColor = RenderBorderColor::OPAQUE_BLACK;
    s.shaderVisibility = RenderShaderVisibility::PIXEL;
    linear_sampler = device->createSampler(s);

    vertex_shader = make_shader(render_interface, device, "rmlUiVS");
    pixel_shader = make_shader(render_interface, device, "rmlUiPS");

    DescriptorSetBuilder sampler_builder;
    sampler_builder.begin();
    // The builder is given the address of this pointer, so the local has to stay in scope until
    // the pipeline layout has been built from the same description.
    const RenderSampler* sampler = linear_sampler.get();
    sampler_builder.addImmutableSampler(sampler_binding, &sampler);
    sampler_builder.end();
    sampler_builder.create(device);
    sampler_set = std::move(sampler_builder.descriptorSet);

    // The range is a member because texture_set_desc points to it, and that description is used
    // again for every texture's descriptor set.
    texture_range = RenderDescriptorRange{RenderDescriptorRangeType::TEXTURE, 1, texture_binding, nullptr};
    texture_set_desc = RenderDescriptorSetDesc{};
    texture_set_desc.descriptorRanges = &texture_range;
    texture_set_desc.descriptorRangesCount = 1;

    PipelineLayoutBuilder layout;
    layout.begin(false, true);
    layout.addPushConstant({0, 0, 0, push_constant_bytes, RenderShaderStageFlag::VERTEX});
    // The order of these two calls fixes the set numbers: the sampler is set 0, bound once with
    // the pipeline, and the texture is set 1, bound for each draw.
    layout.add_descriptor_set(sampler_builder.descriptorSetDesc);
    layout.add_descriptor_set(texture_set_desc);
    layout.end();
    pipeline_layout = layout.create(device);

    // Only a multisampled picture needs the final full-target draw, so its vertices and descriptor
    // set are made only then.
    if (sample_count > 1) {
        fullscreen_triangle = device->createBuffer(
            {sizeof(fullscreen_vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, false});
        if (void* p = fullscreen_triangle->map()) {
            std::memcpy(p, fullscreen_vertices, sizeof(fullscreen_vertices));
            fullscreen_triangle->unmap();
        }
        resolve_set = device->createDescriptorSet(texture_set_desc);
    }
    // Uploads have their own queue, list and fence, so they can be executed while the frame's
    // command list is still open.
    copy_queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    upload_commands = copy_queue->createCommandList();
    upload_fence = device->createCommandFence();
}

RmlRenderInterface_Prismo_impl::~RmlRenderInterface_Prismo_impl() {
    // Nothing may still read the staging buffers or write the textures.
    flush_uploads();
}

// Covers what the constructor made; the pipelines themselves are created on first use of a format.
bool RmlRenderInterface_Prismo_impl::is_valid() const { return vertex_shader && pixel_shader && pipeline_layout; }

// Leaves the buffer unmapped. The caller maps it before writing: start for each frame, reserve for
// a replacement.
void RmlRenderInterface_Prismo_impl::make_upload(UploadBuffer& upload, std::uint32_t capacity) {
    upload.buffer = device->createBuffer({capacity, RenderHeapType::UPLOAD, upload.usage, false});
    upload.capacity = capacity;
    upload.used = 0;
    upload.mapped = nullptr;
}

// Returns the byte offset of the reserved space. With a capacity of 10240 and 10000 used, 400 more
// bytes do not fit: the total of 10400 gives a new buffer of 15600, and the offset is 0. The
// comparison uses 64 bits so that the sum cannot wrap. Since buffer and mapped may both change,
// callers have to read them after this call.
std::uint32_t RmlRenderInterface_Prismo_impl::reserve(UploadBuffer& upload, std::uint32_t bytes) {
    if (std::uint64_t(upload.used) + bytes > upload.capacity) {
        // The frame's earlier draws still read the old buffer: it goes at the next start.
        if (upload.mapped) upload.buffer->unmap();
        retired_buffers.push_back(std::move(upload.buffer));
        std::uint32_t n = upload.used + bytes;
        make_upload(upload, n + n / 2);
        upload.mapped = static_cast<std::uint8_t*>(upload.buffer->map());
    }
    std::uint32_t at = upload.used;
    upload.used += bytes;
    return at;
}

std::unique_ptr<RenderDescriptorSet> RmlRenderInterface_Prismo_impl::make_texture_set(RenderTexture* texture) {
    auto set = device->createDescriptorSet(texture_set_desc);
    set->setTexture(0, texture, RenderTextureLayout::SHADER_READ);
    return set;
}

std::unique_ptr<RenderPipeline> RmlRenderInterface_Prismo_impl::make_pipeline(RenderFormat format,
                                                                             std::uint32_t samples) {
    static const RenderInputSlot slot{0, sizeof(Rml::Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    static const RenderInputElement elements[3] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                                   {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, 8},
                                                   {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, 12}};
    RenderGraphicsPipelineDesc d;
    d.pipelineLayout = pipeline_layout.get();
    d.vertexShader = vertex_shader.get();
    d.pixelShader = pixel_shader.get();
    d.multisampling.sampleCount = samples;
    d.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    d.cullMode = RenderCullMode::NONE;
    d.renderTargetFormat[0] = format;
    d.renderTargetCount = 1;
    RenderBlendDesc& b = d.renderTargetBlend[0];
    // Colour is weighted by the source's alpha, but alpha itself is added with a weight of one, so
    // coverage builds up: 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
    b.blendEnabled = true;
    b.srcBlend = RenderBlend::SRC_ALPHA;
    b.dstBlend = RenderBlend::INV_SRC_ALPHA;
    b.blendOp = RenderBlendOperation::ADD;
    b.srcBlendAlpha = RenderBlend::ONE;
    b.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    b.blendOpAlpha = RenderBlendOperation::ADD;
    b.renderTargetWriteMask = RenderColorWriteEnable::ALL;
    d.inputSlots = &slot;
    d.inputSlotsCount = 1;
    d.inputElements = elements;
    d.inputElementsCount = 3;
    return device->createGraphicsPipeline(d);
}

// Pipelines are made the first time a format appears and then kept. The single-sample one is
// needed even with multisampling, because end draws the resolved picture with it.
RmlRenderInterface_Prismo_impl::Pipelines& RmlRenderInterface_Prismo_impl::pipelines_for(RenderFormat format) {
    Pipelines& p = pipelines[std::uint32_t(format)];
    if (!p.single) p.single = make_pipeline(format, 1);
    if (sample_count > 1 && !p.msaa) p.msaa = make_pipeline(format, sample_count);
    return p;
}

void RmlRenderInterface_Prismo_impl::rebuild_msaa_targets(std::uint32_t width, std::uint32_t height,
                                                          RenderFormat format) {
    // Called every frame, so the targets are kept while size and format stay the same.
    if (width == msaa_width && height == msaa_height && format == msaa_format && msaa_framebuffer) return;
    // The framebuffer goes first because it refers to the texture replaced below.
    msaa_framebuffer.reset();
    resolve_target = make_texture_2d(device, width, height, format, RenderTextureFlag::RENDER_TARGET, 1);
    msaa_target = make_texture_2d(device, width, height, format, RenderTextureFlag::RENDER_TARGET, sample_count);
    const RenderTexture* colors[] = {msaa_target.get()};
    RenderFramebufferDesc fb;
    fb.colorAttachments = colors;
    fb.colorAttachmentsCount = 1;
    msaa_framebuffer = device->createFramebuffer(fb);
    // The descriptor set still points to the previous resolve texture and has to follow the new
    // one, or end would sample a destroyed texture.
    resolve_set->setTexture(0, resolve_target.get(), RenderTextureLayout::SHADER_READ);
    msaa_width = width;
    msaa_height = height;
    msaa_format = format;
}

// Binds what is the same for every draw. RenderGeometry and end add set 1, the texture,
// themselves.
void RmlRenderInterface_Prismo_impl::bind_frame_state(RenderPipeline* pipeline) {
    current_commands->setPipeline(pipeline);
    current_commands->setGraphicsPipelineLayout(pipeline_layout.get());
    current_commands->setGraphicsDescriptorSet(sampler_set.get(), 0);
}

void RmlRenderInterface_Prismo_impl::start(RenderCommandList* commands, std::uint32_t width, std::uint32_t height,
                                           RenderFormat format) {
    current_commands = commands;
    target_width = width;
    target_height = height;
    target_format = format;
    Pipelines& p = pipelines_for(format);
    if (sample_count > 1) rebuild_msaa_targets(width, height, format);
    current_pipeline = sample_count > 1 ? p.msaa.get() : p.single.get();
    float w = float(width), h = float(height);
    // Maps pixels with y downwards to clip space with y upwards. In a 1280 by 720 target, (0, 0)
    // becomes (-1, 1) and (640, 360) becomes (0, 0), as 640 * 2 / 1280 - 1 = 0. The offsets sit in
    // the last row, as row vectors need.
    projection = {2 / w, 0, 0, 0, 0, -2 / h, 0, 0, 0, 0, 0.0001f, 0, -1, 1, -0.0f, 1};
    // SetTransform combined its matrix with the previous projection, so the product is made anew
    // for this frame's size.
    mvp = multiply(transform, projection);
    retired_buffers.clear();
    vertex_upload.mapped = static_cast<std::uint8_t*>(vertex_upload.buffer->map());
    index_upload.mapped = static_cast<std::uint8_t*>(index_upload.buffer->map());
    // Writing begins again at offset 0, over the data of the previous frame, whose draws have to
    // be finished by now.
    vertex_upload.used = 0;
    index_upload.used = 0;
    if (sample_count > 1) {
        // The UI is drawn into its own target, cleared to transparent so that only UI pixels reach
        // the real one. With a single sample no framebuffer is set here, and the draws go to the
        // one already bound on the command list.
        RenderTextureBarrier to_write{msaa_target.get(), RenderTextureLayout::COLOR_WRITE};
        commands->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_write, 1);
        commands->setFramebuffer(msaa_framebuffer.get());
        commands->clearColor(0, {0, 0, 0, 0});
    }
    bind_frame_state(current_pipeline);
}

void RmlRenderInterface_Prismo_impl::RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices,
                                                    int num_indices, Rml::TextureHandle handle,
                                                    const Rml::Vector2f& translation) {
    if (!current_commands || num_vertices <= 0 || num_indices <= 0) return;
    // Handles 0 and 1 are reserved and get a one-pixel texture on first use. 0 is opaque white, so
    // geometry without a texture keeps its vertex colours; 1 is fully transparent.
    if (handle <= 1 && !textures.count(handle)) {
        const std::uint32_t pixel = handle == 0 ? 0xFFFFFFFFu : 0u;
        Rml::TextureHandle made = 0;
        // The reserved handles take their entries directly, outside the counter.
        Rml::TextureHandle saved_next = next_texture_handle;
        next_texture_handle = handle;
        GenerateTexture(made, reinterpret_cast<const Rml::byte*>(&pixel), Rml::Vector2i(1, 1));
        next_texture_handle = saved_next;
    }
    auto found = textures.find(handle);
    // Also reached when making a reserved texture failed; the geometry is then skipped.
    if (found == textures.end()) return;
    auto vbytes = std::uint32_t(num_vertices) * std::uint32_t(sizeof(Rml::Vertex));
    auto ibytes = std::uint32_t(num_indices) * 4u;
    // Both reservations come before the copies and before the buffer views are built, because
    // reserve may swap the buffer and its mapping.
    std::uint32_t voff = reserve(vertex_upload, vbytes);
    std::uint32_t ioff = reserve(index_upload, ibytes);
    std::memcpy(vertex_upload.mapped + voff, vertices, vbytes);
    std::memcpy(index_upload.mapped + ioff, indices, ibytes);

    RenderCommandList& cl = *current_commands;
    const RenderViewport viewport{0, 0, float(target_width), float(target_height), 0, 1};
    cl.setViewports(&viewport, 1);
    RenderRect rect{0, 0, int32_t(target_width), int32_t(target_height)};
    // The scissor is stored as position and size, while the rectangle wants edges: 10, 20, 100, 50
    // becomes 10, 20, 110, 70.
    if (scissor_enabled) rect = {scissor[0], scissor[1], scissor[0] + scissor[2], scissor[1] + scissor[3]};
    cl.setScissors(&rect, 1);
    RenderIndexBufferView iv{{index_upload.buffer.get(), ioff}, ibytes, RenderFormat::R32_UINT};
    cl.setIndexBuffer(&iv);
    static const RenderInputSlot slot{0, sizeof(Rml::Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    RenderVertexBufferView vv{{vertex_upload.buffer.get(), voff}, vbytes};
    cl.setVertexBuffers(0, &vv, 1, &slot);
    TextureEntry& entry = found->second;
    if (!entry.readable) {
        RenderTextureBarrier to_read{entry.texture.get(), RenderTextureLayout::SHADER_READ};
        cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        entry.readable = true;
    }
    cl.setGraphicsDescriptorSet(entry.set.get(), 1);
    PushConstants pc;
    std::memcpy(pc.mvp, mvp.data(), sizeof(pc.mvp));
    pc.translation[0] = translation.x;
    pc.translation[1] = translation.y;
    cl.setGraphicsPushConstants(0, &pc, 0, sizeof(pc));
    // The buffer views already start at this draw's offsets, so first index and base vertex are
    // both 0.
    cl.drawIndexedInstanced(std::uint32_t(num_indices), 1, 0, 0, 0);
}

// Texture uploads are batched: GenerateTexture, UpdateTexture and LoadTexture
// record their copies into `upload_commands`, and the batch is submitted and
// waited for once, at the end of the frame, before the frame's own commands (the
// draws with those textures) are executed. A first frame that makes glyph pages
// and adds glyphs to them node after node thus waits once, behind whatever the
// device is busy with, instead of once per change. Each texture of the batch is
// made readable by the batch itself, after its last copy: the frame's commands
// never change its layout, so the layouts the device tracks while recording
// match the order of execution (the batch, then the frame).
RenderCommandList& RmlRenderInterface_Prismo_impl::open_uploads() {
    if (!uploads_open) {
        upload_commands->begin();
        uploads_open = true;
    }
    return *upload_commands;
}

// A texture is listed once however many copies it receives, so the flush gives it a single change
// of layout. A linear search does, as a batch is short-lived.
void RmlRenderInterface_Prismo_impl::add_to_batch(RenderTexture* texture) {
    if (std::find(batch_textures.begin(), batch_textures.end(), texture) == batch_textures.end())
        batch_textures.push_back(texture);
}

void RmlRenderInterface_Prismo_impl::flush_uploads() {
    // With no open batch there is nothing to submit, so most frames pass here without waiting.
    if (!uploads_open) return;
    std::vector<RenderTextureBarrier> to_read;
    to_read.reserve(batch_textures.size());
    for (RenderTexture* texture : batch_textures) to_read.push_back({texture, RenderTextureLayout::SHADER_READ});
    if (!to_read.empty())
        upload_commands->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, to_read.data(),
                                  std::uint32_t(to_read.size()));
    batch_textures.clear();
    upload_commands->end();
    uploads_open = false;
    const RenderCommandList* lists[] = {upload_commands.get()};
    // The fence is signalled when the copies are done, and the wait blocks this thread until then.
    // Everything below relies on that.
    copy_queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, upload_fence.get());
    copy_queue->waitForCommandFence(upload_fence.get());
    // The largest staging buffer stays for the next batch.
    for (auto& [buffer, size] : pending_staging)
        if (buffer && size > staging_capacity) {
            // A buffer moved into staging_buffer frees the smaller one held before. With nothing
            // kept and sizes of 4096, 65536 and 1024 pending, the one of 65536 remains.
            staging_capacity = size;
            staging_buffer = std::move(buffer);
        }
    // The copies read these buffers and may write these textures, so they can be destroyed only
    // after the wait.
    pending_staging.clear();
    released_while_pending.clear();
}

bool RmlRenderInterface_Prismo_impl::GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source,
                                                     const Rml::Vector2i& dimensions) {
    // An empty image counts as success and gets handle 0, which draws as plain white.
    if (dimensions.x <= 0 || dimensions.y <= 0) {
        handle = 0;
        return true;
    }
    Rml::TextureHandle h = next_texture_handle++;
    auto w = std::uint32_t(dimensions.x), ht = std::uint32_t(dimensions.y);
    auto texture = make_texture_2d(device, w, ht, RenderFormat::R8G8B8A8_UNORM, 0, 1);
    if (!texture) return false;
    // Rows are padded to a multiple of 256 bytes, the pitch D3D12 requires for buffer-to-texture
    // copies. A width of 100 has 400 bytes a row and gets a pitch of 512.
    std::uint64_t pitch = (std::uint64_t(w) * 4 + 255) / 256 * 256;
    std::uint64_t size = pitch * ht;
    // Each copy of the batch reads its own staging buffer until the batch is done.
    std::unique_ptr<RenderBuffer> staging;
    std::uint64_t capacity = size;
    // The kept buffer is taken when it is large enough, together with its real capacity, so that
    // the flush can rank it correctly afterwards. The stored capacity drops to 0 because a second
    // texture in the same batch finds no kept buffer.
    if (staging_buffer && staging_capacity >= size) {
        staging = std::move(staging_buffer);
        capacity = std::exchange(staging_capacity, 0);
    } else {
        staging = device->createBuffer({size, RenderHeapType::UPLOAD, 0, false});
    }
    auto* mapped = static_cast<std::uint8_t*>(staging->map());
    if (!mapped) return false;
    // Without padding, as with widths that are multiples of 64, the image is copied in one piece.
    // Otherwise each row goes to its padded start.
    if (pitch == std::uint64_t(w) * 4)
        std::memcpy(mapped, source, size);
    else
        for (std::uint32_t y = 0; y < ht; ++y) std::memcpy(mapped + y * pitch, source + std::size_t(y) * w * 4, w * 4);
    staging->unmap();
    RenderCommandList& uploads = open_uploads();
    // The texture has to be in the copy layout before the copy. The flush moves it on to the
    // readable one.
    RenderTextureBarrier to_copy{texture.get(), RenderTextureLayout::COPY_DEST};
    uploads.barriers(RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    // The footprint gives the row length in pixels, so the pitch is divided by the 4 bytes of a
    // pixel: 512 becomes 128.
    uploads.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                              RenderTextureCopyLocation::PlacedFootprint(staging.get(), RenderFormat::R8G8B8A8_UNORM, w,
                                                                         ht, 1, std::uint32_t(pitch / 4)));
    pending_staging.emplace_back(std::move(staging), capacity);
    add_to_batch(texture.get());
    TextureEntry entry;
    entry.set = make_texture_set(texture.get());
    entry.texture = std::move(texture);
    entry.readable = true; // by the batch
    // The recorded size is what later lets UpdateTexture accept this texture and check regions
    // against it.
    entry.width = w;
    entry.height = ht;
    textures[h] = std::move(entry);
    handle = h;
    return true;
}

// source is the whole image, of which only the given region is copied. Every check comes before
// anything is recorded, so a refused call leaves the texture and the batch as they were.
bool RmlRenderInterface_Prismo_impl::UpdateTexture(Rml::TextureHandle handle, const Rml::byte* source,
                                                   const Rml::Vector2i& source_dimensions,
                                                   const Rml::Vector2i& region_offset,
                                                   const Rml::Vector2i& region_size) {
    auto found = textures.find(handle);
    if (found == textures.end() || handle <= 1 || !source) return false;
    const TextureEntry& entry = found->second;
    RenderTexture* texture = entry.texture.get();
    // Only GenerateTexture's textures (RGBA8, their size recorded) take updates.
    if (entry.width == 0 || source_dimensions.x != int(entry.width) || source_dimensions.y != int(entry.height) ||
        region_offset.x < 0 || region_offset.y < 0 || region_size.x < 0 || region_size.y < 0 ||
        region_offset.x + region_size.x > source_dimensions.x || region_offset.y + region_size.y > source_dimensions.y)
        return false;
    // An empty region is a success with nothing to copy; a staging buffer of size 0 is not
    // attempted.
    if (region_size.x == 0 || region_size.y == 0) return true;
    auto w = std::uint32_t(region_size.x), ht = std::uint32_t(region_size.y);
    std::uint64_t pitch = (std::uint64_t(w) * 4 + 255) / 256 * 256;
    std::unique_ptr<RenderBuffer> staging = device->createBuffer({pitch * ht, RenderHeapType::UPLOAD, 0, false});
    auto* mapped = staging ? static_cast<std::uint8_t*>(staging->map()) : nullptr;
    if (!mapped) return false;
    const std::size_t source_pitch = std::size_t(source_dimensions.x) * 4;
    // Rows are read at the pitch of the full image and written at the padded pitch of the region.
    // In an image 256 pixels wide with the region at (10, 20), the first row starts at byte 20 *
    // 1024 + 40 = 20520.
    for (std::uint32_t y = 0; y < ht; ++y)
        std::memcpy(mapped + y * pitch,
                    source + (std::size_t(region_offset.y) + y) * source_pitch + std::size_t(region_offset.x) * 4,
                    std::size_t(w) * 4);
    staging->unmap();
    RenderCommandList& uploads = open_uploads();
    // The texture may be readable from an earlier batch, so it is moved back to the copy layout.
    // Listing it in the batch makes it readable again at the flush.
    RenderTextureBarrier to_copy{texture, RenderTextureLayout::COPY_DEST};
    uploads.barriers(RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    uploads.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                              RenderTextureCopyLocation::PlacedFootprint(staging.get(), RenderFormat::R8G8B8A8_UNORM, w,
                                                                         ht, 1, std::uint32_t(pitch / 4)),
                              std::uint32_t(region_offset.x), std::uint32_t(region_offset.y));
    // The size of 0 keeps this buffer from being chosen for reuse; it is freed after the batch.
    pending_staging.emplace_back(std::move(staging), 0);
    add_to_batch(texture);
    return true;
}

bool RmlRenderInterface_Prismo_impl::LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions,
                                                 const Rml::String& source) {
    std::optional<std::vector<char>> bytes = take_named_image(source);
    if (!bytes) {
        // Unknown images draw as transparent.
        handle = 1;
        dimensions = Rml::Vector2i(1, 1);
        return true;
    }
    std::vector<std::uint8_t> file(bytes->begin(), bytes->end());
    std::unique_ptr<RenderBuffer> upload;
    // The decoder records its copies into the open batch and returns the staging buffer they read
    // through upload.
    std::unique_ptr<Prismo::Texture> decoded = Prismo::loadReplacementTexture(device, &open_uploads(), file, upload);
    // Stored before the result is checked, because copies may have been recorded even if no
    // texture comes back, and they need the buffer until the flush. A null buffer is skipped
    // there.
    pending_staging.emplace_back(std::move(upload), 0);
    if (!decoded || !decoded->texture) return false;
    Rml::TextureHandle h = next_texture_handle++;
    dimensions = Rml::Vector2i(int(decoded->width), int(decoded->height));
    add_to_batch(decoded->texture.get());
    // No width or height is recorded, which is how UpdateTexture knows to refuse a texture loaded
    // from a file.
    TextureEntry entry;
    entry.set = make_texture_set(decoded->texture.get());
    entry.texture = std::move(decoded->texture);
    entry.readable = true; // by the batch
    textures[h] = std::move(entry);
    handle = h;
    return true;
}

// The batch also lists its textures by bare pointer, so one destroyed early would leave the flush
// changing the layout of freed memory. The entry is therefore moved aside and freed after the
// wait. The reserved handles are not released.
void RmlRenderInterface_Prismo_impl::ReleaseTexture(Rml::TextureHandle handle) {
    if (handle <= 1) return;
    auto found = textures.find(handle);
    if (found == textures.end()) return;
    // Its copy may still be in the batch.
    if (uploads_open) released_while_pending.push_back(std::move(found->second));
    textures.erase(found);
}

// A null matrix means no transform. The product is made here, so it holds for all geometry until
// the next call or the next start.
void RmlRenderInterface_Prismo_impl::SetTransform(const Rml::Matrix4f* matrix) {
    if (matrix)
        std::memcpy(transform.data(), matrix->data(), sizeof(float) * 16);
    else
        transform = identity;
    mvp = multiply(transform, projection);
}

void RmlRenderInterface_Prismo_impl::end(RenderCommandList* commands, RenderFramebuffer* target) {
    // The frame's commands run after this returns: the textures they draw must be written first.
    flush_uploads();
    // Turns the multisampled picture into a single-sample texture, then draws that over the real
    // target. The steps depend on each other: both textures enter their resolve layouts, the
    // resolve runs, and only then does the result become readable for the draw.
    if (sample_count > 1 && msaa_target) {
        RenderTextureBarrier to_resolve[] = {{msaa_target.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                             {resolve_target.get(), RenderTextureLayout::RESOLVE_DEST}};
        commands->barriers(RenderBarrierStage::COPY, nullptr, 0, to_resolve, 2);
        commands->resolveTexture(resolve_target.get(), msaa_target.get());
        RenderTextureBarrier to_read{resolve_target.get(), RenderTextureLayout::SHADER_READ};
        commands->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        commands->setFramebuffer(target);
        current_commands = commands;
        // The real target is drawn with the one-sample pipeline. Binding it also sets the sampler
        // again, so only the texture set remains to be bound.
        bind_frame_state(pipelines_for(target_format).single.get());
        commands->setGraphicsDescriptorSet(resolve_set.get(), 1);
        const RenderViewport viewport{0, 0, float(target_width), float(target_height), 0, 1};
        commands->setViewports(&viewport, 1);
        // The scissor of the last geometry may still be active and would cut the picture, so it is
        // reset to the whole target.
        RenderRect rect{0, 0, int32_t(target_width), int32_t(target_height)};
        commands->setScissors(&rect, 1);
        static const RenderInputSlot slot{0, sizeof(FullscreenVertex), RenderInputSlotClassification::PER_VERTEX_DATA};
        RenderVertexBufferView vv{{fullscreen_triangle.get(), 0}, sizeof(fullscreen_vertices)};
        commands->setVertexBuffers(0, &vv, 1, &slot);
        // The corners are already in clip space, so the matrix is the identity and the translation
        // stays zero.
        PushConstants pc{};
        std::memcpy(pc.mvp, identity.data(), sizeof(pc.mvp));
        commands->setGraphicsPushConstants(0, &pc, 0, sizeof(pc));
        commands->drawInstanced(3, 1, 0, 0);
    }
    if (vertex_upload.mapped) vertex_upload.buffer->unmap();
    if (index_upload.mapped) index_upload.buffer->unmap();
    vertex_upload.mapped = index_upload.mapped = nullptr;
    // Marks the frame as closed; later geometry is dropped until the next start.
    current_commands = nullptr;
}

void RmlRenderInterface_Prismo::init(RenderInterface* ri, RenderDevice* device, std::uint32_t max_samples) {
    // The old implementation goes first: its destructor flushes open uploads and frees its GPU
    // objects before new ones are made.
    impl.reset();
    impl = std::make_unique<RmlRenderInterface_Prismo_impl>(ri, device, max_samples);
}

// Null until init has run. The pointer belongs to the implementation, so another init makes it
// invalid.
Rml::RenderInterface* RmlRenderInterface_Prismo::get_rml_interface() {
    return impl ? impl->GetAdaptedInterface() : nullptr;
}

void RmlRenderInterface_Prismo::start(RenderCommandList* commands, std::uint32_t width, std::uint32_t height,
                                      RenderFormat format) {
    if (impl) impl->start(commands, width, height, format);
}

void RmlRenderInterface_Prismo::end(RenderCommandList* commands, RenderFramebuffer* target) {
    if (impl) impl->end(commands, target);
}

} // namespace tarnixui
