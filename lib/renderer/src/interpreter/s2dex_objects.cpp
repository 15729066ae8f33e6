// S2DEX object texture loads and backgrounds.
//
// ObjectBackground (40 bytes, console offsets): imageX u16 0, imageW u16 2,
// frameX s16 4, frameW u16 6, imageY u16 8, imageH u16 10, frameY s16 12,
// frameH u16 14, imagePtr u32 16, imageLoad u16 20, imageFmt u8 22,
// imageSiz u8 23, imagePal u16 24, imageFlip u16 26, scaleW u16 28,
// scaleH / tmemH u16 30, imageYorig s32 32. Units are quarter pixels unless
// noted (imageX/Y 10.5, scales 5.10).
#include <algorithm>
#include <cstring>

#include "command.h"
#include "interpreter/rdram.h"
#include "interpreter/state.h"

namespace Prismo {

using cmd::w0;
using cmd::w1;

namespace {

// Reads a record from RDRAM at the address in a command's second word and turns it into RDP
// texture loads and rectangles. objectTextureLoad loads one texture, unless a status word shows it
// is already in place. Both background handlers first try to draw the picture as one tile when the
// framebuffer fast path is on; failing that, they cut it into horizontal bands that share one
// stretch of texture memory, and load and draw these in turn. In the backgrounds tile 7 does the
// loading and tile 0 the drawing.
struct Background {
    u16 imageX, imageW;
    s16 frameX;
    u16 frameW, imageY, imageH;
    s16 frameY;
    u16 frameH;
    u32 imagePtr;
    u16 imageLoad;
    u8 imageFmt, imageSiz;
    u16 imagePal, imageFlip, scaleW, scaleH;
    s32 imageYorig;

