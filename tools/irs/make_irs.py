#!/usr/bin/python3
"""Generates the 18 factory cabinet impulse responses.

Each cabinet is a chain of simple physical stages, all linear and applied to a unit
impulse at 48 kHz:

  speaker  - cone/suspension resonance (second-order high-pass with a Q above 0.707),
             cone break-up peaks and dips, mass-controlled high-frequency roll-off;
  cabinet  - closed back: box stiffness raises the resonance and its Q, plus a box
             mode; open back: dipole cancellation of the low end and the rear wave
             that reflects off the wall behind the cabinet; several cones in one box
             arrive at the microphone with their own delays;
  mic      - proximity effect (low shelf that grows as the distance shrinks), the
             capsule's presence peak, off-axis and cone-edge darkening, the comb of
             the nearest reflection (grille/baffle for close placements, the floor for
             a distant one);
  room     - a few early reflections and a short diffuse tail, faded to silence.

Output: resources/irs/Zelvo_<n>.bin in the embedded layout (8-byte little-endian
double 48000.0, then little-endian float32 samples), and a plot of all magnitude
responses. Deterministic: the only randomness uses fixed seeds.

Run from the repository root:  /usr/bin/python3 tools/irs/make_irs.py
"""

import math
import os
import struct
import sys
from dataclasses import dataclass, field

import numpy as np
from scipy import signal

FS = 48000.0
SPEED_OF_SOUND = 343.0
CONE_DIAMETER_M = 0.30
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT_DIR = os.path.join(REPO, "resources", "irs")
PLOT_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "responses.png")

# Sample counts of the shipped resources: half a second, one sample longer for most.
LENGTHS = {n: 24001 for n in range(1, 19)}
for n in (5, 7, 14, 15):
    LENGTHS[n] = 24000

# Every cabinet gets the same average power gain over 100 Hz .. 5 kHz, so switching
# cabinets changes the tone, not the level; the common gain keeps every peak <= PEAK.
PEAK = 0.98


# ---------------------------------------------------------------- biquads (RBJ cookbook)

def _normalise(b, a):
    b = np.asarray(b, dtype=float)
    a = np.asarray(a, dtype=float)
    return b / a[0], a / a[0]


def peaking(f0, gain_db, q):
    A = 10 ** (gain_db / 40)
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / (2 * q)
    return _normalise([1 + alpha * A, -2 * math.cos(w), 1 - alpha * A],
                      [1 + alpha / A, -2 * math.cos(w), 1 - alpha / A])


def low_shelf(f0, gain_db, slope=1.0):
    A = 10 ** (gain_db / 40)
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / 2 * math.sqrt((A + 1 / A) * (1 / slope - 1) + 2)
    c = math.cos(w)
    s = 2 * math.sqrt(A) * alpha
    return _normalise([A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c),
                       A * ((A + 1) - (A - 1) * c - s)],
                      [(A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c),
                       (A + 1) + (A - 1) * c - s])


def high_shelf(f0, gain_db, slope=1.0):
    A = 10 ** (gain_db / 40)
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / 2 * math.sqrt((A + 1 / A) * (1 / slope - 1) + 2)
    c = math.cos(w)
    s = 2 * math.sqrt(A) * alpha
    return _normalise([A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c),
                       A * ((A + 1) + (A - 1) * c - s)],
                      [(A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c),
                       (A + 1) - (A - 1) * c - s])


