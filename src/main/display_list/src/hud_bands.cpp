// The HUD band pass: decides, for one group of HUD rectangles, which move in
// widescreen and wraps each moved rectangle in a small list that sets its
// alignment. Framed boxes shift sideways, top-band groups on the left or
// right are anchored to that edge, and tall bars run across the window.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hook_context.h"

namespace kvn::dl {

namespace {

enum class Side { Left, Right, Middle };

// Edges are in quarter pixels, as the division by 4 in the log line shows.
struct Piece {
    s32 ulx, uly, lrx, lry;
    s32 width() const { return lrx - ulx; }
    s32 height() const { return lry - uly; }
    bool top_area() const { return lry < 0x140 && uly < 0xA0; }
    // Outside the top area a piece counts as middle. Inside it, the piece must reach near the
    // centre, and its own centre, half of ulx + lrx, must lie between about pixels 128 and 192.
    bool middle_spanning() const {
        if (!top_area()) return true;
        return ulx <= 0x2BF && lrx >= 0x241 && ulx + lrx >= 0x400 && ulx + lrx <= 0x601;
    }
};

struct Cluster {
    // An inside-out box, so the first piece's edges replace all four values.
    s32 x0 = 0x7FFFFFFF, y0 = 0x7FFFFFFF, x1 = -1, y1 = -1;
    u32 count = 0;
    bool top_band() const { return y0 < 0xA0 && y1 < 0x140; }
    // Uses the same bounds as middle_spanning(). From 0x200 to 0x300 the sum is 0x500, so middle;
    // 0x40 to 0x180 sums to 0x1C0, so left; anything starting at 0x2C0 or later is right.
    Side side() const {
        const bool middle = x0 < 0x2C0 && x0 + x1 < 0x602 && x1 > 0x240 && x0 + x1 > 0x3FF;
        if (middle) return Side::Middle;
        if (x0 < 0x2C0 && x0 + x1 < 0x602) return Side::Left;
        return Side::Right;
    }
};

// Returns the group's root and points every entry on the way straight at it, which shortens later
// lookups.
u32 find(std::vector<u32>& parent, u32 i) {
    u32 root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        const u32 next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

// A gap of up to one pixel still touches: with one piece ending at 100, another starting at 104
// joins it and one at 105 does not.
bool touching(const Piece& a, const Piece& b) {
    return a.ulx <= b.lrx + 4 && b.ulx <= a.lrx + 4 && a.uly <= b.lry + 4 && b.uly <= a.lry + 4;
}

} // namespace

void align_hud_pieces(HookContext& c) {
    DisplayListHookState& s = c.st;
    // Pieces past the first 256 are left where the game put them. Resetting the stored count means
    // a second call without new pieces does nothing.
    const u32 n = std::min<u32>(s.hud_piece_count, 256);
    s.hud_piece_count = 0;
    if (n == 0) return;
    std::vector<HudPiece> record(s.hud_pieces, s.hud_pieces + n);
    std::vector<Piece> p(n);
    for (u32 i = 0; i < n; i++)
        p[i] = {static_cast<s32>(record[i].ulx), static_cast<s32>(record[i].uly), static_cast<s32>(record[i].lrx),
                static_cast<s32>(record[i].lry)};
    std::vector<bool> marked(n, false);
    // A piece's rewrite belongs to the list whose walk met it, even when the
    // pass runs after that walk has ended.
    const u32 outer = c.owner;
    const auto wrap = [&](u32 i, u32 count, u32 origin, u32 offset) {
        c.owner = record[i].list;
        wrap_hud_piece(c, record[i].address, count, origin, offset);
        c.owner = outer;
    };

    // 1-2. The tallest framed box: thin top and bottom edges with thin sides.
    bool box = false;
    s32 bl = 0, br = 0, bt = 0, bb = 0;
    for (u32 i = 0; i < n; i++) {
        if (!(p[i].uly < 0xA0 && p[i].height() < 25 && p[i].width() >= 64)) continue;
        for (u32 j = 0; j < n; j++) {
            // The bottom edge starts at least 16 pixels below the top edge and matches it on both
            // sides to within 4 pixels.
            if (!(p[j].uly >= p[i].lry + 0x40 && p[j].height() < 25 && p[j].width() >= 64 &&
                  std::abs(p[j].ulx - p[i].ulx) <= 16 && std::abs(p[j].lrx - p[i].lrx) <= 16))
                continue;
            const s32 l = std::min(p[i].ulx, p[j].ulx), r = std::max(p[i].lrx, p[j].lrx), t = p[i].uly, b = p[j].lry;
            bool left = false, right = false;
            for (u32 k = 0; k < n; k++) {
                // A side must span the box's height, give or take 24 units at each end.
                if (!(p[k].width() < 25 && p[k].height() >= 64 && p[k].uly <= t + 24 && p[k].lry + 24 >= b)) continue;
                left |= std::abs(p[k].ulx - l) < 17;
                right |= std::abs(p[k].lrx - r) < 17;
            }
            // Only a taller box replaces the one held, so of two equal boxes the first stays.
            if (left && right && (!box || b - t > bb - bt)) {
                box = true;
                bl = l, br = r, bt = t, bb = b;
            }
        }
    }
    if (box) {
        const float factor = c.widening();
        // The shift fades with height, from full at 256 units or less to none at 960, and follows
        // how far the box's centre is from 640. With widening 1.5, a box 608 high centred at 768
        // gets (320 + 64) * 0.5 * 0.5 = 96 units, or 24 pixels to the right; a centred box does
        // not move.
        const float a = std::clamp((960.0f - static_cast<float>(bb - bt)) / 704.0f, 0.0f, 1.0f);
        const float b = std::clamp((static_cast<float>(bl + br) / 2.0f - 640.0f) / 256.0f, -1.0f, 1.0f);
        const s32 shift = static_cast<s32>(std::round(((factor - 1.0f) * 160.0f * 4.0f + 64.0f) * a * b));
        for (u32 i = 0; i < n; i++) {
            const Piece& q = p[i];
            // Only pieces thin in at least one direction move with the frame. Marking them keeps
            // the later steps from wrapping them a second time.
            if (q.ulx + 16 >= bl && q.lrx <= br + 16 && q.uly + 16 >= bt && q.lry <= bb + 16 &&
                (q.height() < 25 || q.width() < 25)) {
                marked[i] = true;
                wrap(i, record[i].count, 0x800, static_cast<u32>(shift));
            }
        }
    }

    // 3-5. Clusters of touching pieces in the top area.
    std::vector<u32> parent(n);
    std::vector<Cluster> clusters(n);
    std::vector<bool> side_cluster(n, false); // the piece's first cluster was left or right
    const auto cluster = [&](bool split) {
        for (u32 i = 0; i < n; i++) parent[i] = i;
        for (u32 i = 0; i < n; i++) {
            // Pieces 240 pixels wide or more join nothing, as they could link the left group to
            // the right one.
            if (marked[i] || !p[i].top_area() || p[i].width() >= 0x3C0) continue;
            for (u32 j = i + 1; j < n; j++) {
                if (marked[j] || !p[j].top_area() || p[j].width() >= 0x3C0 || !touching(p[i], p[j])) continue;
                // On the second pass a middle piece and a side piece are kept apart if either was
                // in a side group on the first pass.
                if (split && (side_cluster[i] || side_cluster[j]) && p[i].middle_spanning() != p[j].middle_spanning())
                    continue;
                parent[find(parent, i)] = find(parent, j);
            }
        }
        // Built afresh on each pass. A piece that joined nothing is its own root and so forms a
        // cluster of one.
        clusters.assign(n, Cluster());
        for (u32 i = 0; i < n; i++) {
            if (marked[i]) continue;
            Cluster& k = clusters[find(parent, i)];
            k.x0 = std::min(k.x0, p[i].ulx);
            k.y0 = std::min(k.y0, p[i].uly);
            k.x1 = std::max(k.x1, p[i].lrx);
            k.y1 = std::max(k.y1, p[i].lry);
            k.count++;
        }
    };
    cluster(false);
    bool split = false;
    for (u32 i = 0; i < n; i++) {
        if (marked[i]) continue;
        const Cluster& k = clusters[find(parent, i)];
        side_cluster[i] = k.top_band() && k.side() != Side::Middle;
        // A middle piece chained to a side group would be pulled to the edge with it, so one such
        // piece is enough to regroup everything.
        split |= side_cluster[i] && p[i].middle_spanning();
    }
    if (split) cluster(true);

    // 6. Tall thin bars across the whole window.
    for (u32 i = 0; i < n; i++) {
        // Single-command bars at least 200 pixels tall and at most 8 wide. Those ending at or
        // before 0x500, the 320-pixel edge, are left alone.
        if (marked[i] || record[i].count != 1 || p[i].height() < 800 || p[i].width() > 32) continue;
        if (p[i].ulx > 0x9FF)
            wrap(i, 1, 0x800, 0xF000);
        else if (p[i].lrx >= 0x501)
            wrap(i, 1, 0x800, 0);
    }

    // 7. Anchoring of the top band's left and right groups.
    for (u32 r = 0; r < n; r++) {
        // Visiting only roots handles each group once; the inner loop then finds its members by
        // their root.
        if (marked[r] || find(parent, r) != r) continue;
        const Cluster& k = clusters[r];
        if (!k.top_band() || k.side() == Side::Middle) continue;
        const bool right = k.side() == Side::Right;
        // Stops when the ring's 640 blocks are used up; the remaining pieces keep their place.
        for (u32 i = 0; i < n && s.hud_piece_blocks < HudPiecesPerRing; i++) {
            if (marked[i] || find(parent, i) != r) continue;
            wrap(i, record[i].count, right ? 0x400 : 0x000, right ? 0xFB40 : 0xFFC0);
        }
    }

    // 8. The top band's log line, when its text changes.
    std::string text;
    for (u32 r = 0; r < n; r++) {
        if (marked[r] || find(parent, r) != r) continue;
        const Cluster& k = clusters[r];
        if (k.y0 >= 0xA0) continue;
        const Side side = k.y1 >= 0x140 ? Side::Middle : k.side();
        char part[96];
        std::snprintf(part, sizeof(part), " [x %u-%u y %u-%u, %u pieces: %s]", static_cast<u32>(k.x0) / 4,
                      static_cast<u32>(k.x1) / 4, static_cast<u32>(k.y0) / 4, static_cast<u32>(k.y1) / 4, k.count,
                      side == Side::Left    ? "left"
                      : side == Side::Right ? "right"
                                            : "middle");
        text += part;
    }
    if (!text.empty() && text != s.last_band_text) c.aim_log("hud  top band:" + text);
    // Stored even when empty, so a band that disappears and comes back unchanged is logged again.
    s.last_band_text = text;
}

} // namespace kvn::dl
