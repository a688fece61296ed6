#!/usr/bin/python3
"""Generates the window artwork: every PNG under resources/images.

One look for the whole window: dark brushed steel, spun-metal dishes under the knobs,
engraved legends, cyan light for whatever is active. Each image is drawn in window
coordinates (980 x 980, scale 1.0) and cropped where the editor shows it, so layers
meet without seams. Deterministic: fixed seeds, no time stamps in the PNGs.

Run from the repository root:  /usr/bin/python3 tools/art/make_art.py
Then look at the composed window:  /usr/bin/python3 tools/art/preview.py
"""

import math
import os
import sys

import cairo
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import layout as L  # noqa: E402
from paint import (CYAN, ENGRAVE, LABEL_FONT, LOGO_FONT, PANEL, RECESS, brushed,  # noqa: E402
                   crop, engraved_text, glow, knurl_shade, new_surface, ring, rounded_rect,
                   screw, set_font, spun, surface_from_rgb, surface_from_rgba, text_path,
                   text_width, to_image)

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT_DIR = os.path.join(REPO, "resources", "images")

W = L.BASE
MX, MY = L.MAIN_KNOB_CENTRE
DISH_R = 234.0          # spun-metal dish under the big knob
GROOVE = (186.0, 211.0)  # dark channel the value arc glows in (arc at 194..202)
GAIN_DISH_R = 33.5
GAIN_GROOVE = (18.0, 25.0)  # gain-knob arc at 20.2..22.4


def juce_point(cx, cy, r, theta):
    """Point at angle theta measured like juce::Path: 0 at twelve o'clock, clockwise."""
    return cx + r * math.sin(theta), cy - r * math.cos(theta)


SWEEP = 3 * math.pi / 4


# ---------------------------------------------------------------- background

def radial_mask(h, w, cx, cy, r):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    return np.clip(r - np.hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0)


def background_pixels():
    rgb = brushed(W, W, seed=1, base=PANEL)
    y, x = np.mgrid[0:W, 0:W].astype(np.float64)
    # Light from above the knob, falling off to the corners.
    light = (1.0 + 0.28 * np.exp(-((x - 490) ** 2) / (2 * 470.0 ** 2) - ((y - 330) ** 2) / (2 * 380.0 ** 2))
             - 0.20 * (np.hypot(x - 490, y - 490) / 693.0) ** 2)
    rgb *= light[..., None]

    dish = spun(W, W, MX, MY, seed=2, base=(0.092, 0.099, 0.108), amount=0.014, sheen=0.030)
    mask = radial_mask(W, W, MX, MY, DISH_R)[..., None]
    rgb = rgb * (1 - mask) + dish * mask
    for i, (cx, cy) in enumerate(L.GAIN_KNOB_CENTRES):
        small = spun(W, W, cx, cy, seed=3 + i, base=(0.092, 0.099, 0.108), amount=0.014, sheen=0.03)
        mask = radial_mask(W, W, cx, cy, GAIN_DISH_R)[..., None]
        rgb = rgb * (1 - mask) + small * mask
    return np.clip(rgb, 0, 1)


def recessed_strip(ctx, y0, y1, lip_at_bottom):
    ctx.rectangle(0, y0, W, y1 - y0)
    ctx.set_source_rgba(*RECESS, 0.72)
    ctx.fill()
    g = cairo.LinearGradient(0, y0, 0, y1)
    if lip_at_bottom:
        g.add_color_stop_rgba(0.0, 0, 0, 0, 0.35)
        g.add_color_stop_rgba(0.25, 0, 0, 0, 0.0)
    else:
        g.add_color_stop_rgba(0.0, 0, 0, 0, 0.55)
        g.add_color_stop_rgba(0.2, 0, 0, 0, 0.0)
    ctx.rectangle(0, y0, W, y1 - y0)
    ctx.set_source(g)
    ctx.fill()
    edge = y1 if lip_at_bottom else y0
    ctx.move_to(0, edge + (0.5 if lip_at_bottom else -0.5))
    ctx.line_to(W, edge + (0.5 if lip_at_bottom else -0.5))
    ctx.set_source_rgba(1, 1, 1, 0.09)
    ctx.set_line_width(1)
    ctx.stroke()


