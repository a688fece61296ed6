"""Guitar-like DI audio for training, generated from a seed.

Plucked strings are Karplus-Strong loops (a delay line with a loss filter, run as
one IIR filter) excited by a shaped noise burst; the pick position, brightness,
decay and level vary per note. The material: single notes across E2..E6, power
chords, open chords (strummed), palm mutes, and then sine sweeps and noise bursts
at several levels. The held-out part comes from its own seed and is never trained on.

    python3 make_data.py OUTDIR [--seed N] [--train-seconds S] [--val-seconds S]
writes OUTDIR/train_in.f32, OUTDIR/val_in.f32, OUTDIR/tones_in.f32 (held tones for
the second training stage) and OUTDIR/lowtones_in.f32 (held low notes for the third),
raw mono float32 at 48 kHz. Parts already there are kept (--force rewrites them).
"""

import argparse
import os

import numpy as np
from scipy import signal

RATE = 48000
OPEN_STRINGS = [40, 45, 50, 55, 59, 64]  # MIDI notes of a guitar in standard tuning


def midi_hz(m):
    return 440.0 * 2.0 ** ((m - 69) / 12.0)


def pluck(rng, freq, seconds, level, brightness, decay, pick_pos):
    n = int(seconds * RATE)
    period = RATE / freq
    delay = max(2, int(period - 0.5))
    # Excitation: a noise burst one period long, low-passed for a softer pick and
    # comb-filtered for the pick position along the string.
    burst = rng.uniform(-1.0, 1.0, delay)
    b_lp = signal.butter(1, min(0.99, brightness), output="ba")
    burst = signal.lfilter(*b_lp, burst)
    p = max(1, int(pick_pos * delay))
    burst[p:] -= burst[:-p].copy()
    exc = np.zeros(n)
    exc[: min(n, delay)] = burst[: min(n, delay)]
    # Loss per round trip sets the decay time (in seconds, to -60 dB).
    rho = 10.0 ** (-3.0 * period / (decay * RATE))
    a = np.zeros(delay + 2)
    a[0] = 1.0
    a[delay] = -0.5 * rho
    a[delay + 1] = -0.5 * rho
    y = signal.lfilter([1.0], a, exc)
    peak = np.max(np.abs(y)) + 1e-12
    return level * y / peak


def _pickup(x):
    # Magnetic pickup: a resonance from the coil inductance and cable capacitance.
    sos = np.vstack([signal.butter(2, 4500.0, "lowpass", fs=RATE, output="sos"),
                     signal.butter(1, 60.0, "highpass", fs=RATE, output="sos")])
    b, a = _resonance(3200.0, 4.0, 1.2)
    return signal.lfilter(b, a, signal.sosfilt(sos, x))


def _resonance(f0, gain_db, q):
    amp = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * np.pi * f0 / RATE
    alpha = np.sin(w0) / (2.0 * q)
    b = np.array([1 + alpha * amp, -2 * np.cos(w0), 1 - alpha * amp])
    a = np.array([1 + alpha / amp, -2 * np.cos(w0), 1 - alpha / amp])
    return b / a[0], a / a[0]


def _place(out, pos, x):
    end = min(len(out), pos + len(x))
    if end > pos:
        out[pos:end] += x[: end - pos]


def _level(rng, lo_db=-30.0, hi_db=-4.0):
    return 10.0 ** (rng.uniform(lo_db, hi_db) / 20.0)


