"""Reference amplifier and boost pedal the embedded models are trained on.

Both run at 48 kHz with the nonlinear stages 4x oversampled, so the models learn
the circuit rather than its aliasing. The amplifier is a chain of memoryless
nonlinearities between linear filters: input coupling, three triode-like stages
with asymmetric soft clipping and inter-stage coupling/Miller filters, a fixed
tone stack, and a push-pull power stage with mild saturation and an output
transformer band limit. One "gain" control (1.0 .. 10.0) moves the stage drives
and the coupling corners together: clean and full at 1, tight high gain at 10.
"""

import functools

import numpy as np
from scipy import signal

RATE = 48000
OVERSAMPLE = 4
TARGET_RMS_DB = -20.0  # output loudness every gain is trimmed to


def _db(v):
    return 10.0 ** (v / 20.0)


def _butter(kind, fc, fs, order=1):
    return signal.butter(order, fc, btype=kind, fs=fs, output="sos")


def _peaking(f0, gain_db, q, fs):
    """RBJ peaking biquad as one second-order section."""
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * np.pi * f0 / fs
    alpha = np.sin(w0) / (2.0 * q)
    b = [1 + alpha * a, -2 * np.cos(w0), 1 - alpha * a]
    den = [1 + alpha / a, -2 * np.cos(w0), 1 - alpha / a]
    return np.hstack([b, den])[None, :] / den[0]


def _shelf(kind, f0, gain_db, fs):
    """RBJ shelving biquad (slope 1)."""
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * np.pi * f0 / fs
    cw, sw = np.cos(w0), np.sin(w0)
    alpha = sw / 2.0 * np.sqrt(2.0)
    sa = 2.0 * np.sqrt(a) * alpha
    if kind == "low":
        b = [a * ((a + 1) - (a - 1) * cw + sa), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - sa)]
        den = [(a + 1) + (a - 1) * cw + sa, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - sa]
    else:
        b = [a * ((a + 1) + (a - 1) * cw + sa), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - sa)]
        den = [(a + 1) - (a - 1) * cw + sa, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - sa]
    return np.hstack([b, den])[None, :] / den[0]


def _filter(sos_list, x):
    return signal.sosfilt(np.vstack(sos_list), x)


def triode(v, bias):
    """Asymmetric soft clip: grid conduction limits the positive swing hard,
    cutoff limits the negative swing softly; the bias shifts the operating point."""
    u = v + bias
    y = np.where(u >= 0.0, np.tanh(u), 1.6 * np.tanh(u / 1.6))
    y0 = np.tanh(bias) if bias >= 0 else 1.6 * np.tanh(bias / 1.6)
    return y - y0


def power_stage(v):
    """Push-pull output: nearly symmetric, so mostly odd harmonics."""
    return np.tanh(v + 0.05) - np.tanh(0.05)


def _up(x):
    return signal.resample_poly(x, OVERSAMPLE, 1, window=("kaiser", 8.0))


def _down(x):
    return signal.resample_poly(x, 1, OVERSAMPLE, window=("kaiser", 8.0))


def amp_raw(x, gain):
    """The amplifier without its output trim. x: float array at 48 kHz."""
    g = (float(gain) - 1.0) / 9.0
    fs = RATE * OVERSAMPLE
    x = _filter([_butter("highpass", 20.0, RATE)], np.asarray(x, dtype=np.float64))
    v = _up(x)
    # Tight low end: the coupling corners before the clipping stages rise with gain.
    v = _filter([_butter("highpass", 40.0 + 110.0 * g, fs), _butter("lowpass", 14000.0, fs)], v)
    v = triode(_db(0.0 + 20.0 * g) * v, 0.25)
    v = _filter([_butter("highpass", 30.0 + 150.0 * g, fs), _butter("lowpass", 11000.0 - 3000.0 * g, fs),
                 _shelf("low", 250.0, -2.0 * g, fs)], v)
    v = triode(_db(0.0 + 20.0 * g) * v, -0.3)
    v = _filter([_butter("highpass", 25.0 + 60.0 * g, fs), _butter("lowpass", 9000.0 - 3000.0 * g, fs)], v)
    v = triode(_db(-6.0 + 18.0 * g) * v, 0.15)
    v = _filter([_butter("highpass", 20.0, fs)], v)
    # Tone stack: a fixed, moderate mid scoop with a little bass and treble.
    v = _filter([_shelf("low", 110.0, 2.0, fs), _peaking(650.0, -5.0 - 2.0 * g, 0.8, fs),
                 _shelf("high", 3200.0, 2.0, fs)], v)
    v = power_stage(0.9 * v)
    # Presence and the output transformer's band limit.
    v = _filter([_shelf("high", 4000.0, 1.5, fs), _butter("highpass", 40.0, fs),
                 _butter("lowpass", 13000.0, fs, order=2)], v)
    return _down(v)


def boost_raw(x, drive=0.25):
    """Mid-humped overdrive pedal at low drive: the clipping path only sees the
    mids (bass cut at its input), its output is mixed with the dry signal and
    rounded off by the tone filter; in front of the amp it tightens the low end."""
    fs = RATE * OVERSAMPLE
    x = _filter([_butter("highpass", 30.0, RATE)], np.asarray(x, dtype=np.float64))
    v = _up(x)
    path = _filter([_butter("highpass", 720.0, fs), _butter("lowpass", 5500.0, fs)], v)
    k = _db(12.0 + 30.0 * drive)
    p = k * path
    clipped = p / np.power(1.0 + np.abs(p) ** 2.5, 1.0 / 2.5)  # soft diode pair
    dry = _filter([_butter("highpass", 160.0, fs)], v)  # tighter low end through the dry path too
    v = 0.6 * dry + 0.5 * clipped
    v = _filter([_butter("lowpass", 3600.0, fs), _peaking(900.0, 3.0, 0.7, fs)], v)
    return _down(v)


@functools.lru_cache(maxsize=None)
def _calibration_signal():
    from make_data import build

    # Same mix as the held-out audio (playing, sweeps, noise), from its own seed.
    return build(seed=424242, seconds=20.0, test_scale=0.35)


def _rms_db(y):
    return 10.0 * np.log10(np.mean(np.square(y)) + 1e-30)


@functools.lru_cache(maxsize=None)
def amp_trim(gain):
    """Output trim that brings the amplifier to TARGET_RMS_DB on a fixed phrase."""
    return _db(TARGET_RMS_DB - _rms_db(amp_raw(_calibration_signal(), gain)))


@functools.lru_cache(maxsize=None)
def boost_trim():
    """The boost comes out 1 dB louder than it went in, on the same phrase."""
    cal = _calibration_signal()
    return _db(_rms_db(cal) + 1.0 - _rms_db(boost_raw(cal)))


def amp(x, gain):
    return (amp_trim(round(float(gain), 3)) * amp_raw(x, gain)).astype(np.float32)


def boost(x):
    return (boost_trim() * boost_raw(x)).astype(np.float32)