def highpass2(f0, q):
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _normalise([(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha])


def lowpass2(f0, q):
    w = 2 * math.pi * f0 / FS
    alpha = math.sin(w) / (2 * q)
    c = math.cos(w)
    return _normalise([(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + alpha, -2 * c, 1 - alpha])


def highpass1(f0):
    k = math.tan(math.pi * f0 / FS)
    return _normalise([1, -1], [1 + k, k - 1])


def lowpass1(f0):
    k = math.tan(math.pi * f0 / FS)
    return _normalise([k, k], [1 + k, k - 1])


def apply(filters, x):
    for b, a in filters:
        x = signal.lfilter(b, a, x)
    return x


def add_arrival(y, delay_s, gain, spread_s=0.0):
    """Adds a copy of the unit impulse arriving after delay_s.

    A cone or a reflecting surface is not a point: its sound arrives over a short
    spread of path lengths, modelled as a Hann-shaped arrival of total gain.
    """
    centre = delay_s * FS
    half = max(spread_s * FS / 2, 1.0)
    lo = max(int(math.floor(centre - half)), 0)
    hi = min(int(math.ceil(centre + half)), len(y) - 1)
    taps = np.arange(lo, hi + 1)
    w = np.cos(np.clip((taps - centre) / half, -1, 1) * math.pi / 2) ** 2
    if w.sum() > 0:
        y[lo:hi + 1] += gain * w / w.sum()


# ---------------------------------------------------------------- the three models

@dataclass
class Speaker:
    name: str
    resonance_hz: float       # free-air resonance
    resonance_q: float
    breakup: list             # (frequency, gain dB, Q) peaks and dips of the cone
    rolloff_hz: float         # where the cone stops following the voice coil
    air_hz: float             # first-order cut for the last octave


@dataclass
class Cabinet:
    name: str
    closed: bool
    cone_offsets_m: list      # other cones' centres relative to the miked one
    box_mode: tuple = None    # (frequency, gain dB, Q) of the enclosure
    wall_distance_m: float = 0.0  # open back: distance to the wall behind


@dataclass
class Mic:
    name: str
    distance_m: float
    proximity_db: float       # low shelf boost at this distance
    presence: list            # capsule peaks (frequency, gain dB, Q)
    off_axis_hz: float        # second-order roll-off from angle and cone position
    edge_shelf_db: float      # cone edge radiates less top than the dust cap
    reflection: tuple         # (extra path m, gain, low-pass Hz) of the nearest reflector;
                              # gain ~ spreading loss d / (d + extra) times absorption
    room_db: float            # early room level relative to the direct sound
    seed: int = 0
    extra: list = field(default_factory=list)


SPEAKERS = [
    Speaker("Warm alnico", 78, 1.05,
            [(420, -1.5, 0.8), (1250, 3.0, 1.3), (2500, 4.5, 2.2), (3600, -4.0, 3.0),
             (4300, 2.0, 3.0)], 4700, 7000),
    Speaker("Forward ceramic", 88, 1.2,
            [(650, -1.0, 1.0), (1900, 4.0, 1.4), (3100, 6.5, 2.5), (4100, -6.0, 4.0),
             (5300, 3.5, 3.0)], 5800, 8500),
    Speaker("Bright ceramic", 98, 1.3,
            [(520, -4.5, 0.7), (1500, -1.0, 1.5), (2800, 4.0, 1.6), (4500, 5.5, 2.2),
             (6000, -3.0, 3.0), (7000, 3.0, 3.0)], 7400, 11000),
]

CABINETS = [
    Cabinet("1x12 open back", False, [], box_mode=(190, 1.5, 1.4), wall_distance_m=0.35),
    Cabinet("4x12 closed back", True, [(0.33, 0.0), (0.0, 0.33), (0.33, 0.33)],
            box_mode=(115, 2.5, 1.6)),
]

MICS = [
    Mic("close, dust cap", 0.025, 6.0, [(5200, 4.5, 1.4), (9000, 2.0, 1.2)], 16000, 0.0,
        (0.05, 0.20, 9000), -34, seed=11),
    Mic("close, cone edge 45 deg", 0.035, 5.0, [(4200, 2.0, 1.6)], 4200, -5.0,
        (0.07, 0.25, 6000), -32, seed=23),
    Mic("30 cm, on axis", 0.30, 1.0, [(6500, 1.5, 0.8), (11000, 2.0, 0.7)], 14000, -1.0,
        (0.46, 0.35, 3500), -19, seed=37),
]


def speaker_chain(sp: Speaker, cab: Cabinet, mic: Mic):
    filters = []
    if cab.closed:
        # The trapped air adds stiffness: resonance and Q go up.
        filters.append(highpass2(sp.resonance_hz * 1.26, sp.resonance_q * 1.12))
    else:
        filters.append(highpass2(sp.resonance_hz, sp.resonance_q * 0.85))
        # Front and rear waves cancel at long wavelengths; a close mic sits in the
        # near field where the cancellation is weaker.
        filters.append(highpass1(60 + 280 * min(mic.distance_m, 0.3)))
    if cab.box_mode:
        filters.append(peaking(*cab.box_mode))
    for f, g, q in sp.breakup:
        filters.append(peaking(f, g, q))
    filters.append(lowpass2(sp.rolloff_hz, 0.75))
    filters.append(lowpass2(sp.rolloff_hz * 1.35, 0.6))
    filters.append(lowpass1(sp.air_hz))
    return filters


def mic_chain(mic: Mic):
    filters = [low_shelf(140, mic.proximity_db, 0.7), highpass2(58, 0.6)]
    for f, g, q in mic.presence:
        filters.append(peaking(f, g, q))
    if mic.edge_shelf_db:
        filters.append(high_shelf(2200, mic.edge_shelf_db, 0.8))
    filters.append(lowpass2(mic.off_axis_hz, 0.65))
    filters.append(lowpass2(17500, 0.7))
    return filters


def acoustic_path(cab: Cabinet, mic: Mic, n):
    """Direct sound at t = 0 plus everything that arrives later at the microphone."""
    path = np.zeros(n)
    path[0] = 1.0
    d = mic.distance_m

    # Nearest reflector: grille and baffle for close placements, the floor further out.
    extra, gain, lp = mic.reflection
    refl = np.zeros(n)
    add_arrival(refl, extra / SPEED_OF_SOUND, gain, 0.25 * extra / SPEED_OF_SOUND)
    path += apply([lowpass1(lp)], refl)

    # Other cones of the same box. Seen off axis, a cone's 30 cm face arrives over a
    # spread of path lengths (D sin angle): a linear-phase loss of top, i.e. beaming.
    for dx, dy in cab.cone_offsets_m:
        r = math.sqrt(d * d + dx * dx + dy * dy)
        other = np.zeros(n)
        sin_angle = math.sqrt(dx * dx + dy * dy) / r
        spread = CONE_DIAMETER_M * sin_angle / SPEED_OF_SOUND
        add_arrival(other, (r - d) / SPEED_OF_SOUND + spread / 2, d / r, spread)
        path += other

    # Open back: the inverted rear wave travels round the cabinet via the wall behind.
    if not cab.closed:
        depth = 0.24
        extra_back = 2 * cab.wall_distance_m + depth
        back = np.zeros(n)
        level = max(d / (d + extra_back), 0.12)
        add_arrival(back, extra_back / SPEED_OF_SOUND, -0.75 * level, 0.5e-3)
        path += apply([lowpass2(700, 0.6), highpass1(70)], back)

    # Early room: sparse reflections 4..40 ms, then a diffuse tail (RT60 about 0.3 s).
    rng = np.random.default_rng(mic.seed + (7 if cab.closed else 0))
    room = np.zeros(n)
    level = 10 ** (mic.room_db / 20)
    times = np.sort(rng.uniform(0.004, 0.040, 9))
    for t in times:
        sign = rng.choice([-1.0, 1.0])
        add_arrival(room, t, sign * level * (0.012 / t) ** 0.5, 0.4e-3)
    t = np.arange(n) / FS
    rt60 = 0.30
    tail = rng.standard_normal(n) * np.exp(-6.91 * t / rt60)
    tail *= np.clip((t - 0.012) / 0.02, 0.0, 1.0)
    tail = apply([lowpass2(3200, 0.7), highpass2(90, 0.7)], tail)
    room += tail * level * 0.035
    room = apply([lowpass1(5000)], room)
    return path + room


def make_ir(sp, cab, mic, n):
    # Work longer than the result so filter tails settle before the fade.
    work = n + 4096
    ir = acoustic_path(cab, mic, work)
    ir = apply(speaker_chain(sp, cab, mic), ir)
    ir = apply(mic_chain(mic), ir)
    ir = ir[:n]
    # Fade the last 120 ms to silence.
    fade = int(0.12 * FS)
    ir[-fade:] *= 0.5 * (1 + np.cos(np.linspace(0, math.pi, fade)))
    # The high-passes already remove DC; what truncation leaves is taken out with a
    # slow, tail-weighted correction that leaves the audible band untouched.
    w = np.exp(-np.arange(n) / (0.05 * FS)) * np.sin(np.linspace(0, math.pi, n)) ** 2
    ir -= w * (ir.sum() / w.sum())
    return ir


def band_power(ir, lo=100.0, hi=5000.0):
    spec = np.abs(np.fft.rfft(ir, 1 << 16))
    freqs = np.fft.rfftfreq(1 << 16, 1 / FS)
    band = (freqs >= lo) & (freqs <= hi)
    # Average on a log-frequency axis, like the ear.
    weights = 1 / freqs[band]
    return float(np.sum(spec[band] ** 2 * weights) / np.sum(weights))


def write_resource(path, ir):
    with open(path, "wb") as f:
        f.write(struct.pack("<d", 48000.0))
        f.write(np.asarray(ir, dtype="<f4").tobytes())


def cabinets():
    """The 18 combinations in resource order: speaker, then cabinet, then mic."""
    number = 1
    for sp in SPEAKERS:
        for cab in CABINETS:
            for mic in MICS:
                yield number, sp, cab, mic
                number += 1


def describe(ir):
    spec = np.abs(np.fft.rfft(ir, 1 << 16))
    freqs = np.fft.rfftfreq(1 << 16, 1 / FS)
    db = 20 * np.log10(np.maximum(spec, 1e-12))

    def level(lo, hi):
        band = (freqs >= lo) & (freqs < hi)
        return 10 * np.log10(np.mean(spec[band] ** 2))

    ref = level(100, 5000)
    low, mid, high = level(60, 250) - ref, level(400, 1200) - ref, level(2000, 5000) - ref
    peak_band = (freqs >= 1000) & (freqs < 8000)
    upper_peak = freqs[peak_band][np.argmax(db[peak_band])]
    # Where the top has fallen 12 dB below the 100 Hz..5 kHz average.
    above = (freqs > upper_peak) & (db < ref - 12)
    cutoff = freqs[above][0] if np.any(above) else freqs[-1]
    return low, mid, high, upper_peak, cutoff


def plot(responses):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, 1, figsize=(11, 12), sharex=True)
    colours = ["#00b4c8", "#0070a0", "#60d060", "#e08020", "#c03030", "#9050c0"]
    freqs = np.fft.rfftfreq(1 << 16, 1 / FS)
    for (number, sp, cab, mic, ir) in responses:
        ax = axes[(number - 1) // 6]
        spec = np.abs(np.fft.rfft(ir, 1 << 16))
        db = 20 * np.log10(np.maximum(spec, 1e-9))
        sel = (freqs >= 40) & (freqs <= 20000)
        style = "-" if cab.closed else "--"
        ax.semilogx(freqs[sel], db[sel], style, lw=1.2, color=colours[(number - 1) % 6],
                    label=f"Zelvo {number}: {cab.name}, {mic.name}")
    for i, ax in enumerate(axes):
        ax.set_title(f"{SPEAKERS[i].name} speaker (Zelvo {6 * i + 1} to {6 * i + 6})")
        ax.set_ylabel("magnitude (dB)")
        ax.set_xlim(40, 20000)
        ax.set_ylim(-50, 25)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8, loc="lower left")
    axes[-1].set_xlabel("frequency (Hz)")
    fig.suptitle("Factory cabinets: magnitude responses, 48 kHz", fontsize=13)
    fig.tight_layout()
    fig.savefig(PLOT_PATH, dpi=90, metadata={"Software": None})
    plt.close(fig)


def main():
    raw = [(number, sp, cab, mic, make_ir(sp, cab, mic, LENGTHS[number]))
           for number, sp, cab, mic in cabinets()]
    # Equal loudness, then one common gain for headroom.
    target = 1.0
    scaled = [(number, sp, cab, mic, ir * math.sqrt(target / band_power(ir)))
              for number, sp, cab, mic, ir in raw]
    headroom = PEAK / max(float(np.max(np.abs(ir))) for *_, ir in scaled)
    responses = [(number, sp, cab, mic, ir * headroom) for number, sp, cab, mic, ir in scaled]

    os.makedirs(OUT_DIR, exist_ok=True)
    print("| IR | speaker | cabinet | mic | lows | mids | highs | upper peak | -12 dB | peak |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for number, sp, cab, mic, ir in responses:
        write_resource(os.path.join(OUT_DIR, f"Zelvo_{number}.bin"), ir)
        low, mid, high, upper_peak, cutoff = describe(ir)
        print(f"| {number} | {sp.name} | {cab.name} | {mic.name} | {low:+.1f} | {mid:+.1f} | "
              f"{high:+.1f} | {upper_peak / 1000:.1f} kHz | {cutoff / 1000:.1f} kHz | "
              f"{np.max(np.abs(ir)):.3f} |")
    plot(responses)
    print(f"wrote {len(responses)} impulse responses to {OUT_DIR} and {PLOT_PATH}",
          file=sys.stderr)


if __name__ == "__main__":
    main()
