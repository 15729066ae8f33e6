#!/usr/bin/env python3
"""Builds the prompt font: one glyph per code point of the glyph list, a keycap
for keyboard keys and a button circle for everything else, with a short label
punched out of the shape. Run at build time; the font is never committed.

usage: make_prompt_font.py GLYPH_LIST LABEL_FONT OUTPUT
"""

import re
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.reverseContourPen import ReverseContourPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

UPM = 1000
ASCENT = 900
DESCENT = 200
ADVANCE = 1100
SIZE = 1000  # the shape's box, centred in the advance, from -80 to 920

# Short labels for names whose last word is long.
LABELS = {
    "backspace": "BS", "capslock": "CAP", "printscreen": "PRT", "scrolllock": "SCR", "pause": "PAU",
    "insert": "INS", "home": "HOM", "pageup": "PGU", "pagedown": "PGD", "delete": "DEL", "end": "END",
    "numlock": "NUM", "return": "RET", "escape": "ESC", "space": "SPC", "tab": "TAB", "shift": "SH",
    "left": "\u25C0", "right": "\u25B6", "up": "\u25B2", "down": "\u25BC", "back": "BK", "guide": "G", "start": "ST",
    "leftstick": "LS", "rightstick": "RS", "leftshoulder": "LB", "rightshoulder": "RB", "misc1": "M",
    "touchpad": "TP", "middle": "M", "x1": "4", "x2": "5",
}


def read_glyph_list(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            match = re.fullmatch(r"U\+([0-9A-Fa-f]{4,6})\t?\s*(.*)", line)
            if not match:
                sys.exit("%s:%d: expected U+XXXX<TAB>name" % (path, number))
            entries.append((int(match.group(1), 16), match.group(2).strip()))
    return entries


def is_keycap(cp):
    return 0xFF10 <= cp <= 0xFF3A or 0x2460 <= cp <= 0x246B or 0x2420 <= cp <= 0x243F or 0x23F4 <= cp <= 0x23F7


def label_for(cp, name):
    if 0xFF21 <= cp <= 0xFF3A:
        return chr(ord("A") + cp - 0xFF21)
    if cp == 0xFF10:
        return "0"
    if 0xFF11 <= cp <= 0xFF19:
        return chr(ord("1") + cp - 0xFF11)
    if 0x2460 <= cp <= 0x246B:
        return "F%d" % (cp - 0x2460 + 1)
    words = [w for w in re.split(r"[_\s-]+", name.lower()) if w]
    if not words:
        return ""
    # Axis names end in a direction; the stick or trigger names it better.
    if words[-1] in ("pos", "neg") and len(words) >= 2:
        side = {"leftx": "LX", "lefty": "LY", "rightx": "RX", "righty": "RY", "triggerleft": "LT",
                "triggerright": "RT"}.get(words[-2], words[-2][:2].upper())
        return side + ("+" if words[-1] == "pos" else "-")
    word = words[-1]
    if word in LABELS:
        return LABELS[word]
    if word.startswith("paddle"):
        return "P" + word[6:]
    return word[:3].upper()


def rounded_rect(pen, x0, y0, x1, y1, r):
    # Clockwise, as TrueType wants outer contours.
    pen.moveTo((x0 + r, y0))
    pen.qCurveTo((x0, y0), (x0, y0 + r))
    pen.lineTo((x0, y1 - r))
    pen.qCurveTo((x0, y1), (x0 + r, y1))
    pen.lineTo((x1 - r, y1))
    pen.qCurveTo((x1, y1), (x1, y1 - r))
    pen.lineTo((x1, y0 + r))
    pen.qCurveTo((x1, y0), (x1 - r, y0))
    pen.closePath()


def circle(pen, cx, cy, r):
    # Eight quadratic arcs, clockwise.
    import math
    points = []
    for i in range(8):
        a = math.pi / 2 - i * math.pi / 4
        points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    k = r / math.cos(math.pi / 8)
    controls = []
    for i in range(8):
        a = math.pi / 2 - (i + 0.5) * math.pi / 4
        controls.append((cx + k * math.cos(a), cy + k * math.sin(a)))
    pen.moveTo(points[0])
    for i in range(8):
        pen.qCurveTo(controls[i], points[(i + 1) % 8])
    pen.closePath()


def draw_label(pen, label_font, text, cx, cy, height):
    glyph_set = label_font.getGlyphSet()
    cmap = label_font.getBestCmap()
    source_upm = label_font["head"].unitsPerEm
    names = [cmap.get(ord(c)) for c in text]
    names = [n for n in names if n]
    if not names:
        return
    advances = [label_font["hmtx"][n][0] for n in names]
    cap = getattr(label_font["OS/2"], "sCapHeight", 0) or int(source_upm * 0.73)
    scale = height / cap
    width = sum(advances) * scale
    # Long labels shrink to fit inside the shape.
    limit = SIZE * 0.72
    if width > limit:
        scale *= limit / width
        width = limit
    x = cx - width / 2
    y = cy - cap * scale / 2
    for name, advance in zip(names, advances):
        transform = TransformPen(ReverseContourPen(pen), (scale, 0, 0, scale, x, y))
        glyph_set[name].draw(transform)
        x += advance * scale


def build(glyph_list, label_font_path, output):
    entries = read_glyph_list(glyph_list)
    label_font = TTFont(label_font_path)
    glyph_order = [".notdef"]
    glyphs = {}
    metrics = {}
    cmap = {}

    empty = TTGlyphPen(None)
    glyphs[".notdef"] = empty.glyph()
    metrics[".notdef"] = (ADVANCE, 0)

    left = (ADVANCE - SIZE) / 2
    bottom = -80
    for cp, name in entries:
        glyph_name = "uni%04X" % cp if cp <= 0xFFFF else "u%06X" % cp
        pen = TTGlyphPen(None)
        if is_keycap(cp):
            rounded_rect(pen, left, bottom, left + SIZE, bottom + SIZE, 160)
        else:
            circle(pen, ADVANCE / 2, bottom + SIZE / 2, SIZE / 2)
        draw_label(pen, label_font, label_for(cp, name), ADVANCE / 2, bottom + SIZE / 2, SIZE * 0.42)
        glyphs[glyph_name] = pen.glyph()
        metrics[glyph_name] = (ADVANCE, int(left))
        glyph_order.append(glyph_name)
        cmap[cp] = glyph_name

    builder = FontBuilder(UPM, isTTF=True)
    builder.setupGlyphOrder(glyph_order)
    builder.setupCharacterMap(cmap)
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    builder.setupNameTable({"familyName": "promptfont", "styleName": "Regular"})
    builder.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT, usWinDescent=DESCENT)
    builder.setupPost()
    builder.save(output)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    build(sys.argv[1], sys.argv[2], sys.argv[3])