def dish_walls(ctx, cx, cy, r, wall=5.0):
    """The inner wall of a recess lit from above: dark at the top, lit at the bottom."""
    g = cairo.LinearGradient(cx, cy - r, cx, cy + r)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.75)
    g.add_color_stop_rgba(0.5, 0, 0, 0, 0.35)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.10)
    ring(ctx, cx, cy, r - wall, r)
    ctx.set_source(g)
    ctx.fill()
    g = cairo.LinearGradient(cx, cy - r, cx, cy + r)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.16)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 0.04)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.45)
    ctx.new_path()
    ctx.arc(cx, cy, r + 0.75, 0, 2 * math.pi)
    ctx.set_line_width(1.5)
    ctx.set_source(g)
    ctx.stroke()


def groove(ctx, cx, cy, r_in, r_out):
    ring(ctx, cx, cy, r_in, r_out)
    ctx.set_source_rgb(0.022, 0.025, 0.028)
    ctx.fill()
    # Shadow cast by the groove's outer wall, lit lip on its inner edge.
    g = cairo.RadialGradient(cx, cy, r_in, cx, cy, r_out)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.0)
    g.add_color_stop_rgba(0.75, 0, 0, 0, 0.0)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.6)
    ring(ctx, cx, cy, r_in, r_out)
    ctx.set_source(g)
    ctx.fill()
    for r, alpha in ((r_out + 0.5, 0.10), (r_in - 0.5, 0.07)):
        g = cairo.LinearGradient(cx, cy - r, cx, cy + r)
        g.add_color_stop_rgba(0.0, 1, 1, 1, alpha * (1.6 if r < r_out else 0.3))
        g.add_color_stop_rgba(1.0, 1, 1, 1, alpha * (0.3 if r < r_out else 1.6))
        ctx.new_path()
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_line_width(1)
        ctx.set_source(g)
        ctx.stroke()


def scale_ticks(ctx, cx, cy, r0, r1, majors, width_major=2.0, minors=True):
    for k in range(majors):
        theta = -SWEEP + 2 * SWEEP * k / (majors - 1)
        for frac, length, width, alpha in ((0.0, 1.0, width_major, 0.55),):
            ctx.move_to(*juce_point(cx, cy, r0, theta))
            ctx.line_to(*juce_point(cx, cy, r0 + (r1 - r0) * length, theta))
            ctx.set_line_width(width)
            ctx.set_line_cap(cairo.LINE_CAP_ROUND)
            ctx.set_source_rgba(*ENGRAVE, alpha)
            ctx.stroke()
        if minors and k < majors - 1:
            theta2 = theta + SWEEP / (majors - 1)
            ctx.move_to(*juce_point(cx, cy, r0, theta2))
            ctx.line_to(*juce_point(cx, cy, r0 + (r1 - r0) * 0.5, theta2))
            ctx.set_line_width(1.2)
            ctx.set_source_rgba(*ENGRAVE, 0.35)
            ctx.stroke()


def key_socket(ctx, x0, y0, x1, y1):
    """The hole a key sits in: slightly larger than the cap, dark, lit lower lip."""
    pad = 4.0
    rounded_rect(ctx, x0 - pad, y0 - pad, x1 - x0 + 2 * pad, y1 - y0 + 2 * pad, 9)
    ctx.set_source_rgba(0.015, 0.017, 0.019, 0.92)
    ctx.fill()
    g = cairo.LinearGradient(0, y0 - pad, 0, y1 + pad)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.6)
    g.add_color_stop_rgba(0.7, 1, 1, 1, 0.0)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.13)
    rounded_rect(ctx, x0 - pad - 0.5, y0 - pad - 0.5, x1 - x0 + 2 * pad + 1, y1 - y0 + 2 * pad + 1, 9.5)
    ctx.set_line_width(1)
    ctx.set_source(g)
    ctx.stroke()


