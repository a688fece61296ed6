"""Drawing helpers shared by the artwork and the preview: surfaces, textures, text."""

import math

import cairo
import numpy as np
from PIL import Image
from scipy import ndimage

CYAN = (0x4E / 255, 0xFE / 255, 0xFC / 255)
PANEL = (0.118, 0.128, 0.140)
RECESS = (0.045, 0.050, 0.056)
ENGRAVE = (0.62, 0.66, 0.70)
LABEL_FONT = "Nimbus Sans Narrow"
LOGO_FONT = "URW Gothic"


# ---------------------------------------------------------------- surfaces

def new_surface(w, h):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    return surface, cairo.Context(surface)


def surface_from_rgba(rgba):
    """float RGBA in 0..1 (straight alpha), H x W x 4, to a cairo surface."""
    h, w, _ = rgba.shape
    a = np.clip(rgba[..., 3], 0, 1)
    rgb = np.clip(rgba[..., :3], 0, 1) * a[..., None]
    bgra = np.empty((h, w, 4), dtype=np.uint8)
    bgra[..., 0] = np.round(rgb[..., 2] * 255)
    bgra[..., 1] = np.round(rgb[..., 1] * 255)
    bgra[..., 2] = np.round(rgb[..., 0] * 255)
    bgra[..., 3] = np.round(a * 255)
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    stride = surface.get_stride()
    buf = np.ndarray((h, stride), dtype=np.uint8, buffer=surface.get_data())
    buf[:, :w * 4] = bgra.reshape(h, w * 4)
    surface.mark_dirty()
    return surface


def surface_from_rgb(rgb):
    return surface_from_rgba(np.dstack([rgb, np.ones(rgb.shape[:2])]))


def to_image(surface):
    """cairo surface (premultiplied BGRA) to a PIL RGBA image."""
    surface.flush()
    w, h = surface.get_width(), surface.get_height()
    buf = np.ndarray((h, surface.get_stride()), dtype=np.uint8, buffer=surface.get_data())
    bgra = buf[:, :w * 4].reshape(h, w, 4).astype(np.float64)
    a = bgra[..., 3]
    safe = np.where(a > 0, a, 1)
    rgba = np.empty((h, w, 4), dtype=np.uint8)
    for dst, src in ((0, 2), (1, 1), (2, 0)):
        rgba[..., dst] = np.clip(np.round(bgra[..., src] * 255 / safe), 0, 255)
    rgba[..., 3] = a
    rgba[a == 0, :3] = 0
    return Image.fromarray(rgba, "RGBA")


def crop(surface, x, y, w, h):
    """A w x h surface showing surface's pixels from (x, y)."""
    out, ctx = new_surface(w, h)
    ctx.set_source_surface(surface, -x, -y)
    ctx.paint()
    return out


# ---------------------------------------------------------------- textures

def brushed(h, w, seed, base, amount=0.018, streak=45.0):
    """Horizontally brushed metal: long streaks plus a fine grain."""
    rng = np.random.default_rng(seed)
    long_streaks = ndimage.gaussian_filter(rng.standard_normal((h, w)), (0.5, streak), mode="wrap")
    long_streaks /= long_streaks.std()
    grain = ndimage.gaussian_filter(rng.standard_normal((h, w)), (0.4, 3.0), mode="wrap")
    grain /= grain.std()
    v = amount * (0.75 * long_streaks + 0.35 * grain)
    return np.dstack([np.full((h, w), c) + v for c in base])


