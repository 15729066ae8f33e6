#pragma once

// The engine's drawing through the render hardware interface: its triangle
// lists with one fixed pipeline, the textures it asks for (glyph atlases,
// images loaded by name), per-frame upload buffers, and, where the device
// allows it, multisampling into an offscreen target that is resolved and
// blended over the caller's framebuffer.
//
// Threads: creation and destruction on the gfx thread; start, the engine's
// calls and end on the present thread under the UI mutex.

#include <grael/render_interface.h>

#include <Rml/RenderInterface.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnixui {

class RmlRenderInterface_Prismo_impl : public Rml::RenderInterfaceCompatibility {
public:
    // `max_samples`: the multisampling wanted (8 by default); the device's
    // support for that count on the colour format decides, else one sample.
    RmlRenderInterface_Prismo_impl(grael::RenderInterface* render_interface, grael::RenderDevice* device,
                                   std::uint32_t max_samples = 8);
    ~RmlRenderInterface_Prismo_impl() override;

    // The frame bracket. `format` is the colour format of the target the
    // caller has bound; pipelines are made for it on first use.
    void start(grael::RenderCommandList* commands, std::uint32_t width, std::uint32_t height,
               grael::RenderFormat format = grael::RenderFormat::B8G8R8A8_UNORM);
    void end(grael::RenderCommandList* commands, grael::RenderFramebuffer* target);

    void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                        Rml::TextureHandle texture, const Rml::Vector2f& translation) override;
    Rml::CompiledGeometryHandle CompileGeometry(Rml::Vertex*, int, int*, int, Rml::TextureHandle) override {
        return 0;
    }
    void RenderCompiledGeometry(Rml::CompiledGeometryHandle, const Rml::Vector2f&) override {}
    void ReleaseCompiledGeometry(Rml::CompiledGeometryHandle) override {}
    void EnableScissorRegion(bool enable) override { scissor_enabled = enable; }
    void SetScissorRegion(int x, int y, int width, int height) override { scissor = {x, y, width, height}; }
    bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dimensions, const Rml::String& source) override;
    bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source,
                         const Rml::Vector2i& dimensions) override;
    // Replaces a region of a texture made by GenerateTexture; false for another
    // texture, format or size, or a region outside it.
    bool UpdateTexture(Rml::TextureHandle handle, const Rml::byte* source, const Rml::Vector2i& source_dimensions,
                       const Rml::Vector2i& region_offset, const Rml::Vector2i& region_size) override;
    void ReleaseTexture(Rml::TextureHandle handle) override;
    void SetTransform(const Rml::Matrix4f* transform) override;

    std::uint32_t get_sample_count() const { return sample_count; }
    std::size_t get_texture_count() const { return textures.size(); }
    std::uint32_t get_vertex_capacity() const { return vertex_upload.capacity; }
    std::size_t get_retired_buffer_count() const { return retired_buffers.size(); }
    bool is_valid() const;

private:
    struct UploadBuffer {
        std::unique_ptr<grael::RenderBuffer> buffer;
        std::uint32_t capacity = 0;
        std::uint32_t used = 0;
        std::uint8_t* mapped = nullptr;
        std::uint32_t usage = 0;
    };
    struct TextureEntry {
        std::unique_ptr<grael::RenderTexture> texture;
        std::unique_ptr<grael::RenderDescriptorSet> set;
        bool readable = false;
        std::uint32_t width = 0, height = 0; // of GenerateTexture's textures, which take updates
    };
    struct Pipelines {
        std::unique_ptr<grael::RenderPipeline> single, msaa;
    };

    void make_upload(UploadBuffer& upload, std::uint32_t capacity);
    // Room for `bytes` more this frame: the offset to write at.
    std::uint32_t reserve(UploadBuffer& upload, std::uint32_t bytes);
    std::unique_ptr<grael::RenderDescriptorSet> make_texture_set(grael::RenderTexture* texture);
    Pipelines& pipelines_for(grael::RenderFormat format);
    std::unique_ptr<grael::RenderPipeline> make_pipeline(grael::RenderFormat format, std::uint32_t samples);
    void rebuild_msaa_targets(std::uint32_t width, std::uint32_t height, grael::RenderFormat format);
    // The batch of texture copies (see open_uploads in the source).
    grael::RenderCommandList& open_uploads();
    void flush_uploads();
    void add_to_batch(grael::RenderTexture* texture);
    void bind_frame_state(grael::RenderPipeline* pipeline);

    grael::RenderInterface* render_interface;
    grael::RenderDevice* device;
    std::array<int, 4> scissor{0, 0, 0, 0};
    std::uint32_t target_width = 0, target_height = 0;
    grael::RenderFormat target_format = grael::RenderFormat::UNKNOWN;
    std::uint32_t sample_count = 1;
    std::array<float, 16> projection{}, transform{}, mvp{};
    std::unordered_map<Rml::TextureHandle, TextureEntry> textures;
    Rml::TextureHandle next_texture_handle = 2;
    UploadBuffer vertex_upload, index_upload;
    std::unique_ptr<grael::RenderSampler> linear_sampler;
    std::unique_ptr<grael::RenderShader> vertex_shader, pixel_shader;
    std::unique_ptr<grael::RenderDescriptorSet> sampler_set;
    grael::RenderDescriptorSetDesc texture_set_desc;
    grael::RenderDescriptorRange texture_range;
    std::unique_ptr<grael::RenderPipelineLayout> pipeline_layout;
    std::unordered_map<std::uint32_t, Pipelines> pipelines;
    grael::RenderPipeline* current_pipeline = nullptr;
    std::unique_ptr<grael::RenderTexture> msaa_target, resolve_target;
    std::unique_ptr<grael::RenderFramebuffer> msaa_framebuffer;
    std::unique_ptr<grael::RenderDescriptorSet> resolve_set;
    std::unique_ptr<grael::RenderBuffer> fullscreen_triangle;
    std::uint32_t msaa_width = 0, msaa_height = 0;
    grael::RenderFormat msaa_format = grael::RenderFormat::UNKNOWN;
    std::unique_ptr<grael::RenderCommandQueue> copy_queue;
    std::unique_ptr<grael::RenderCommandList> upload_commands;
    std::unique_ptr<grael::RenderCommandFence> upload_fence;
    std::unique_ptr<grael::RenderBuffer> staging_buffer; // kept for the next batch's first copy
    std::uint64_t staging_capacity = 0;
    bool uploads_open = false;
    std::vector<std::pair<std::unique_ptr<grael::RenderBuffer>, std::uint64_t>> pending_staging; // (buffer, bytes)
    std::vector<TextureEntry> released_while_pending;
    std::vector<grael::RenderTexture*> batch_textures; // made readable at the end of the batch
    grael::RenderCommandList* current_commands = nullptr;
    bool scissor_enabled = false;
    std::vector<std::unique_ptr<grael::RenderBuffer>> retired_buffers;
};

// The owner the UI runtime keeps; empty before init.
class RmlRenderInterface_Prismo {
public:
    void init(grael::RenderInterface* render_interface, grael::RenderDevice* device, std::uint32_t max_samples = 8);
    Rml::RenderInterface* get_rml_interface();
    void start(grael::RenderCommandList* commands, std::uint32_t width, std::uint32_t height,
               grael::RenderFormat format = grael::RenderFormat::B8G8R8A8_UNORM);
    void end(grael::RenderCommandList* commands, grael::RenderFramebuffer* target);
    RmlRenderInterface_Prismo_impl* get_impl() const { return impl.get(); }

private:
    std::unique_ptr<RmlRenderInterface_Prismo_impl> impl;
};

} // namespace tarnixui