def logo(ctx):
    set_font(ctx, LOGO_FONT, 44)
    words = [("ZELVO", False), ("KRANE", True)]
    tracking = 9.0
    gap = 26.0
    widths = [text_width(ctx, w, tracking) for w, _ in words]
    x = 490 - (sum(widths) + gap) / 2
    baseline = 121
    for (word, lit), width in zip(words, widths):
        if lit:
            def draw(c, word=word, x=x):
                set_font(c, LOGO_FONT, 44)
                text_path(c, word, x, baseline, tracking, "left")
                c.set_source_rgba(*CYAN, 1.0)
                c.fill()
            glow(ctx, W, W, draw, 6.0, strength=1.3)
        else:
            set_font(ctx, LOGO_FONT, 44)
            for dy, rgba in ((-1.0, (0, 0, 0, 0.8)), (1.2, (1, 1, 1, 0.12))):
                ctx.new_path()
                text_path(ctx, word, x, baseline + dy, tracking, "left")
                ctx.set_source_rgba(*rgba)
                ctx.fill()
            g = cairo.LinearGradient(0, baseline - 34, 0, baseline)
            g.add_color_stop_rgb(0.0, 0.86, 0.88, 0.90)
            g.add_color_stop_rgb(0.55, 0.62, 0.65, 0.68)
            g.add_color_stop_rgb(1.0, 0.78, 0.80, 0.83)
            ctx.new_path()
            text_path(ctx, word, x, baseline, tracking, "left")
            ctx.set_source(g)
            ctx.fill()
        x += width + gap
    engraved_text(ctx, "NEURAL  GUITAR  AMPLIFIER", 490, 148, 13, tracking=4.2, alpha=0.7)


def vent(ctx, cx, cy, slots=11, pitch=13.0, w=5.0, h=30.0):
    x = cx - pitch * (slots - 1) / 2
    for _ in range(slots):
        rounded_rect(ctx, x - w / 2, cy - h / 2, w, h, w / 2)
        ctx.set_source_rgba(0.01, 0.011, 0.012, 0.95)
        ctx.fill()
        ctx.move_to(x - w / 2 + 1, cy + h / 2 + 0.5)
        ctx.line_to(x + w / 2 - 1, cy + h / 2 + 0.5)
        ctx.set_source_rgba(1, 1, 1, 0.12)
        ctx.set_line_width(1)
        ctx.stroke()
        x += pitch


def meter_slot(ctx, name):
    x, y, w, h = L.relative_bounds(name)
    clip_y = L.relative_bounds(name.replace("Meter", "Clip"))[1]
    top = clip_y - 3
    rounded_rect(ctx, x - 3, top, w + 6, y + h - top + 3, 3)
    ctx.set_source_rgba(0.01, 0.011, 0.012, 0.95)
    ctx.fill()
    ctx.move_to(x - 3, y + h + 3.5)
    ctx.line_to(x + w + 3, y + h + 3.5)
    ctx.set_source_rgba(1, 1, 1, 0.12)
    ctx.set_line_width(1)
    ctx.stroke()


