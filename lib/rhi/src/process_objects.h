#pragma once

// The RHI's process-wide objects, with their lifetimes. Everything else belongs to
// a device and the objects it makes, which the renderer owns and destroys.
//
// - The Direct3D 12 libraries (d3d12/d3d12_entry_points_posix.cpp, library()):
//   opened by the first device and never unloaded, since the runtime's objects
//   outlive any owner we could give them; the map of them is under its mutex.
//   Any thread.
// - Whether a buffer map has failed yet (d3d12/d3d12_buffer.cpp,
//   g_mapFailureReported): the first failure of the process is reported, later
//   ones are silent; atomic, any thread.
//
// Per thread, not per process: the scratch arrays of creation and recording
// (backend_common.h, scratch()) and those of the descriptor set's type counts, the query
// pool's results and the acceleration-structure builds (vulkan_descriptor_set.cpp,
// vulkan_query_pool.cpp, vulkan_command_list.cpp), cleared before each use so that
// a recording thread allocates nothing once they have grown.
