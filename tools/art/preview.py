#!/usr/bin/python3
"""Composes the window from the generated images the way the editor draws it.

Paint order and placement follow the editor: background, light overlay, knob
surround, the two gain-knob seats, then the children at their proportional bounds
(meters, knobs with their cyan value arcs, keys, display lines, window buttons).
Fonts are stand-ins for the ones the editor asks for. Writes tools/art/preview.png
(gain mode, 980), preview_cab.png (cabinet mode with the lists and the preset strip) and preview_735.png
(gain mode at the 0.75 scale).

Run from the repository root:  /usr/bin/python3 tools/art/preview.py
"""

import math
import os
import sys

import cairo
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import layout as L  # noqa: E402
from paint import rounded_rect, set_font, new_surface  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
IMAGE_DIR = os.path.join(REPO, "resources", "images")
HERE = os.path.dirname(os.path.abspath(__file__))
ARC = (0x4E / 255, 0xFE / 255, 0xFC / 255)
DISPLAY_FONT = "Nimbus Sans Narrow"  # stands in for Impact
ARIAL = "Nimbus Sans"  # metric twin of Arial


def load(name):
    return cairo.ImageSurface.create_from_png(os.path.join(IMAGE_DIR, name + ".png"))


def draw_within(ctx, image, x, y, w, h):
    """juce::Graphics::drawImageWithin with stretchToFit."""
    ctx.save()
    ctx.translate(x, y)
    ctx.scale(w / image.get_width(), h / image.get_height())
    ctx.set_source_surface(image, 0, 0)
    ctx.get_source().set_filter(cairo.FILTER_GOOD)
    ctx.paint()
    ctx.restore()


def pie_segment(ctx, x, y, w, h, a0, a1, inner):
    """juce::Path::addPieSegment: angles from twelve o'clock, clockwise."""
    if a1 <= a0 or w <= 0 or h <= 0:
        return False
    cx, cy, rx, ry = x + w / 2, y + h / 2, w / 2, h / 2

    def point(a, sx, sy):
        return cx + sx * math.sin(a), cy - sy * math.cos(a)

    steps = max(int((a1 - a0) / 0.02), 2)
    ctx.new_path()
    for k in range(steps + 1):
        a = a0 + (a1 - a0) * k / steps
        (ctx.move_to if k == 0 else ctx.line_to)(*point(a, rx, ry))
    for k in range(steps, -1, -1):
        a = a0 + (a1 - a0) * k / steps
        ctx.line_to(*point(a, rx * inner, ry * inner))
    ctx.close_path()
    return True


def fill_segment(ctx, box, a0, a1, inner, alpha):
    alpha = max(0.0, min(1.0, alpha))
    if alpha <= 0 or not pie_segment(ctx, *box, a0, a1, inner):
        return
    ctx.set_source_rgba(*ARC, round(alpha * 255) / 255)
    ctx.fill()


def draw_rotary(ctx, knob_image, bounds, proportion, gain_knob):
    """The image knob: halo, bloom, value ring, then the picture turned to the value."""
    x, y, W, H = bounds
    ctx.save()
    ctx.translate(x, y)
    S = -3 * math.pi / 4
    A = proportion * 3 * math.pi / 2
    E = S + A
    i = 0.093 * W
    w, h = max(W - 2 * i, 0), max(H - 2 * i, 0)
    b = 0.9 if gain_knob else 0.96
    for n in range(40):
        fill_segment(ctx, (i, i, w, h), S, E, b + 0.012 * math.exp(0.06 * n), 0.95 * math.exp(-0.12 * n))
    R = 0.5 * w
    G = R * (1 - b) * 4.5
    N = min(max(int(round(G / 1.2)), 5), 18)
    d = G / N
    T = min(0.45 * A, 0.14)
    for j in range(N):
        r0, r1 = j * d, j * d + d
        a = 0.6 * (1 - (j + 1) / N) ** 1.5
        box = (i - r1, i - r1, max(w + 2 * r1, 0), max(h + 2 * r1, 0))
        q = (r0 + R) / (r1 + R)
        if S + T < E - T and a > 0.001:
            fill_segment(ctx, box, S + T, E - T, q, a)
        for k in range(4):
            t0, t1 = k * T / 4, (k + 1) * T / 4
            ak = (k + 0.5) * 0.25 * a
            if ak > 0.001:
                fill_segment(ctx, box, S + t0, S + t1, q, ak)
                fill_segment(ctx, box, E - t1, E - t0, q, ak)
    fill_segment(ctx, (i, i, w, h), S, E, b, 1.0)
    ctx.translate(W / 2, H / 2)
    ctx.rotate(E)
    ctx.translate(-W / 2, -H / 2)
    ctx.scale(W / knob_image.get_width(), H / knob_image.get_height())
    ctx.set_source_surface(knob_image, 0, 0)
    ctx.get_source().set_filter(cairo.FILTER_GOOD)
    ctx.paint()
    ctx.restore()