def render_background():
    surface = surface_from_rgb(background_pixels())
    ctx = cairo.Context(surface)

    recessed_strip(ctx, 0, 50, lip_at_bottom=True)
    ctx.move_to(0, 49.5)
    ctx.line_to(W, 49.5)
    ctx.set_source_rgba(*CYAN, 0.22)
    ctx.set_line_width(1)
    ctx.stroke()
    recessed_strip(ctx, 908, W, lip_at_bottom=False)

    # Big knob: dish, groove for the value arc, scale.
    dish_walls(ctx, MX, MY, DISH_R, wall=6.0)
    groove(ctx, MX, MY, *GROOVE)
    scale_ticks(ctx, MX, MY, 217, 228, 11)
    for theta, text in ((-SWEEP, "MIN"), (SWEEP, "MAX")):
        px, py = juce_point(MX, MY, 200, theta)
        engraved_text(ctx, text, px + (22 if theta < 0 else -22), py + 26, 12, tracking=2.0, alpha=0.6)

    # Gain knobs: small dishes, grooves, legends, min and max dots.
    for (cx, cy), legend in zip(L.GAIN_KNOB_CENTRES, ("INPUT", "OUTPUT")):
        dish_walls(ctx, cx, cy, GAIN_DISH_R, wall=3.5)
        groove(ctx, cx, cy, *GAIN_GROOVE)
        for theta in (-SWEEP, SWEEP):
            px, py = juce_point(cx, cy, 29.0, theta)
            ctx.arc(px, py, 1.6, 0, 2 * math.pi)
            ctx.set_source_rgba(*ENGRAVE, 0.6)
            ctx.fill()
        engraved_text(ctx, legend, cx, cy - GAIN_DISH_R - 10, 14, tracking=3.0, alpha=0.8)
    meter_slot(ctx, "inputMeter")
    meter_slot(ctx, "outputMeter")

    # Sockets for the two rows of keys.
    for x in L.key_centres_x():
        for y0, y1 in (L.SLOT_KEY_Y, L.MODE_KEY_Y):
            key_socket(ctx, x - L.KEY_WIDTH / 2, y0, x + L.KEY_WIDTH / 2, y1)
    engraved_text(ctx, "PRESETS", 199, 222, 13, tracking=2.5, alpha=0.55, align="right")
    engraved_text(ctx, "MODE", 199, 785, 13, tracking=2.5, alpha=0.55, align="right")

    logo(ctx)
    vent(ctx, 490, 944)
    for cx, cy in ((26, 76), (954, 76), (26, 884), (954, 884)):
        screw(ctx, cx, cy, angle=0.3 + 0.37 * cx / W + 0.11 * cy / W)

    # Frame: a dark edge and a fine highlight just inside it.
    ctx.rectangle(1, 1, W - 2, W - 2)
    ctx.set_source_rgba(0, 0, 0, 0.8)
    ctx.set_line_width(2)
    ctx.stroke()
    ctx.rectangle(2.5, 2.5, W - 5, W - 5)
    ctx.set_source_rgba(1, 1, 1, 0.06)
    ctx.set_line_width(1)
    ctx.stroke()
    return surface


def render_light():
    """Soft overhead light and a faint cyan haze round the big dish."""
    y, x = np.mgrid[0:W, 0:W].astype(np.float64)
    top = 0.075 * np.exp(-((x - 490) ** 2) / (2 * 300.0 ** 2) - ((y - 250) ** 2) / (2 * 260.0 ** 2))
    r = np.hypot(x - MX, y - MY)
    haze = 0.05 * np.exp(-((r - DISH_R - 4) ** 2) / (2 * 14.0 ** 2))
    alpha = top + haze
    colour = (np.dstack([np.ones_like(x)] * 3) * top[..., None]
              + np.dstack([np.full_like(x, c) for c in CYAN]) * haze[..., None]) / np.maximum(alpha, 1e-9)[..., None]
    # Fine steps of alpha are invisible but cost bytes: quantise.
    alpha = np.round(alpha * 255) / 255
    return surface_from_rgba(np.dstack([colour, alpha]))


# ---------------------------------------------------------------- big knob and its seat

def knob_seat_shadow(ctx, cx, cy, r, spread):
    g = cairo.RadialGradient(cx, cy + spread * 0.25, r - spread * 0.5, cx, cy + spread * 0.25, r + spread)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.75)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    ring(ctx, cx, cy + spread * 0.25, r - spread * 0.5, r + spread)
    ctx.set_source(g)
    ctx.fill()


