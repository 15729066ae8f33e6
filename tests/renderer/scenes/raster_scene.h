#pragma once
// The raster matrix scene on a device, with no test framework: the records,
// textures, descriptor sets and targets of its cells are made once, and each draw
// records the cells, executes and waits. The scene test compares its pictures; the
// frame-time benchmark draws it with the ubershader and with specialised shaders.
#include <grael/render_interface.h>

#include <memory>
#include <string>
#include <vector>

#include "gpu/render_worker.h"
#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "raster/raster_specializer.h"
#include "shaders/descriptor_sets.h"
#include "shaders/shader_library.h"
#include "scenes/raster_scene_cells.h"

namespace Prismo::test {

// Where a cell's pipeline comes from.
enum class RasterRoute {
    Uber,            // the ubershader pipeline of the cell's depth and coverage switches
    Specialised,     // a specialised, optimised module
    DriverConstants, // the library module with the state as the driver's spec constants, unoptimised
};

class RasterMatrixScene {
public:
    // Everything the cells read. `uber` gives the pipeline layout and the ubershader's
    // pipelines and must have been made with the same multisampling; the cells'
    // descriptions take its sample count, as the interpreter's do.
    RasterMatrixScene(grael::RenderDevice* device, const ShaderLibrary& library, const RasterShaderUber& uber,
                      std::vector<Cell> cells, std::vector<u8> tmem, const grael::RenderMultisampling& multisampling);
    ~RasterMatrixScene();
    RasterMatrixScene(const RasterMatrixScene&) = delete;
    RasterMatrixScene& operator=(const RasterMatrixScene&) = delete;

    // Makes the pipelines of a route (the specialised shaders are kept here). False,
    // with `error`, when a shader or pipeline failed; the cells that have one still draw.
    bool usePipelines(RasterRoute route);
    // One pipeline per cell, kept by the caller; a null one leaves its cell undrawn.
    void setPipelines(std::vector<const grael::RenderPipeline*> cellPipelines);

    // Clears the targets and draws every cell `repeat` times over, then waits.
    void draw(u32 repeat = 1);
    // The colour target as RGBA8 rows (resolved first when it has several samples).
    std::vector<u8> readColor();

    const std::vector<Cell>& sceneCells() const { return cells; }
    const std::vector<const grael::RenderPipeline*>& pipelines() const { return cellPipelines; }
    // The first failure, empty when there was none.
    std::string error;

private:
    std::unique_ptr<grael::RenderBuffer> uploadBuffer(const void* data, u64 bytes, u32 flags);
    std::unique_ptr<grael::RenderTexture> texture(grael::RenderTextureDimension dimension, u32 w, u32 h,
                                                  grael::RenderFormat format, u32 flags, bool multisampled);
    void uploadTexture(grael::RenderTexture* texture, u32 w, u32 h, grael::RenderFormat format, const void* texels);

    grael::RenderDevice* device;
    const ShaderLibrary& library;
    const RasterShaderUber& uber;
    std::vector<Cell> cells;
    const grael::RenderMultisampling multisampling;
    RenderWorker worker;

    std::vector<std::unique_ptr<grael::RenderBuffer>> buffers;
    grael::RenderBuffer *positions = nullptr, *uvs = nullptr, *colors = nullptr;
    u32 positionBytes = 0, uvBytes = 0, colorBytes = 0;
    std::unique_ptr<grael::RenderTexture> dummy, cellTexture, tmemTexture, background, target, depth, resolved;
    std::unique_ptr<grael::RenderFramebuffer> framebuffer, backgroundFramebuffer;
    std::unique_ptr<FramebufferRendererDescriptorSet> frameSet;
    std::unique_ptr<TextureArrayDescriptorSet> textureSet, tmemSet;
    std::unique_ptr<FramebufferParamsDescriptorSet> fbSet;

    const FoldingSpecializer specializer;
    std::vector<std::unique_ptr<RasterShader>> shaders;
    std::vector<const grael::RenderPipeline*> cellPipelines;
};

} // namespace Prismo::test
