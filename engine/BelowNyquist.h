#pragma once

/** A filter frequency for the tone filters' formulas, kept below half the rate.

    At or above the Nyquist frequency the formulas fold back or leave the unit circle
    (a bandwidth's tan turns negative, a shelf's or low-pass's angle passes pi), which
    happens only at low host rates. Such a frequency is taken at 0.45 of the rate
    instead: far enough below the Nyquist frequency that the band still rings down
    quickly. Below half the rate the frequency is returned unchanged, so the
    coefficients there are exactly those of the formulas. */
inline double belowNyquist (double hz, double sampleRate) noexcept
{
    constexpr double highestFractionOfRate = 0.45;
    return hz < 0.5 * sampleRate ? hz : highestFractionOfRate * sampleRate;
}