def render_surround(ir_mode):
    """Drawn in window coordinates; cropped at the surround's place afterwards."""
    surface, ctx = new_surface(W, W)
    knob_seat_shadow(ctx, MX, MY, 181, 11)
    if not ir_mode:
        return surface

    # Cabinet mode: the knob gives way to a dark display under the two lists.
    r = 184.0
    ctx.arc(MX, MY, r + 3, 0, 2 * math.pi)
    g = cairo.LinearGradient(0, MY - r, 0, MY + r)
    g.add_color_stop_rgb(0.0, 0.30, 0.32, 0.34)
    g.add_color_stop_rgb(0.5, 0.14, 0.15, 0.16)
    g.add_color_stop_rgb(1.0, 0.24, 0.26, 0.28)
    ctx.set_source(g)
    ctx.fill()
    g = cairo.RadialGradient(MX, MY - 40, 10, MX, MY, r)
    g.add_color_stop_rgb(0.0, 0.045, 0.060, 0.066)
    g.add_color_stop_rgb(1.0, 0.012, 0.016, 0.018)
    ctx.arc(MX, MY, r, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    # Faint scan lines and a cyan reticle: a screen, not a hole.
    ctx.save()
    ctx.arc(MX, MY, r - 1, 0, 2 * math.pi)
    ctx.clip()
    for yy in range(int(MY - r), int(MY + r), 3):
        ctx.rectangle(MX - r, yy, 2 * r, 1)
    ctx.set_source_rgba(1, 1, 1, 0.018)
    ctx.fill()
    ctx.restore()

    def reticle(c):
        c.set_line_width(1.5)
        c.arc(MX, MY, r - 9, 0, 2 * math.pi)
        c.set_source_rgba(*CYAN, 0.45)
        c.stroke()
        for k in range(72):
            theta = 2 * math.pi * k / 72
            r0 = r - 16 if k % 6 == 0 else r - 13
            c.move_to(*juce_point(MX, MY, r0, theta))
            c.line_to(*juce_point(MX, MY, r - 10, theta))
        c.set_line_width(1)
        c.set_source_rgba(*CYAN, 0.30)
        c.stroke()
    glow(ctx, W, W, reticle, 2.5, strength=1.2)

    def legend(c):
        set_font(c, LABEL_FONT, 15)
        text_path(c, "CABINET", MX, 418, 5.0)
        c.set_source_rgba(*CYAN, 0.95)
        c.fill()
    glow(ctx, W, W, legend, 3.0, strength=1.5)
    engraved_text(ctx, "FACTORY  /  CUSTOM  IMPULSE RESPONSES", MX, 592, 11, tracking=1.6,
                  colour=CYAN, alpha=0.45)

    # A decaying impulse response as a trace along the bottom of the screen.
    def trace(c):
        x0, x1, base = MX - 95, MX + 95, 635.0
        c.move_to(x0, base)
        for i in range(1, 381):
            t = i / 380
            yv = -26 * math.exp(-7.0 * t) * math.sin(2 * math.pi * 11 * t) * (1 - math.exp(-60 * t))
            c.line_to(x0 + (x1 - x0) * t, base + yv)
        c.set_line_width(1.6)
        c.set_source_rgba(*CYAN, 0.7)
        c.stroke()
        c.move_to(x0, base)
        c.line_to(x1, base)
        c.set_line_width(0.8)
        c.set_source_rgba(*CYAN, 0.2)
        c.stroke()
    glow(ctx, W, W, trace, 2.5, strength=1.4)
    return surface


def draw_knob(size, centre, r_skirt, r_face, r_well, teeth, pointer, seed, well=True):
    """A knob picture drawn to turn: every shade is symmetric about the centre, only
    the pointer (at twelve o'clock) marks the angle."""
    w, h = size
    cx, cy = centre
    surface, ctx = new_surface(w, h)

    skirt = knurl_shade(h, w, cx, cy, teeth, r_face - 1, r_skirt, (0.145, 0.155, 0.168), depth=0.045)
    ctx.set_source_surface(surface_from_rgba(skirt), 0, 0)
    ctx.paint()
    # Skirt shading: darker towards the rim, so it reads as a rounded edge.
    g = cairo.RadialGradient(cx, cy, r_face, cx, cy, r_skirt)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.06)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.45)
    ring(ctx, cx, cy, r_face, r_skirt)
    ctx.set_source(g)
    ctx.fill()

    face = spun(h, w, cx, cy, seed, (0.215, 0.228, 0.242), amount=0.03)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    r = np.hypot(x + 0.5 - cx, y + 0.5 - cy)
    inside = np.clip(r_face - r + 0.5, 0, 1) * (np.clip(r - r_well + 0.5, 0, 1) if well else 1.0)
    ctx.set_source_surface(surface_from_rgba(np.dstack([face, inside])), 0, 0)
    ctx.paint()
    # Face edge: a bright chamfer where the face meets the skirt.
    ctx.new_path()
    ctx.arc(cx, cy, r_face - 0.6, 0, 2 * math.pi)
    ctx.set_line_width(1.2)
    ctx.set_source_rgba(1, 1, 1, 0.22)
    ctx.stroke()
    ctx.new_path()
    ctx.arc(cx, cy, r_skirt - 0.5, 0, 2 * math.pi)
    ctx.set_line_width(1)
    ctx.set_source_rgba(0, 0, 0, 0.7)
    ctx.stroke()

    if well:
        # Chamfer down into a dark glass centre where the display text sits.
        g = cairo.RadialGradient(cx, cy, r_well - 7, cx, cy, r_well)
        g.add_color_stop_rgb(0.0, 0.05, 0.055, 0.06)
        g.add_color_stop_rgb(1.0, 0.26, 0.28, 0.30)
        ring(ctx, cx, cy, r_well - 7, r_well)
        ctx.set_source(g)
        ctx.fill()
        g = cairo.RadialGradient(cx, cy, 0, cx, cy, r_well - 7)
        g.add_color_stop_rgb(0.0, 0.040, 0.046, 0.052)
        g.add_color_stop_rgb(0.85, 0.022, 0.025, 0.028)
        g.add_color_stop_rgb(1.0, 0.008, 0.009, 0.010)
        ctx.arc(cx, cy, r_well - 7, 0, 2 * math.pi)
        ctx.set_source(g)
        ctx.fill()
        ctx.arc(cx, cy, r_well - 12, 0, 2 * math.pi)
        ctx.set_source_rgba(*CYAN, 0.10)
        ctx.set_line_width(1)
        ctx.stroke()

    r0, r1, width = pointer

    def line(c):
        c.move_to(cx, cy - r0)
        c.line_to(cx, cy - r1)
        c.set_line_width(width)
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        c.set_source_rgba(*CYAN, 1.0)
        c.stroke()
        c.move_to(cx, cy - r0)
        c.line_to(cx, cy - r1)
        c.set_line_width(width * 0.35)
        c.set_source_rgba(0.85, 1.0, 1.0, 0.9)
        c.stroke()
    glow(ctx, w, h, line, max(width * 0.8, 1.2), strength=1.6)
    return surface


