// The window icon's decoder: stb's PNG reader, compiled privately into this
// file so that it meets no other copy of stb in the program.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-declarations"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <SDL.h>

#include "program_callbacks.h"

namespace kvn::program {

// Decodes the PNG and hands it to SDL. True means a surface could be made from it;
// SDL_SetWindowIcon itself reports nothing.
bool set_window_icon(SDL_Window* window, std::span<const std::uint8_t> png) {
    // The limit of 1 MiB (1048576 bytes) also keeps the size well within the int that stb takes.
    if (png.empty() || png.size() > 1u << 20) return false;
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for RGBA whatever the PNG holds, which is what the 32 bits and the pitch of
    // width * 4 below rely on.
    stbi_uc* rgba = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (rgba == nullptr) return false;
    // The surface borrows these pixels without copying them, so they must be freed after it.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(rgba, width, height, 32, width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface != nullptr) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    stbi_image_free(rgba);
    return surface != nullptr;
}

} // namespace kvn::program
