#include <grael/render_types.h>

namespace grael {

namespace {
// The standard sample patterns, in eighths of a pixel from the pixel's corner.
constexpr RenderSampleLocation kTwoSamples[] = {{2, 2}, {6, 6}};
constexpr RenderSampleLocation kFourSamples[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
constexpr RenderSampleLocation kEightSamples[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};

// The record holds sixteenths of a pixel from the centre: e eighths from the corner are
// 2e sixteenths from the corner, 2e - 8 from the centre.
template <size_t N>
void copyLocations(RenderSampleLocation (&dst)[16], const RenderSampleLocation (&src)[N]) {
    for (size_t i = 0; i < N; i++) dst[i] = {int8_t(2 * src[i].x - 8), int8_t(2 * src[i].y - 8)};
}
} // namespace

RenderMultisampling::RenderMultisampling(uint32_t count, bool sampleLocationsSupported) {
    if (!sampleLocationsSupported) return; // one sample, standard locations
    sampleCount = count;
    sampleLocationsEnabled = count != 1;
    switch (count) {
    case 2: copyLocations(sampleLocations, kTwoSamples); break;
    case 4: copyLocations(sampleLocations, kFourSamples); break;
    case 8: copyLocations(sampleLocations, kEightSamples); break;
    default: break;
    }
}

} // namespace grael