def render_main_knob():
    w, h = L.IMAGES["buttonbigdial"]
    return draw_knob((w, h), (w / 2, h / 2), r_skirt=181, r_face=166, r_well=134, teeth=160,
                     pointer=(140, 161, 6.5), seed=5)


def render_gain_knob():
    w, h = L.IMAGES["rotarydial"]
    return draw_knob((w, h), (w / 2, h / 2), r_skirt=18, r_face=14.5, r_well=0, teeth=36,
                     pointer=(4.0, 12.0, 2.6), seed=6, well=False)


def render_gain_seat():
    w, h = L.IMAGES["rotary"]
    surface, ctx = new_surface(w, h)
    # The image sits at (131, 104); both gain knobs turn about (28.5, 27.5) of it.
    knob_seat_shadow(ctx, 28.5, 27.5, 17.5, 4.0)
    return surface


# ---------------------------------------------------------------- keys and small buttons

def key_cap(ctx, x, y, w, h, lit, radius=7.0, seed=0):
    # Drop shadow into the socket.
    rounded_rect(ctx, x + 0.5, y + 2.5, w - 1, h, radius)
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.fill()
    top = (0.255, 0.270, 0.287) if lit else (0.215, 0.228, 0.243)
    bottom = (0.135, 0.145, 0.156) if lit else (0.112, 0.120, 0.130)
    g = cairo.LinearGradient(0, y, 0, y + h)
    g.add_color_stop_rgb(0.0, *top)
    g.add_color_stop_rgb(1.0, *bottom)
    rounded_rect(ctx, x, y, w, h, radius)
    ctx.set_source(g)
    ctx.fill()
    # Brushed grain on the cap.
    iw, ih = int(math.ceil(w)) + 2, int(math.ceil(h)) + 2
    grain = brushed(ih, iw, seed=100 + seed, base=(0.5, 0.5, 0.5), amount=0.5, streak=12.0)
    alpha = np.full((ih, iw), 0.06)
    ctx.save()
    rounded_rect(ctx, x, y, w, h, radius)
    ctx.clip()
    ctx.set_source_surface(surface_from_rgba(np.dstack([np.clip(grain, 0, 1), alpha])), x - 1, y - 1)
    ctx.paint()
    ctx.restore()
    if lit:
        g = cairo.RadialGradient(x + w / 2, y + h * 0.55, 2, x + w / 2, y + h * 0.55, w * 0.6)
        g.add_color_stop_rgba(0.0, *CYAN, 0.10)
        g.add_color_stop_rgba(1.0, *CYAN, 0.0)
        rounded_rect(ctx, x, y, w, h, radius)
        ctx.set_source(g)
        ctx.fill()
    # Bevel: light top edge, dark bottom edge.
    g = cairo.LinearGradient(0, y, 0, y + h)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.30)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 0.04)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.5)
    rounded_rect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, radius - 0.5)
    ctx.set_line_width(1)
    ctx.set_source(g)
    ctx.stroke()