def guitar_phrase(seed, seconds):
    """A stretch of mixed playing: single notes, power chords, open chords, palm mutes."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    out = np.zeros(n + RATE * 3)
    pos = 0
    while pos < n:
        kind = rng.choice(["single", "power", "open", "mute"], p=[0.35, 0.25, 0.2, 0.2])
        level = _level(rng)
        bright = rng.uniform(0.15, 0.85)
        pick = rng.uniform(0.08, 0.3)
        if kind == "single":
            note = int(rng.integers(40, 89))  # E2 .. E6
            dur = rng.uniform(0.12, 1.6)
            x = pluck(rng, midi_hz(note), dur + 0.3, level, bright, rng.uniform(0.8, 4.0), pick)
            x[int(dur * RATE):] *= np.linspace(1.0, 0.0, len(x) - int(dur * RATE))
            _place(out, pos, x)
        elif kind == "power":
            root = int(rng.integers(40, 58))
            dur = rng.uniform(0.2, 1.4)
            for i, iv in enumerate([0, 7, 12][: int(rng.integers(2, 4))]):
                x = pluck(rng, midi_hz(root + iv), dur + 0.2, level * 0.7, bright, rng.uniform(1.0, 4.0), pick)
                x[int(dur * RATE):] *= np.linspace(1.0, 0.0, len(x) - int(dur * RATE))
                _place(out, pos + int(i * rng.uniform(0.002, 0.012) * RATE), x)
        elif kind == "open":
            shapes = [[0, 2, 2, 1, 0, 0], [0, 0, 2, 2, 2, 0], [0, 3, 2, 0, 1, 0], [3, 2, 0, 0, 0, 3], [0, 0, 0, 2, 3, 2]]
            frets = shapes[int(rng.integers(len(shapes)))]
            shift = int(rng.integers(0, 5))
            dur = rng.uniform(0.6, 2.5)
            down = rng.random() < 0.6
            strum = rng.uniform(0.008, 0.035)
            order = range(6) if down else range(5, -1, -1)
            for i, s in enumerate(order):
                x = pluck(rng, midi_hz(OPEN_STRINGS[s] + frets[s] + shift), dur, level * 0.5, bright,
                          rng.uniform(1.5, 5.0), pick)
                _place(out, pos + int(i * strum * RATE), x)
        else:
            root = int(rng.integers(40, 52))
            count = int(rng.integers(2, 9))
            gap = rng.uniform(0.09, 0.25)
            for i in range(count):
                for iv in [0, 7]:
                    x = pluck(rng, midi_hz(root + iv), gap * 1.2, level * 0.6, bright * 0.5,
                              rng.uniform(0.08, 0.25), pick)
                    _place(out, pos + int(i * gap * RATE), x)
            dur = count * gap
        pos += int((dur + rng.uniform(-0.1, 0.25)) * RATE)
        pos = max(pos, 0)
    return _pickup(out[:n]).astype(np.float64)


def sweep(seconds, level, f0=30.0, f1=20000.0):
    t = np.arange(int(seconds * RATE)) / RATE
    k = np.log(f1 / f0)
    phase = 2 * np.pi * f0 * seconds / k * (np.exp(t * k / seconds) - 1.0)
    fade = np.minimum(1.0, np.minimum(t, seconds - t) / 0.02)
    return level * np.sin(phase) * fade


def noise_burst(rng, seconds, level):
    x = rng.standard_normal(int(seconds * RATE))
    x = signal.sosfilt(signal.butter(1, [40.0, 12000.0], "bandpass", fs=RATE, output="sos"), x)
    x *= level / (np.sqrt(np.mean(x * x)) + 1e-12)
    fade = np.minimum(1.0, np.minimum(np.arange(len(x)), np.arange(len(x))[::-1]) / (0.005 * RATE))
    return x * fade


def test_signals(rng, scale=1.0):
    """Sweeps and noise bursts at several levels, with short gaps."""
    parts = []
    for lvl_db in [-36.0, -24.0, -12.0, -4.0]:
        parts.append(sweep(3.0 * scale, 10.0 ** (lvl_db / 20.0)))
        parts.append(np.zeros(RATE // 5))
    for lvl_db in [-42.0, -30.0, -20.0, -12.0]:
        parts.append(noise_burst(rng, 0.6 * scale, 10.0 ** (lvl_db / 20.0)))
        parts.append(np.zeros(RATE // 10))
    return np.concatenate(parts)


def steady_tones(seed):
    """Held tones (10 pitches x 5 levels, 0.4 s each, shuffled) after 0.2 s of silence, so
    the amplifier's harmonic balance at each level is seen in steady state. Used by the
    second training stage."""
    rng = np.random.default_rng(seed + 2)
    freqs = [55.0, 82.4, 110.0, 146.8, 196.0, 261.6, 329.6, 440.0, 659.3, 880.0]
    combos = [(f, lvl) for f in freqs for lvl in (-30.0, -24.0, -18.0, -12.0, -6.0)]
    rng.shuffle(combos)
    n = int(0.4 * RATE)
    t = np.arange(n) / RATE
    fade = np.minimum(1.0, np.minimum(t, t[::-1]) / 0.01)
    parts = [np.zeros(RATE // 5)]
    for f, lvl in combos:
        parts.append(10.0 ** (lvl / 20.0) * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) * fade)
    return np.concatenate(parts).astype(np.float32)


def low_tones(seed):
    """Held low notes for the third training stage: a grid of 8 pitches (82-220 Hz) x
    5 levels (-24 .. -6 dBFS) plus 40 tones of random pitch and level in that range,
    0.5-1 s each, some fading slowly, shuffled. Low steady notes are where a model's
    harmonic balance shows most plainly and where the playing has too little of it."""
    rng = np.random.default_rng(seed + 3)
    tones = [(f, lvl, 0.6, 0.0) for f in (82.4, 98.0, 110.0, 123.5, 146.8, 164.8, 196.0, 220.0)
             for lvl in (-24.0, -18.0, -12.0, -9.0, -6.0)]
    for _ in range(40):
        tones.append((float(np.exp(rng.uniform(np.log(80.0), np.log(220.0)))), float(rng.uniform(-24.0, -6.0)),
                      float(rng.uniform(0.5, 1.0)), float(rng.choice([0.0, rng.uniform(2.0, 6.0)]))))
    order = rng.permutation(len(tones))
    parts = [np.zeros(RATE // 5)]
    for i in order:
        f, lvl, dur, fade_db = tones[i]
        t = np.arange(int(dur * RATE)) / RATE
        env = 10.0 ** ((lvl - fade_db * t / dur) / 20.0) * np.minimum(1.0, np.minimum(t, t[::-1]) / 0.01)
        parts.append(env * np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)))
        parts.append(np.zeros(RATE // 20))
    return np.concatenate(parts).astype(np.float32)


def build(seed, seconds, test_scale):
    rng = np.random.default_rng(seed + 1)
    tests = test_signals(rng, test_scale)
    guitar = guitar_phrase(seed, max(1.0, seconds - len(tests) / RATE))
    x = np.concatenate([guitar, tests])
    return np.clip(x, -0.98, 0.98).astype(np.float32)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--train-seconds", type=float, default=180.0)
    ap.add_argument("--val-seconds", type=float, default=30.0)
    ap.add_argument("--force", action="store_true", help="rewrite parts that already exist")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    parts = {"train": lambda: build(args.seed, args.train_seconds, 1.0),
             "val": lambda: build(args.seed + 1000, args.val_seconds, 0.35),
             "tones": lambda: steady_tones(args.seed),
             "lowtones": lambda: low_tones(args.seed)}
    for part, make in parts.items():
        path = os.path.join(args.outdir, part + "_in.f32")
        if args.force or not os.path.exists(path):  # each part has its own seed, so a kept one is the same
            make().tofile(path)


if __name__ == "__main__":
    main()