def text_in_box(ctx, text, box, size, justification, family, bold=False, colour=(1, 1, 1, 1)):
    x, y, w, h = box
    set_font(ctx, family, size, bold)
    lines = [line for line in text.split("\n") if line] or [""]
    extents = ctx.font_extents()
    ascent, descent = extents[0], extents[1]
    line_height = ascent + descent
    total = line_height * len(lines)
    top = {"centred": y + (h - total) / 2, "centredBottom": y + h - total}[justification]
    for k, line in enumerate(lines):
        tw = ctx.text_extents(line).x_advance
        ctx.move_to(x + (w - tw) / 2, top + ascent + k * line_height)
        ctx.set_source_rgba(*colour)
        ctx.show_text(line)


def outlined_control(ctx, box, text, combo):
    """The cabinet controls' look: transparent, white rounded outline, bold text."""
    x, y, w, h = box
    rounded_rect(ctx, x, y, w, h, 5)
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(2.5)
    ctx.stroke()
    set_font(ctx, ARIAL, (0.7 if combo else 0.55) * h, True)
    if combo:
        ax, aw = x + w - h, h
        ctx.move_to(ax + 0.3 * aw, y + 0.4 * h)
        ctx.line_to(ax + 0.7 * aw, y + 0.4 * h)
        ctx.line_to(ax + 0.5 * aw, y + 0.6 * h)
        ctx.close_path()
        ctx.fill()
        tx = x + 6
    else:
        tx = x + (w - ctx.text_extents(text).x_advance) / 2
    ext = ctx.font_extents()
    ctx.save()
    ctx.rectangle(x, y, (w - h) if combo else w, h)
    ctx.clip()
    ctx.move_to(tx, y + (h + ext[0] - ext[1]) / 2)
    ctx.show_text(text)
    ctx.restore()


def preset_strip(ctx, size):
    """The preset strip along the top edge, in its near-black look."""
    height = min(size, round(size * 0.05))
    x, w, h = 4, max(0, size - 8), max(0, height - 8)
    p20, p10 = int(w * 0.2), int(w * 0.1)
    cells = [("Save", p20, False), ("<", p10, False), ("Crunch Deluxe", p20, True),
             ("Custom presets", p20, True), (">", p10, False)]
    cells.append(("Delete", w - sum(c[1] for c in cells), False))
    for text, width, combo in cells:
        bx, by, bw, bh = x + 4, 8, width - 8, h - 8
        rounded_rect(ctx, bx, by, bw, bh, 4)
        ctx.set_source_rgb(0x05 / 255, 0x05 / 255, 0x05 / 255)
        ctx.fill_preserve()
        ctx.set_source_rgba(1, 1, 1, 0.35)
        ctx.set_line_width(1)
        ctx.stroke()
        set_font(ctx, ARIAL, 0.5 * bh, False)
        ext = ctx.font_extents()
        tw = ctx.text_extents(text).x_advance
        tx = bx + 6 if combo else bx + (bw - tw) / 2
        ctx.move_to(tx, by + (bh + ext[0] - ext[1]) / 2)
        ctx.set_source_rgb(1, 1, 1)
        ctx.show_text(text)
        x += width