def key_label(ctx, w, h, text, cx, baseline, size, lit, tracking):
    if lit:
        def draw(c):
            set_font(c, LABEL_FONT, size)
            text_path(c, text, cx, baseline, tracking)
            c.set_source_rgba(*CYAN, 1.0)
            c.fill()
        glow(ctx, w, h, draw, 2.2, strength=1.5)
    else:
        engraved_text(ctx, text, cx, baseline, size, tracking=tracking, alpha=0.78)


def led(ctx, w, h, cx, cy, lit, length=22.0):
    rounded_rect(ctx, cx - length / 2 - 1, cy - 2.5, length + 2, 5, 2.5)
    ctx.set_source_rgba(0, 0, 0, 0.7)
    ctx.fill()
    if lit:
        def draw(c):
            rounded_rect(c, cx - length / 2, cy - 1.5, length, 3, 1.5)
            c.set_source_rgba(*CYAN, 1.0)
            c.fill()
        glow(ctx, w, h, draw, 2.5, strength=2.0)
    else:
        rounded_rect(ctx, cx - length / 2, cy - 1.5, length, 3, 1.5)
        ctx.set_source_rgb(0.05, 0.10, 0.11)
        ctx.fill()


def render_key(stem, component, caption, key_y, lit, seed):
    """One key image in window coordinates, cropped to its component's bounds."""
    bx, by, bw, bh = L.relative_bounds(component)
    iw, ih = L.IMAGES[stem.format("on")]
    index = int(seed) % 5
    cx = L.key_centres_x()[index]
    surface, ctx = new_surface(W, W)
    # Draw only near the key: the full-window surface keeps the coordinates simple.
    x0, x1 = cx - L.KEY_WIDTH / 2, cx + L.KEY_WIDTH / 2
    y0, y1 = key_y
    key_cap(ctx, x0, y0, x1 - x0, y1 - y0, lit, seed=seed)
    led(ctx, W, W, cx, y0 + 8, lit)
    key_label(ctx, W, W, caption, cx, y1 - 12, 18, lit, tracking=2.5)
    return crop(surface, bx, by, iw, ih)


def icon_button(size, hovered, glyph, body=(41, 41), radius=8.0):
    w, h = size
    surface, ctx = new_surface(w, h)
    bw, bh = body
    x, y = (w - bw) / 2, (h - bh) / 2
    rounded_rect(ctx, x - 2, y - 2, bw + 4, bh + 4, radius + 2)
    ctx.set_source_rgba(0.015, 0.017, 0.019, 0.9)
    ctx.fill()
    key_cap(ctx, x, y, bw, bh - 2, hovered, radius=radius, seed=7)
    cx, cy = w / 2, y + (bh - 2) / 2
    if hovered:
        glow(ctx, w, h, lambda c: glyph(c, cx, cy, (*CYAN, 1.0)), 2.0, strength=1.6)
    else:
        glyph(ctx, cx, cy - 1, (0, 0, 0, 0.7))
        glyph(ctx, cx, cy, (*ENGRAVE, 0.9))
    return surface


