#include <grael/render_types.h>

namespace grael {

namespace {
// Standard sample positions in sixteenths of a pixel, as the raster shaders expect them.
constexpr RenderSampleLocation kTwoSamples[] = {{2, 2}, {6, 6}};
constexpr RenderSampleLocation kFourSamples[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
constexpr RenderSampleLocation kEightSamples[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};

template <size_t N>
void copyLocations(RenderSampleLocation (&dst)[16], const RenderSampleLocation (&src)[N]) {
    for (size_t i = 0; i < N; i++) dst[i] = src[i];
}
}  // namespace

RenderMultisampling::RenderMultisampling(uint32_t count, bool sampleLocationsSupported) {
    if (!sampleLocationsSupported) return;  // one sample, standard locations
    sampleCount = count;
    sampleLocationsEnabled = count != 1;
    switch (count) {
        case 2: copyLocations(sampleLocations, kTwoSamples); break;
        case 4: copyLocations(sampleLocations, kFourSamples); break;
        case 8: copyLocations(sampleLocations, kEightSamples); break;
        default: break;
    }
}

}  // namespace grael
