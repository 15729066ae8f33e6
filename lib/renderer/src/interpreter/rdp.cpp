// RDP state setters, stacks and the framebuffer-pair checks.
#include "interpreter/rdp.h"

#include <algorithm>
#include <cstring>

#include "interpreter/gbi.h"
#include "interpreter/state.h"

namespace Prismo {

// Command lengths are in 8-byte words, 1 unless set otherwise below. The state pointer is kept,
// not owned.
RDP::RDP(State* s) : state(s) {
    for (u8& l : commandLengths) l = 1;
    // Triangle lengths follow the low three opcode bits: 4 words of edges, plus 2 for depth (bit
    // 0), 8 for texture (bit 1) and 8 for shade (bit 2). Opcode 0x0F has all three: 4 + 2 + 8 + 8
    // = 22.
    const u8 triangle[8] = {4, 6, 12, 14, 12, 14, 20, 22};
    for (u32 op = 0; op < 256; op++) {
        // Dropping the top two bits gives raw and display-list opcodes the same length: 0xE4 &
        // 0x3F is 0x24, a texture rectangle of 2 words.
        const u32 o = op & 0x3F;
        if (o >= 0x08 && o <= 0x0F) commandLengths[op] = triangle[o - 8];
        if (o == 0x24 || o == 0x25) commandLengths[op] = 2;
    }
    reset();
}

// Writes the fields directly and marks no draw attribute as changed. The images, tiles and tile
// hashes keep their values.
void RDP::reset() {
    // Sizes count the bottom entry, so they stay at 1 or more and the top is always at size - 1.
    combineStackSize = envColorStackSize = primColorStackSize = primDepthStackSize = blendColorStackSize =
        fogColorStackSize = fillColorStackSize = scissorStackSize = 1;
    combineStack[0][0] = combineStack[0][1] = 0;
    otherModeLow = otherModeHigh = 0;
    std::memset(envColorStack[0], 0, sizeof(envColorStack[0]));
    std::memset(primColorStack[0], 0, sizeof(primColorStack[0]));
    std::memset(primLODStack[0], 0, sizeof(primLODStack[0]));
    std::memset(primDepthStack[0], 0, sizeof(primDepthStack[0]));
    std::memset(blendColorStack[0], 0, sizeof(blendColorStack[0]));
    std::memset(fogColorStack[0], 0, sizeof(fogColorStack[0]));
    fillColorStack[0] = 0;
    // Coordinates are in quarter pixels, so 8192 stands for 2048 pixels.
    scissorStack[0] = FixedRect(0, 0, 8192, 8192);
    scissorModeStack[0] = 0;
    // An origin of 2048 or more means no origin: no share of the image width is added.
    scissorLeftOrigin[0] = scissorRightOrigin[0] = 2048;
    std::memset(convert, 0, sizeof(convert));
    std::memset(keyCenter, 0, sizeof(keyCenter));
    std::memset(keyScale, 0, sizeof(keyScale));
    carryBytes = carryMissing = 0;
    extendedFlags = 0;
    rectMode = 0;
    rectAlign = AlignmentRecord();
    scissorAlign = AlignmentRecord();
}

// Puts only the alignment, origin, flag and rectangle-mode fields back to their defaults; colours,
// combiner and stack sizes stay.
void RDP::resetExtendedState() {
    rectAlign = AlignmentRecord();
    scissorAlign = AlignmentRecord();
    scissorLeftOrigin[0] = scissorRightOrigin[0] = 2048;
    extendedFlags = 0;
    rectMode = 0;
}

// Only the pointer is kept, so the table must outlive its use here.
void RDP::setupCommandTable(const GBI* rawTable) { commandTable = rawTable; }

// With extended addresses on, a set top bit keeps 31 bits of address; otherwise 24 bits remain. So
// 0x81000000 becomes 0x01000000 in the first case and 0 in the second.
static u32 maskImageAddress(const State& s, u32 address) {
    return ((address & 0x80000000u) && s.extendedAddresses) ? (address & 0x7FFFFFFF) : (address & 0xFFFFFF);
}

// The address is masked before the comparison, so two spellings of one address do not count as a
// change.
void RDP::setColorImage(u8 fmt, u8 siz, u16 width, u32 address) {
    address = maskImageAddress(*state, address);
    if (fmt == colorImage.fmt && siz == colorImage.siz && width == colorImage.width && address == colorImage.address)
        return;
    colorImage.fmt = fmt;
    colorImage.siz = siz;
    colorImage.width = width;
    colorImage.address = address;
    // Only noted here; openChangedImages is what starts the new framebuffer pair and clears the
    // flag.
    colorImageChanged = 1;
}

void RDP::setDepthImage(u32 address) {
    address = maskImageAddress(*state, address);
    if (address == depthImageAddress) return;
    depthImageAddress = address;
    depthImageChanged = 1;
}

void RDP::setTextureImage(u8 fmt, u8 siz, u16 width, u32 address) {
    textureImage.address = maskImageAddress(*state, address);
    textureImage.fmt = fmt;
    textureImage.siz = siz;
    textureImage.width = width;
    state->setChanged(DrawAttribute::Texture);
}

void RDP::setTile(u8 tile, u8 fmt, u8 siz, u16 line, u16 tmemAddress, u8 palette, u8 cmt, u8 cms, u8 maskt, u8 masks,
                  u8 shiftt, u8 shifts) {
    // Only the low three bits select a tile, so an index above 7 wraps instead of leaving the
    // array.
    TileDescriptor& t = tiles[tile & 7];
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmemAddress;
    t.palette = palette;
    t.cmt = cmt;
    t.cms = cms;
    t.maskt = maskt;
    t.masks = masks;
    t.shiftt = shiftt;
    t.shifts = shifts;
    state->setChanged(DrawAttribute::Texture);
}

void RDP::setTileSize(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt) {
    TileDescriptor& t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    state->setChanged(DrawAttribute::Texture);
}

// An override of 0 is what clearTileRDRAMHash stores, so setting a hash of 0 equals clearing it.
void RDP::setTileRDRAMHash(u8 tile, u64 hash) {
    tileHashOverride[tile & 7] = hash;
    state->setChanged(DrawAttribute::Texture);
}
void RDP::clearTileRDRAMHash(u8 tile) {
    tileHashOverride[tile & 7] = 0;
    state->setChanged(DrawAttribute::Texture);
}

// Writing the same mode again marks nothing as changed.
void RDP::setOtherMode(u32 high, u32 low) {
    if (high == otherModeHigh && low == otherModeLow) return;
    otherModeHigh = high;
    otherModeLow = low;
    state->setChanged(DrawAttribute::OtherMode);
}

void RDP::setCombine(u32 c0, u32 c1) {
    // Setters edit the top entry in place; the entries below keep what a later pop brings back.
    u32* top = combineStack[combineStackSize - 1];
    if (top[0] == c0 && top[1] == c1) return;
    top[0] = c0;
    top[1] = c1;
    state->setChanged(DrawAttribute::Combine);
}

// Red is in the highest byte: 0xFF8000FF gives 1.0, about 0.502, 0.0 and 1.0.
void RDP::storeColor(float out[4], u32 rgba) {
    out[0] = ((rgba >> 24) & 0xFF) / 255.0f;
    out[1] = ((rgba >> 16) & 0xFF) / 255.0f;
    out[2] = ((rgba >> 8) & 0xFF) / 255.0f;
    out[3] = (rgba & 0xFF) / 255.0f;
}

void RDP::setEnvColor(u32 rgba) {
    storeColor(envColorStack[envColorStackSize - 1], rgba);
    state->setChanged(DrawAttribute::EnvColor);
}
void RDP::setPrimColor(u8 lodFraction, u8 minLevel, u32 rgba) {
    // The LOD values have no size of their own and follow the primitive colour stack. Dividing by
    // 256 keeps the fraction below 1: 128 gives 0.5 and 255 about 0.996.
    primLODStack[primColorStackSize - 1][0] = lodFraction / 256.0f;
    primLODStack[primColorStackSize - 1][1] = minLevel / 32.0f;
    storeColor(primColorStack[primColorStackSize - 1], rgba);
    state->setChanged(DrawAttribute::PrimColor);
}
void RDP::setBlendColor(u32 rgba) {
    storeColor(blendColorStack[blendColorStackSize - 1], rgba);
    state->setChanged(DrawAttribute::BlendColor);
}
void RDP::setFogColor(u32 rgba) {
    storeColor(fogColorStack[fogColorStackSize - 1], rgba);
    state->setChanged(DrawAttribute::FogColor);
}
void RDP::setFillColor(u32 color) {
    fillColorStack[fillColorStackSize - 1] = color;
    state->setChanged(DrawAttribute::FillColor);
}
void RDP::setPrimDepth(u16 z, u16 dz) {
    // Bit 15 of z is dropped, so 0x7FFF gives 1.0 and 0x8000 gives 0. The delta uses all 16 bits.
    primDepthStack[primDepthStackSize - 1][0] = static_cast<float>(z & 0x7FFF) * (1.0f / 32767.0f);
    primDepthStack[primDepthStackSize - 1][1] = static_cast<float>(dz) * (1.0f / 65535.0f);
    state->setChanged(DrawAttribute::PrimDepth);
}

void RDP::setScissor(u8 mode, s32 ulx, s32 uly, s32 lrx, s32 lry) {
    setScissorAligned(mode, ulx, uly, lrx, lry, scissorAlign);
}

// Moves each edge by its offset and the horizontal ones also by their origin, then clamps to the
// bounds of the record. The result is stored, so a later change of image width does not move it.
void RDP::setScissorAligned(u8 mode, s32 ulx, s32 uly, s32 lrx, s32 lry, const AlignmentRecord& r) {
    const u32 w = colorImage.width;
    // An origin of 1024 is the full image width in quarter pixels: 320 * 1024 >> 8 = 1280, which
    // is 320 pixels.
    const auto shift = [&](u16 o) { return o < 2048 ? static_cast<s32>((w * static_cast<u32>(o)) >> 8) : 0; };
    s32 left = ulx + r.offsets[0] + shift(r.leftOrigin);
    s32 top = uly + r.offsets[1];
    s32 right = lrx + r.offsets[2] + shift(r.rightOrigin);
    s32 bottom = lry + r.offsets[3];
    // Clamping comes after the shifts, so neither an offset nor an origin can carry an edge past
    // the bounds.
    const auto clampX = [&](s32 v) { return std::min(std::max(v, r.bounds[0]), r.bounds[2]); };
    const auto clampY = [&](s32 v) { return std::min(std::max(v, r.bounds[1]), r.bounds[3]); };
    left = clampX(left);
    right = clampX(right);
    top = clampY(top);
    bottom = clampY(bottom);
    const int d = scissorStackSize - 1;
    scissorStack[d] = FixedRect(left, top, right, bottom);
    scissorModeStack[d] = mode;
    // The origins are stored beside the rectangle so that popScissor restores them with it.
    scissorLeftOrigin[d] = r.leftOrigin;
    scissorRightOrigin[d] = r.rightOrigin;
    state->setChanged(DrawAttribute::Scissor);
}

void RDP::setConvert(s32 k0, s32 k1, s32 k2, s32 k3, s32 k4, s32 k5) {
    convert[0] = k0;
    convert[1] = k1;
    convert[2] = k2;
    convert[3] = k3;
    convert[4] = k4;
    convert[5] = k5;
    state->setChanged(DrawAttribute::Convert);
}

// Fills the red slot only; green and blue come from setKeyGB, so a full key takes both calls.
void RDP::setKeyR(u32 center, u32 scale) {
    keyCenter[0] = center / 255.0f;
    keyScale[0] = scale / 255.0f;
    state->setChanged(DrawAttribute::Key);
}
void RDP::setKeyGB(u32 centerG, u32 scaleG, u32 centerB, u32 scaleB) {
    keyCenter[1] = centerG / 255.0f;
    keyScale[1] = scaleG / 255.0f;
    keyCenter[2] = centerB / 255.0f;
    keyScale[2] = scaleB / 255.0f;
    state->setChanged(DrawAttribute::Key);
}

void RDP::setExtendedFlag0(bool v) {
    extendedFlags = (extendedFlags & ~1u) | (v ? 1u : 0u);
    state->setChanged(DrawAttribute::ExtendedRDPFlags);
}
// The two-bit value sits in bits 1 and 2, between flag 0 and flag 3: v = 3 sets 6. Higher bits of
// v are masked off so they cannot reach flag 3.
void RDP::setExtendedFlags12(u32 v) {
    extendedFlags = (extendedFlags & ~6u) | ((v & 3) << 1);
    state->setChanged(DrawAttribute::ExtendedRDPFlags);
}
void RDP::setExtendedFlag3(bool v) {
    extendedFlags = (extendedFlags & ~8u) | (v ? 8u : 0u);
    state->setChanged(DrawAttribute::ExtendedRDPFlags);
}

// Uses the same scale as the scissor: at width 320, an origin of 512 adds 640 quarter pixels, half
// the image.
s32 RDP::applyOrigin(s32 x, u16 origin) const {
    if (origin >= 2048) return x;
    return x + static_cast<s32>((static_cast<u32>(colorImage.width) * origin) >> 8);
}

// Starts a pair on the current images. It does not test the change flags itself, so every call
// closes the current pair and adds a new one.
void RDP::openChangedImages() {
    // Pending work is flushed first, while the pair it was drawn for is still the current one.
    state->flush();
    // If both images changed, the colour image is given as the reason.
    state->closeFramebufferPair(colorImageChanged ? FlushReason::ColorImageChanged : FlushReason::DepthImageChanged);
    state->workload().addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                         depthImageAddress);
    colorImageChanged = 0;
    depthImageChanged = 0;
    state->setChanged(DrawAttribute::FramebufferPair);
}