def compose(scale, cabinet_mode, main_value=0.62):
    size = int(980 * scale)
    surface, ctx = new_surface(size, size)
    s = scale

    ctx.set_source_rgb(0.196, 0.243, 0.267)  # the look-and-feel's window colour
    ctx.paint()
    background = load("background")
    draw_within(ctx, background, 0, 0, size, size)
    light = load("bglight")
    draw_within(ctx, light, int((size - 980 * s) * 0.5), int((size - 980 * s) * 0.5),
                int(980 * s), int(980 * s))
    surround = load("buttonbigir" if cabinet_mode else "buttonbig")
    draw_within(ctx, surround, int(287 * s), int(309.5 * s), int(406 * s), int(409 * s))
    rotary = load("rotary")
    for x in (131, 803):
        draw_within(ctx, rotary, int(x * s), int(104 * s), int(57 * s), int(58 * s))

    def bounds(name):
        return L.relative_bounds(name, size)

    # Gain read-outs lie behind their knobs; their text shows below the knob image.
    for label, text in (("inputGainLabel", "-3.5 dB"), ("outputGainLabel", "0.0 dB")):
        text_in_box(ctx, text, bounds(label), 15 * s, "centred", ARIAL)

    on_mode = 3 if cabinet_mode else 0
    for index, (stem, component, _) in enumerate(L.MODE_BUTTONS):
        draw_within(ctx, load(stem.format("on" if index == on_mode else "off")), *bounds(component))
    for index, (stem, component, _) in enumerate(L.SLOT_BUTTONS):
        draw_within(ctx, load(stem.format("on" if index == 1 else "off")), *bounds(component))

    if not cabinet_mode:
        draw_rotary(ctx, load("buttonbigdial"), bounds("mainKnob"), main_value, False)
    draw_rotary(ctx, load("rotarydial"), bounds("inputGainKnob"), 0.42, True)
    draw_rotary(ctx, load("rotarydial"), bounds("outputGainKnob"), 0.5, True)

    if cabinet_mode:
        preset_strip(ctx, size)
        outlined_control(ctx, bounds("factoryIRList"), "Zelvo 7", True)
        outlined_control(ctx, bounds("customIRList"), "Custom IRs", True)
        outlined_control(ctx, bounds("previousIRButton"), "<", False)
        outlined_control(ctx, bounds("nextIRButton"), ">", False)
        outlined_control(ctx, bounds("customIRButton"), "Custom IR", False)
    else:
        text_in_box(ctx, "GAIN 1\n", bounds("displayTitleLabel"), 40 * s, "centredBottom",
                    DISPLAY_FONT, True)
        text_in_box(ctx, "6.2", bounds("displayValueLabel"), 28 * s, "centred", DISPLAY_FONT, True)

    for meter, clip, level in (("inputMeter", "inputClip", -14.0), ("outputMeter", "outputClip", -8.0)):
        x, y, w, h = bounds(meter)
        ctx.rectangle(x, y, w, h)
        ctx.set_source_rgb(0, 0, 0)
        ctx.fill()
        bar = min(h, (level + 60) * h / 66)
        ctx.rectangle(x, y + h - bar, w, bar)
        ctx.set_source_rgb(1, 1, 1)
        ctx.fill()
        ctx.rectangle(*bounds(clip))
        ctx.set_source_rgb(0, 0, 0)
        ctx.fill()

    draw_within(ctx, load("settingsgear"), *bounds("settingsButton"))
    draw_within(ctx, load("resizehover"), *bounds("resizeButton"))
    draw_within(ctx, load("tuner"), *bounds("tunerButton"))
    return surface


def save(surface, name):
    path = os.path.join(HERE, name)
    surface.write_to_png(path)
    Image.open(path).convert("RGB").save(path, optimize=True)
    print(path)


def main():
    save(compose(1.0, False), "preview.png")
    save(compose(1.0, True), "preview_cab.png")
    save(compose(0.75, False, main_value=0.3), "preview_735.png")


if __name__ == "__main__":
    main()