def resize_glyph(ctx, cx, cy, rgba):
    """Corner brackets at the ends of a diagonal: larger / smaller."""
    s, arm = 9.5, 7.0
    ctx.new_path()
    for sx, sy in ((1, -1), (-1, 1)):
        ex, ey = cx + sx * s, cy + sy * s
        ctx.move_to(ex - sx * arm, ey)
        ctx.line_to(ex, ey)
        ctx.line_to(ex, ey - sy * arm)
    ctx.move_to(cx - s + 3.5, cy + s - 3.5)
    ctx.line_to(cx + s - 3.5, cy - s + 3.5)
    ctx.set_line_width(2.6)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_source_rgba(*rgba)
    ctx.stroke()


def gear_glyph(ctx, cx, cy, rgba):
    teeth, r_out, r_in, hole = 8, 12.5, 9.5, 4.2
    ctx.new_path()
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    steps = teeth * 4
    for k in range(steps):
        a0 = 2 * math.pi * k / steps - math.pi / 2
        a1 = 2 * math.pi * (k + 1) / steps - math.pi / 2
        r = r_out if (k % 4) in (1, 2) else r_in
        if k == 0:
            ctx.move_to(cx + r * math.cos(a0), cy + r * math.sin(a0))
        else:
            ctx.line_to(cx + r * math.cos(a0), cy + r * math.sin(a0))
        ctx.line_to(cx + r * math.cos(a1), cy + r * math.sin(a1))
    ctx.close_path()
    ctx.new_sub_path()
    ctx.arc(cx, cy, hole, 0, 2 * math.pi)
    ctx.close_path()
    ctx.set_source_rgba(*rgba)
    ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)


def fork_glyph(ctx, cx, cy, rgba):
    """A tuning fork: two prongs joined in a U above a short stem."""
    top, joint, bottom, half = cy - 12, cy + 2, cy + 12.5, 5.0
    ctx.new_path()
    ctx.move_to(cx - half, top)
    ctx.line_to(cx - half, joint)
    ctx.arc_negative(cx, joint, half, math.pi, 0)
    ctx.line_to(cx + half, top)
    ctx.move_to(cx, joint + half)
    ctx.line_to(cx, bottom)
    ctx.set_line_width(2.4)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_source_rgba(*rgba)
    ctx.stroke()


# ---------------------------------------------------------------- output

def save(surface, name):
    image = to_image(surface)
    expected = L.IMAGES[name]
    assert image.size == expected, (name, image.size, expected)
    if name == "background":
        image = image.convert("RGB")
    image.save(os.path.join(OUT_DIR, name + ".png"), optimize=True)


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    save(render_background(), "background")
    save(render_light(), "bglight")
    x, y = L.PAINTED["buttonbig"]
    save(crop(render_surround(False), x, y, *L.IMAGES["buttonbig"]), "buttonbig")
    save(crop(render_surround(True), x, y, *L.IMAGES["buttonbigir"]), "buttonbigir")
    save(render_main_knob(), "buttonbigdial")
    save(render_gain_knob(), "rotarydial")
    save(render_gain_seat(), "rotary")

    for rows, key_y in ((L.MODE_BUTTONS, L.MODE_KEY_Y), (L.SLOT_BUTTONS, L.SLOT_KEY_Y)):
        for index, (stem, component, caption) in enumerate(rows):
            for state in ("on", "off"):
                save(render_key(stem, component, caption, key_y, state == "on", index),
                     stem.format(state))

    for stem, glyph, body in (("resize", resize_glyph, (41, 41)),
                              ("settingsgear", gear_glyph, (41, 41)),
                              ("tuner", fork_glyph, (41, 36))):
        save(icon_button(L.IMAGES[stem], False, glyph, body), stem)
        save(icon_button(L.IMAGES[stem + "hover"], True, glyph, body), stem + "hover")

    total = 0
    for name in sorted(L.IMAGES):
        size = os.path.getsize(os.path.join(OUT_DIR, name + ".png"))
        total += size
        print(f"{name}_png  {L.IMAGES[name][0]} x {L.IMAGES[name][1]}  {size} bytes")
    print(f"{len(L.IMAGES)} images, {total} bytes")


if __name__ == "__main__":
    main()