// Ends the current pair if the bytes from start up to, but not including, end touch what it has
// drawn. Whole rows are compared, so a range beside the drawn columns counts as well.
void RDP::checkImageOverlap(u32 start, u32 end) {
    Workload& w = state->workload();
    // Without a pair, or with nothing drawn to its colour image, there is nothing to overlap.
    if (w.fbPairCount == 0) return;
    FramebufferPair& p = w.currentFramebufferPair();
    if (p.drawColorArea.isEmpty()) return;
    // Negative rows are raised to 0 first, as the unsigned cast would turn them into huge values.
    const u32 t = static_cast<u32>(std::max(0, p.drawColorArea.top(false)));
    const u32 b = static_cast<u32>(std::max(0, p.drawColorArea.bottom(true)));
    // Size code 0 is 4 bits per pixel and each step doubles it. Width 320 at code 2 gives (320 <<
    // 2) / 2 = 640 bytes.
    const u32 rowBytes = (static_cast<u32>(p.colorWidth) << p.colorSiz) / 2;
    // Both ends are exclusive. With 640-byte rows 0 to 240 drawn at 0x100000, the drawn bytes end
    // at 0x125800, so a range starting there does not overlap.
    if (start < p.colorAddress + b * rowBytes && p.colorAddress + t * rowBytes < end) {
        // Raising the flag although the image is the same marks that a new pair is due, because
        // the current one is closed below.
        colorImageChanged = 1;
    } else if (p.depthWrite && !p.drawDepthArea.isEmpty()) {
        const u32 td = static_cast<u32>(std::max(0, p.drawDepthArea.top(false)));
        const u32 bd = static_cast<u32>(std::max(0, p.drawDepthArea.bottom(true)));
        // Depth takes 2 bytes per pixel whatever the colour size.
        const u32 depthRow = static_cast<u32>(p.colorWidth) * 2;
        if (start < p.depthAddress + bd * depthRow && td * depthRow + p.depthAddress < end)
            depthImageChanged = 1;
        else
            return;
    } else {
        return;
    }
    // As in openChangedImages, the flush precedes the close. No new pair is added here.
    state->flush();
    state->closeFramebufferPair(colorImageChanged ? FlushReason::SamplesColorImage : FlushReason::SamplesDepthImage);
}