def spun(h, w, cx, cy, seed, base, amount=0.02, sheen=0.0, sheen_angle=-0.6):
    """Spun (concentric) metal around (cx, cy); sheen adds the bow-tie highlight of a
    fixed light, left out on parts that rotate."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    r = np.hypot(x + 0.5 - cx, y + 0.5 - cy)
    theta = np.arctan2(y + 0.5 - cy, x + 0.5 - cx)
    rings = ndimage.gaussian_filter1d(rng.standard_normal(int(r.max() * 4) + 8), 1.2)
    rings /= rings.std()
    v = amount * np.interp(r * 4, np.arange(len(rings)), rings)
    if sheen:
        v += sheen * np.cos(2 * (theta - sheen_angle)) ** 8
    return np.dstack([np.full((h, w), c) + v for c in base])


def knurl_shade(h, w, cx, cy, teeth, r0, r1, base, depth=0.05):
    """A knurled skirt between r0 and r1: brightness ripples with the angle (teeth),
    supersampled so the ridges stay clean."""
    ss = 4
    y, x = np.mgrid[0:h * ss, 0:w * ss].astype(np.float64)
    x = (x + 0.5) / ss - cx
    y = (y + 0.5) / ss - cy
    r = np.hypot(x, y)
    theta = np.arctan2(y, x)
    ridge = 0.5 + 0.5 * np.cos(teeth * theta)
    shade = np.dstack([np.full(r.shape, c) - depth + 2 * depth * ridge for c in base])
    inside = ((r >= r0) & (r <= r1)).astype(np.float64)
    rgba = np.dstack([shade, inside])
    rgba = rgba.reshape(h, ss, w, ss, 4).mean(axis=(1, 3))
    a = rgba[..., 3:4]
    rgb = np.where(a > 0, rgba[..., :3] / np.maximum(a, 1e-9), 0)
    return np.dstack([rgb, a[..., 0]])


# ---------------------------------------------------------------- vector helpers

def rounded_rect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def blurred(surface, radius):
    """Gaussian blur of a whole surface (premultiplied, so alpha blurs correctly)."""
    surface.flush()
    w, h = surface.get_width(), surface.get_height()
    buf = np.ndarray((h, surface.get_stride()), dtype=np.uint8, buffer=surface.get_data())
    px = buf[:, :w * 4].reshape(h, w, 4).astype(np.float64)
    for c in range(4):
        px[..., c] = ndimage.gaussian_filter(px[..., c], radius)
    out = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    obuf = np.ndarray((h, out.get_stride()), dtype=np.uint8, buffer=out.get_data())
    obuf[:, :w * 4] = np.clip(np.round(px), 0, 255).astype(np.uint8).reshape(h, w * 4)
    out.mark_dirty()
    return out


def glow(target_ctx, w, h, draw, radius, strength=1.0):
    """Draws draw(ctx) blurred under itself: a soft light bloom."""
    layer, lctx = new_surface(w, h)
    draw(lctx)
    soft = blurred(layer, radius)
    target_ctx.save()
    target_ctx.set_source_surface(soft, 0, 0)
    target_ctx.paint_with_alpha(min(strength, 1.0))
    if strength > 1.0:
        target_ctx.set_source_surface(soft, 0, 0)
        target_ctx.paint_with_alpha(strength - 1.0)
    target_ctx.restore()
    target_ctx.set_source_surface(layer, 0, 0)
    target_ctx.paint()


def set_font(ctx, family, size, bold=True):
    ctx.select_font_face(family, cairo.FONT_SLANT_NORMAL,
                         cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    ctx.set_font_options(options)


def text_width(ctx, text, tracking=0.0):
    return sum(ctx.text_extents(ch).x_advance for ch in text) + tracking * (len(text) - 1)


def text_path(ctx, text, cx, baseline, tracking=0.0, align="centre"):
    """Adds the text's outline to the path, letter-spaced, aligned about cx."""
    width = text_width(ctx, text, tracking)
    x = {"centre": cx - width / 2, "left": cx, "right": cx - width}[align]
    for ch in text:
        ctx.move_to(x, baseline)
        ctx.text_path(ch)
        x += ctx.text_extents(ch).x_advance + tracking


def engraved_text(ctx, text, cx, baseline, size, tracking=2.0, colour=ENGRAVE,
                  alpha=0.85, family=LABEL_FONT, align="centre"):
    """Text cut into the panel: dark lip above, faint light lip below."""
    set_font(ctx, family, size)
    for dy, rgba in ((-1.0, (0, 0, 0, 0.75)), (1.0, (1, 1, 1, 0.10))):
        ctx.new_path()
        text_path(ctx, text, cx, baseline + dy, tracking, align)
        ctx.set_source_rgba(*rgba)
        ctx.fill()
    ctx.new_path()
    text_path(ctx, text, cx, baseline, tracking, align)
    ctx.set_source_rgba(*colour, alpha)
    ctx.fill()


def screw(ctx, cx, cy, r=7.0, angle=0.6):
    """A countersunk hex screw, lit from the top."""
    g = cairo.RadialGradient(cx, cy + 1, r * 0.2, cx, cy + 1, r + 2.5)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.0)
    g.add_color_stop_rgba(0.75, 0, 0, 0, 0.55)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    ctx.arc(cx, cy + 1, r + 2.5, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    g = cairo.LinearGradient(cx, cy - r, cx, cy + r)
    g.add_color_stop_rgb(0.0, 0.42, 0.45, 0.48)
    g.add_color_stop_rgb(1.0, 0.16, 0.17, 0.19)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source(g)
    ctx.fill()
    ctx.arc(cx, cy, r - 0.5, 0, 2 * math.pi)
    ctx.set_source_rgba(1, 1, 1, 0.18)
    ctx.set_line_width(1)
    ctx.stroke()
    ctx.new_path()
    for k in range(6):
        a = angle + k * math.pi / 3
        px, py = cx + 0.5 * r * math.cos(a), cy + 0.5 * r * math.sin(a)
        (ctx.move_to if k == 0 else ctx.line_to)(px, py)
    ctx.close_path()
    ctx.set_source_rgb(0.06, 0.065, 0.07)
    ctx.fill()


def ring(ctx, cx, cy, r_in, r_out):
    ctx.new_path()
    ctx.arc(cx, cy, r_out, 0, 2 * math.pi)
    ctx.new_sub_path()
    ctx.arc_negative(cx, cy, r_in, 2 * math.pi, 0)