    Background(const RdramView& ram, u32 address) {
        u8 b[40];
        ram.copyRaw(address, b, 40);
        imageX = hostHalf(b, 0);
        imageW = hostHalf(b, 2);
        frameX = static_cast<s16>(hostHalf(b, 4));
        frameW = hostHalf(b, 6);
        imageY = hostHalf(b, 8);
        imageH = hostHalf(b, 10);
        frameY = static_cast<s16>(hostHalf(b, 12));
        frameH = hostHalf(b, 14);
        imagePtr = hostWord(b, 16);
        imageLoad = hostHalf(b, 20);
        imageFmt = hostByte(b, 22);
        imageSiz = hostByte(b, 23);
        imagePal = hostHalf(b, 24);
        imageFlip = hostHalf(b, 26);
        scaleW = hostHalf(b, 28);
        scaleH = hostHalf(b, 30);
        imageYorig = static_cast<s32>(hostWord(b, 32));
    }
    // Zero image sizes or a pixel size above 32 bits cannot be drawn.
    bool drawable() const { return imageW != 0 && imageH != 0 && imageSiz <= 3; }
};

} // namespace

void objectTextureLoad(State& s, const u8*& c) {
    RSP& rsp = *s.rsp;
    RDP& rdp = *s.rdp;
    const u32 count = (cmd::bits(w0(c), 0, 8) + 1) & 0xFF;
    // The record may be shorter than the fields read below, so the rest must read as 0. The length
    // field holds bytes minus one: 23 copies 24 bytes, while 255 wraps to 0 and copies nothing.
    std::memset(rsp.objectBuffer, 0, sizeof(rsp.objectBuffer));
    s.rdram.copyRaw(rsp.fromSegmentedMasked(w1(c)) & 0xFFFFF8, rsp.objectBuffer, count);
    const u8* o = rsp.objectBuffer;
    const u32 type = hostWord(o, 0), image = hostWord(o, 4), flag = hostWord(o, 16), mask = hostWord(o, 20);
    const u16 tmem = hostHalf(o, 8), size = hostHalf(o, 10), line = hostHalf(o, 12), sid = hostHalf(o, 14);
    // Only four status words exist; other indices load every time.
    const u32 index = (sid >> 2) & 0x3F;
    if (index < 4) {
        u32& status = rsp.objectStatus[index];
        // The texture counts as loaded when the masked status bits equal flag. Otherwise just
        // those bits are replaced: status 0x05 with mask 0xF0 and flag 0x20 becomes 0x25, and the
        // same record then returns early next time.
        if ((status & mask) == flag) return;
        status = (flag & mask) | (status & ~mask);
    }
    rdp.setTextureImage(0, 2, static_cast<u16>(size + 1), rsp.fromSegmented(image));
    // Rebuilds tile fields from the packed type. With type 0x00FC1034 and size 63, the
    // sign-extended byte 0xFC masks size + 1 to 64, so e yields format 0, pixel size 2 and (64 <<
    // 7) >> 9 = 16 words per line.
    const u32 f =
        ((static_cast<u32>(static_cast<s32>(static_cast<s8>((type >> 16) & 0xFF))) & (size + 1u)) << 7) | tmem;
    const u32 e = ((type << 8) & 0xFF0000) | f;
    rdp.setTile(7, static_cast<u8>((e >> 21) & 7), static_cast<u8>((e >> 19) & 3), static_cast<u16>((e >> 9) & 0x1FF),
                static_cast<u16>(f & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
    const u16 lrs = static_cast<u16>(((size << 2) & 0xFFC) | (line >> 12));
    switch (type & 0x3F) {
    case 0x30: rdp.loadTLUT(7, 0, 0, lrs, 0); break;
    case 0x34: rdp.loadTile(7, 0, 0, lrs, line & 0xFFF); break;
    case 0x33: rdp.loadBlock(7, 0, 0, lrs, line & 0xFFF); break;
    default: break;
    }
}

void backgroundCopy(State& s, const u8*& c) {
    RSP& rsp = *s.rsp;
    RDP& rdp = *s.rdp;
    const Background b(s.rdram, rsp.fromSegmentedMasked(w1(c)));
    if (!b.drawable()) return;
    u8 cmdBuffer[32];
    std::memcpy(cmdBuffer, c, 8);
    rsp.setTextureImage(b.imageFmt, b.imageSiz, b.imageW >> 2, rsp.fromSegmented(b.imagePtr));
    const u16 line = static_cast<u16>(b.imageW >> (b.imageSiz + 2 - (b.imageSiz == 3 ? 1 : 0)));
    const u8 palette = static_cast<u8>(b.imagePal & 0xFF);
    rdp.setTile(7, b.imageFmt, b.imageSiz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, b.imageFmt, b.imageSiz, line, 0, palette, 0, 0, 0, 0, 0, 0);
    const u16 lrs = static_cast<u16>(b.imageW - 4), lrt = static_cast<u16>(b.imageH - 4);
    const s32 x0 = b.frameX, x1 = b.frameX + b.frameW - 4;
    if (s.enhancement().framebufferFastPath) {
        u64 hash = 0;
        const bool hit = rdp.hashTileRegion(7, 0, 0, lrs, lrt, b.imageSiz, b.imageFmt, b.imageLoad, b.imagePal, hash);
        const bool ok = !hit && rdp.checkTileCopy(7, 0, 0, lrs, lrt);
        // Setting bit 0 gives a key that is not null even when the hash is 0. If neither test
        // succeeds, the group stays open around the bands below.
        s.beginDrawCallGroup(reinterpret_cast<const void*>(static_cast<uintptr_t>(hash | 1)));
        if (hit || ok) {
            rdp.setTileRDRAMHash(0, hash);
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            rdp.texRect(x0, b.frameY, x1, b.frameY + b.frameH - 4, 0, 0, 0, 4096, 1024, false);
            rdp.clearTileRDRAMHash(0);
            s.endDrawCallGroup();
            return;
        }
    }
    const u16 band = static_cast<u16>(b.scaleH >> (b.imageFmt == 2 ? 1 : 0)); // tmemH in the copy form
    if (band == 0) {
        s.endDrawCallGroup();
        return;
    }
    const u32 bands = b.imageH / band;
    rdp.setTileSize(0, 0, 0, lrs, static_cast<u16>(band - 4));
    for (u32 i = 0; i < bands; i++) {
        if (!s.countCommand()) break;
        // y serves as source row and screen offset, since the copy is unscaled. Each band
        // overwrites the previous one in texture memory, so load and draw must alternate.
        const u32 y = static_cast<u32>(band) * i;
        rdp.loadTile(7, 0, static_cast<u16>(y), lrs, static_cast<u16>(y + band - 4));
        rdp.texRect(x0, b.frameY + static_cast<s32>(y), x1, b.frameY + static_cast<s32>(y) + band - 4, 0, 0, 0, 4096,
                    1024, false);
    }
    s.endDrawCallGroup();
}

// Draws a background with 5.10 scales, a starting offset and wrapping at the image edges. It clips
// the frame to the scissor, finds the source position of the first visible pixel, works out how
// many lines fit in texture memory, then walks down the screen band by band. Screen values are
// quarter pixels; source values are 10.5 until they become bytes and lines.
void backgroundScaled(State& s, const u8*& c) {
    RSP& rsp = *s.rsp;
    RDP& rdp = *s.rdp;
    const Background b(s.rdram, rsp.fromSegmentedMasked(w1(c)));
    if (!b.drawable()) return;
    const s64 sw = std::max<s64>(b.scaleW, 1), sh = std::max<s64>(b.scaleH, 1);
    const s64 imageW = b.imageW, imageH = b.imageH, frameW = b.frameW;
    // Width of the frame that the scaled image cannot cover. imageW 1280 at scale 2048 fills (640
    // - 1) & ~3 = 636, so a frame of 1280 leaves 644. A flipped image has that gap on its left.
    const s64 ox = std::max<s64>(0, frameW - ((((imageW << 10) / sw) - 1) & ~3));
    const s64 fh = std::min<s64>(b.frameH, (((imageH << 10) / sh) - 1) & ~3);
    const bool flip = (b.imageFlip & 1) != 0;
    const s64 x0 = static_cast<s16>(b.frameX + (flip ? ox : 0));
    const FixedRect& sc = rdp.scissor();
    const s64 cl = std::max<s64>(0, sc.ulx - x0);
    const s64 ct = std::max<s64>(0, sc.uly - b.frameY);
    const s64 cr = std::max<s64>(0, x0 + (frameW - ox) - sc.lrx);
    const s64 cb = std::max<s64>(0, b.frameY + fh - sc.lry);
    const s64 vw = static_cast<s16>(frameW - ox - cl - cr), vh = static_cast<s16>(fh - ct - cb);
    if (vw < 1 || vh < 1) return;
    const u32 filter = (rdp.otherModeHigh >> 12) & 3;
    const s64 extra = filter == 2 ? 1 : 1 - (s.enhancement().fixBilerpMismatch ? 1 : 0);
    const s64 bilerp = (rsp.objRenderMode & 0x08) ? extra : 0;

    // Quarter pixels times a 5.10 scale, shifted by 7, give 10.5: 4 * 1024 >> 7 = 32, one texel. A
    // flipped image is read from its far side, so the right clip counts here instead of the left.
    s64 sx = static_cast<u16>(b.imageX + (((flip ? cr : cl) * sw) >> 7));
    s64 sy = static_cast<u16>(b.imageY + ((ct * sh) >> 7));
    s64 yo = b.imageYorig;
    // Passing the right edge continues one line lower. yo moves along with sy in both loops, so
    // their difference, which decides the band position, is unchanged. drawable() has ruled out
    // zero sizes, without which the loops would not end.
    while (sx >= imageW * 8) {
        sx -= imageW * 8;
        sy += 32;
        yo += 32;
    }
    while (sy >= imageH * 8) {
        sy -= imageH * 8;
        yo -= imageH * 8;
    }
    const s64 left = x0 + cl, top = b.frameY + ct, right = left + vw;
    const s64 iw = ((vw * sw) & 0x7FFFFF) >> 7;
    const bool wrapX =
        imageW * 8 <=
        sx + ((static_cast<s64>((static_cast<u32>(vw * sw) << 9) & 0xFFFF0000u) + bilerp * 0x200000) >> 16);
    // The number of 10.5 units in one 64-bit word: 128 for 16-bit pixels, which is four texels.
    const s64 q = 512 >> b.imageSiz;
    s64 span, words;
    if (b.imageSiz == 3) {
        span = 0x2800;
        words = 0x1E0;
    } else {
        span = std::min<s64>(imageW * 8, bilerp * 32 + ((frameW * sw) >> 7));
        words = b.imageFmt == 2 ? 0x100 : 0x200;
    }
    // One word more than the span fills, as the span may start inside a word. A span of 10240 at
    // 16 bits takes 80 + 1 = 81 words, so 512 words hold 6 lines, or 5 when bilerp reserves one.
    const s64 lineWords = (span + q - 1) / q + 1;
    const s64 linesPerBand = static_cast<s16>(words / lineWords) - bilerp;
    // A band that holds no line cannot be loaded.
    if (linesPerBand < 1) return;
    // Screen rows per band with 10 fraction bits: 5 lines at scale 1024 give 5120.
    const s64 bandStep = (linesPerBand << 20) / sh;
    if (bandStep <= 0) return;
    const s64 d = (sy - yo) * 32;
    const s64 ys = ((d - (d < 0 ? sh - 1 : 0)) / sh) * 1024;
    // Finds the band, on a grid counted from yo, that holds the first visible row; the adjustments
    // for negative values make the divisions round down. With bandStep 5120 and ys 7168 (row 7), k
    // is 1, base 5120 and frac 2048, so at scale 1024 drawing starts two lines into that band and
    // lineOff is 2.
    const s64 k = (ys < 0 ? ys - bandStep + 1 : ys) / bandStep;
    const s64 base = k * bandStep;
    const s64 frac = ys - (base & ~0x3FF);
    const s64 lf = (frac >> 10) * sh;
    const s64 tFrac = (lf >> 5) & 0x1F;
    const s64 lineOff = static_cast<s16>(lf >> 10);
    const s64 imageLines = imageH >> 2;
    s64 firstLine = (yo >> 5) + k * linesPerBand + lineOff;
    if (firstLine < 0) firstLine += imageLines;
    if (firstLine >= imageLines) firstLine -= imageLines;
    const u32 imageAddr = rsp.fromSegmented(b.imagePtr);
    const u32 lineBytes = static_cast<u32>(((imageW * 8) / q) << 3);
    // sx splits into whole words, which move the load address, and a rest, sub, which becomes the
    // drawing offset. For 16-bit pixels sx 200 gives 8 bytes and sub 72.
    const u32 xBytes = static_cast<u32>((sx / q) << 3);
    const u32 lineStart = imageAddr + (xBytes & 0xFFFF);
    u32 lineAddr = static_cast<u32>(firstLine) * lineBytes + lineStart;
    const s64 sub = sx & (q - 1);
    const s16 s0 = static_cast<s16>(flip ? -(iw + sub) : sub);
    const u8 loadSiz = b.imageSiz == 3 ? 3 : 2;
    const u8 palette = static_cast<u8>(b.imagePal & 0xFF);
    rdp.setTile(7, 0, loadSiz, static_cast<u16>(lineWords), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, b.imageFmt, b.imageSiz, static_cast<u16>(lineWords), 0, palette, 1, 1, 15, 15, 0, 0);

    if (s.enhancement().framebufferFastPath) {
        const u16 lrs = static_cast<u16>(imageW + s0), lrt = static_cast<u16>(imageH + tFrac);
        rdp.setTextureImage(0, loadSiz, static_cast<u16>(lineBytes >> 1), lineAddr);
        rdp.setTileSize(0, static_cast<u16>(s0), static_cast<u16>(tFrac), lrs, lrt);
        u64 hash = 0;
        const bool hit = rdp.hashTileRegion(7, static_cast<u16>(s0), static_cast<u16>(tFrac), lrs, lrt, b.imageSiz,
                                            b.imageFmt, b.imageLoad, b.imagePal, hash);
        const bool ok = !hit && rdp.checkTileCopy(7, static_cast<u16>(s0), static_cast<u16>(tFrac), lrs, lrt);
        s.beginDrawCallGroup(reinterpret_cast<const void*>(static_cast<uintptr_t>(hash | 1)));
        if (hit || ok) {
            rdp.setTileRDRAMHash(0, hash);
            rdp.loadTile(7, static_cast<u16>(s0), static_cast<u16>(tFrac), lrs, lrt);
            rdp.texRect(left, top & ~3, right, (top & ~3) + vh, 0, s0, static_cast<s16>(tFrac), static_cast<s16>(sw),
                        static_cast<s16>(sh), false);
            rdp.clearTileRDRAMHash(0);
            s.endDrawCallGroup();
            return;
        }
    }

    rdp.setTileSize(0, 0, 0, 0, 0);
    s64 remaining = imageLines - firstLine;
    const auto lrtFor = [&](s64 n) { return static_cast<u16>(loadSiz == 3 ? 0 : 4 * n - 1); };
    const auto load = [&](u32 address, u16 lrs, u16 lrt) {
        rdp.setTextureImage(0, loadSiz, static_cast<u16>(lineBytes >> 1), address);
        rdp.loadTile(7, 0, 0, lrs, lrt);
    };
    const u16 fullLrs = static_cast<u16>(lineWords * 16 - 16);
    // Loads one band of n lines from lineAddr, wrapping at the image's bottom and right edge.
    const auto loadBand = [&](s64 n) {
        const s64 need = n + bilerp, rem = remaining;
        // Lines that a plain load can take. When a row crosses the right edge, the load reads on
        // into the line that follows in memory, which is the right continuation. The last image
        // line has none, so it is held back and assembled separately.
        const s64 kk0 = static_cast<s16>(rem - (wrapX ? 1 : 0));
        if (kk0 >= need) {
            load(lineAddr, fullLrs, lrtFor(need));
            lineAddr += static_cast<u32>(n) * lineBytes;
            remaining -= n;
            return;
        }
        s64 wrapped = need - rem;
        if (wrapped > 0) {
            u32 a = imageAddr + xBytes;
            s64 tl = rem;
            // Texture memory stores odd rows with swapped halves, so a load must begin on an even
            // row. For rem 3 it starts at row 2 with the line before the image top, and the loads
            // that follow write row 2 again with the proper line.
            if (rem & 1) {
                a = ((a - lineBytes) & 0xFFFFFF) | (imageAddr & 0xFF000000);
                wrapped += 1;
                tl = rem - 1;
            }
            rdp.setTile(7, 0, loadSiz, static_cast<u16>(lineWords), static_cast<u16>(tl * lineWords), 0, 0, 0, 0, 0, 0,
                        0);
            load(a, fullLrs, lrtFor(wrapped));
        }
        if (wrapX) {
            // Builds the last image line from two loads: w words up to its right edge, and the
            // remainder from the start of the image. An odd row again takes the row above along,
            // which the load after this block overwrites.
            const s64 w = static_cast<s64>((lineBytes - xBytes) >> 3);
            u32 p = static_cast<u32>(kk0) * lineBytes + lineAddr;
            s64 kk = kk0;
            u32 a = imageAddr;
            if ((rem - 1) & 1) {
                p -= lineBytes;
                a = ((imageAddr - lineBytes) & 0xFFFFFF) | (imageAddr & 0xFF000000);
                kk = kk0 - 1;
            }
            const u16 lrt = static_cast<u16>(loadSiz == 3 ? 0 : 4 * (kk0 & 1) + 3);
            rdp.setTile(7, 0, loadSiz, static_cast<u16>(lineWords), static_cast<u16>(lineWords * kk + w), 0, 0, 0, 0, 0,
                        0, 0);
            load(a, static_cast<u16>((lineWords - w) * 16 - 16), lrt);
            rdp.setTile(7, 0, loadSiz, static_cast<u16>(lineWords), static_cast<u16>(lineWords * kk), 0, 0, 0, 0, 0, 0,
                        0);
            load(p, static_cast<u16>(w * 16 - 16), lrt);
        }
        rdp.setTile(7, 0, loadSiz, static_cast<u16>(lineWords), 0, 0, 0, 0, 0, 0, 0, 0);
        if (kk0 >= 1) load(lineAddr, fullLrs, lrtFor(kk0));
        // Advances by n, not need: the additional filter line is loaded again as the first line of
        // the next band.
        remaining -= n;
        if (remaining <= 0) {
            remaining = imageLines - (n - rem);
            lineAddr = imageAddr + xBytes + lineBytes * static_cast<u32>(n - rem);
        } else {
            lineAddr += static_cast<u32>(n) * lineBytes;
        }
    };

    if (vh > 3) {
        s64 row = top >> 2, rows = vh >> 2;
        // Rows left in the first band. With the numbers used for k above, 0 + 5120 - 2048 = 3072,
        // or 3 rows.
        s64 acc = (base & 0x3FF) + bandStep - frac;
        const s64 firstLines = linesPerBand - lineOff;
        // First band.
        s64 bandRows = acc >> 10;
        if (bandRows < 1) {
            remaining -= firstLines;
            if (remaining <= 0) {
                lineAddr = lineStart - static_cast<u32>(remaining) * lineBytes;
                remaining += imageLines;
            } else {
                lineAddr += static_cast<u32>(firstLines) * lineBytes;
            }
        } else {
            const s64 leftRows = rows - bandRows;
            s64 lines = firstLines;
            if (leftRows < 0) {
                // The band reaches past the bottom, so its lines are cut to match the rows that
                // remain, plus one. Two surplus rows at scale 1024 turn 3 lines into 3 - 2 + 1 =
                // 2.
                lines = std::min<s64>(linesPerBand, ((leftRows * sh) >> 10) + firstLines + 1);
                bandRows = rows;
            }
            acc = ((base & 0x3FF) + bandStep) & 0x3FF;
            loadBand(lines);
            rdp.texRect(left, row * 4, right, (row + bandRows) * 4, 0, s0, static_cast<s16>(tFrac),
                        static_cast<s16>(sw), static_cast<s16>(sh), false);
            row += bandRows;
            rows = leftRows;
        }
        while (rows > 0) {
            if (!s.countCommand()) break;
            // The fraction left in acc carries over, so rounding does not pile up: from 0, a
            // bandStep of 5500 draws bands of 5, 5 and 6 rows.
            acc += bandStep;
            bandRows = static_cast<s16>(acc >> 10);
            // A strongly shrunk image can have bands under one row high. Their lines are skipped
            // without a load, while acc keeps growing until a whole row is due.
            if (bandRows < 1) {
                remaining -= linesPerBand;
                if (remaining <= 0) {
                    lineAddr = lineStart - static_cast<u32>(remaining) * lineBytes;
                    remaining += imageLines;
                } else {
                    lineAddr += static_cast<u32>(linesPerBand) * lineBytes;
                }
                continue;
            }
            const s64 leftRows = rows - bandRows;
            s64 lines = linesPerBand;
            if (leftRows < 0) {
                lines = std::min<s64>(linesPerBand, ((leftRows * sh) >> 10) + linesPerBand + 1);
                bandRows = rows;
            }
            acc &= 0x3FF;
            loadBand(lines);
            rdp.texRect(left, row * 4, right, (row + bandRows) * 4, 0, s0, 0, static_cast<s16>(sw),
                        static_cast<s16>(sh), false);
            row += bandRows;
            rows = leftRows;
        }
    }
    s.endDrawCallGroup();
}

} // namespace Prismo
