"""The steady-tone measurements shared by the plots, the checks and the weight selection:
THD and level of a 110 Hz sine at -12 dBFS through a model or the reference."""

import numpy as np

RATE = 48000


def sine(seconds=1.5, freq=110.0, level_db=-12.0):
    t = np.arange(int(seconds * RATE)) / RATE
    return (10.0 ** (level_db / 20.0) * np.sin(2 * np.pi * freq * t)).astype(np.float32)


def thd(y, freq=110.0):
    """THD from the last second: harmonics 2..40 over the fundamental (amplitudes)."""
    y = np.asarray(y[-RATE:], dtype=np.float64)
    spec = np.abs(np.fft.rfft(y * np.hanning(len(y))))
    amp = [spec[int(round(k * freq)) - 2:int(round(k * freq)) + 3].max() for k in range(1, 41)]
    return float(np.sqrt(np.sum(np.square(amp[1:]))) / amp[0])


def level_db(y):
    return float(10.0 * np.log10(np.mean(np.square(np.asarray(y, dtype=np.float64))) + 1e-30))
