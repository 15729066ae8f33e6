#pragma once

// The renderer's process-wide objects (the prismo targets), with their lifetimes.
// Everything else belongs to an Application and the objects it owns (workers,
// queues, caches, the device). File-scope variables are marked g_ and
// thread-local ones t_.
//
// Settings and seams, atomic, set by the settings and start-up code on the main or
// UI thread and read by the renderer's threads:
// - the screen filter and bloom (passes/vi_renderer.cpp, g_screenFilter and g_bloom);
// - the transform offset callback (frame/transform_interpolation.cpp,
//   g_offsetCallbackSlot);
// - the DXIL source of the shader library (shaders/shader_library.cpp, g_dxilSource);
// - the inspector's Direct3D 12 entry points (imgui_dx12/
//   imgui_dx12_platform.cpp, g_serializer and g_compiler, and g_d3d12Module, the one
//   "module" the back end asks for);
// - the inspector's settings file path (inspector_overlay/inspector.cpp, processIniPath()).
//
// Shared state:
// - the GPU description (app/application_setup.cpp, g_description under
//   g_descriptionMutex), written by set-up before the game's threads read it and
//   again by a second Application in the same process (tests); whether descriptor
//   indexing is on and whether the ubershaders failed (g_descriptorIndexing,
//   g_ubershadersFailed), atomic.
// - the texture pack paths in use (texture/texture_cache.cpp, g_activePaths under
//   g_activePathsMutex, g_activePathsPresent atomic), and the counters that name the
//   textures the upload thread creates (g_tmemTextureCounter, g_decodedTextureCounter),
//   atomic and numbered process-wide.
// - the built-in microcode database (interpreter/microcode_database.cpp,
//   MicrocodeDatabase::builtin()), made on first use; its sorting under g_sortMutex.
// - the inspector's default debug-draw context (inspector/debug_draw.cpp,
//   currentDebugDrawContext()).
//
// Reported once per process, each by its KVN_LOG_ERROR_ONCE site's atomic flag: a
// skipped upload (gpu/buffer_uploader.cpp), a failed specialisation
// (raster/raster_shader.cpp), the display-list walk's limits
// (interpreter/display_list_processor.cpp, interpreter/state.cpp) and a failed call
// of the inspector's Vulkan back end (inspector_overlay/inspector.cpp); and the two warnings
// of gpu/framebuffer_upload_helper.cpp (plain flags, on the thread that uploads).
//
// Per thread, scratch kept so that a thread allocates nothing once it has grown:
// the frame matchers' (frame/group_match.cpp, t_groupMatchScratch;
// frame/match_frames.cpp, t_frameMatchScratch), the transform
// offsets' (frame/transform_interpolation.cpp, t_offsetCache), the barrier lists
// (gpu/buffer_uploader.cpp, t_uploadBarriers; targets/render_target.cpp,
// t_barrierScratch), the shader builds'
// (raster/raster_shader.cpp) and the specialiser's (spirv/spirv_specializer.cpp,
// t_work); the hook frame a presenting thread is inside (app/present_thread.cpp,
// PresentThread::t_hookFrame); and the sleep statistics of each presenting thread
// (frame/present_timing.cpp, preciseSleepUntil()).