// A push copies the top entry, so the current value stays the same and nothing is marked as
// changed; a pop uncovers an older value and marks it. A push on a full stack and a pop of the
// last entry are ignored. sizeof(stack[0]) fits both array entries and the plain fill colour.
#define PRISMO_STACK(name, stack, sizeVar, attribute)                                                                  \
    void RDP::push##name() {                                                                                           \
        if (sizeVar > StackLimit - 1) return;                                                                          \
        std::memcpy(&stack[sizeVar], &stack[sizeVar - 1], sizeof(stack[0]));                                           \
        sizeVar++;                                                                                                     \
    }                                                                                                                  \
    void RDP::pop##name() {                                                                                            \
        if (sizeVar < 2) return;                                                                                       \
        sizeVar--;                                                                                                     \
        state->setChanged(attribute);                                                                                  \
    }
PRISMO_STACK(Combine, combineStack, combineStackSize, DrawAttribute::Combine)
PRISMO_STACK(EnvColor, envColorStack, envColorStackSize, DrawAttribute::EnvColor)
PRISMO_STACK(BlendColor, blendColorStack, blendColorStackSize, DrawAttribute::BlendColor)
PRISMO_STACK(FogColor, fogColorStack, fogColorStackSize, DrawAttribute::FogColor)
PRISMO_STACK(FillColor, fillColorStack, fillColorStackSize, DrawAttribute::FillColor)
#undef PRISMO_STACK

void RDP::pushPrimColor() {
    // Written out by hand because colour and LOD values are two arrays under one size, and both
    // must be copied before it grows.
    if (primColorStackSize > StackLimit - 1) return;
    std::memcpy(primColorStack[primColorStackSize], primColorStack[primColorStackSize - 1], sizeof(primColorStack[0]));
    std::memcpy(primLODStack[primColorStackSize], primLODStack[primColorStackSize - 1], sizeof(primLODStack[0]));
    primColorStackSize++;
}
void RDP::popPrimColor() {
    if (primColorStackSize < 2) return;
    primColorStackSize--;
    state->setChanged(DrawAttribute::PrimColor);
}
// Rectangle, mode and both origins move together under one size; leaving one out would pair a
// scissor with stale values.
void RDP::pushScissor() {
    if (scissorStackSize > StackLimit - 1) return;
    const int d = scissorStackSize;
    scissorStack[d] = scissorStack[d - 1];
    scissorModeStack[d] = scissorModeStack[d - 1];
    scissorLeftOrigin[d] = scissorLeftOrigin[d - 1];
    scissorRightOrigin[d] = scissorRightOrigin[d - 1];
    scissorStackSize++;
}
void RDP::popScissor() {
    // The bottom entry is never removed, which keeps the index size - 1 valid for the setters.
    if (scissorStackSize < 2) return;
    scissorStackSize--;
    state->setChanged(DrawAttribute::Scissor);
}

} // namespace Prismo
