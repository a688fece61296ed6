#pragma once

#include <cstddef>
#include <vector>

namespace zelvo::test
{
/** Measures a sine's passage through a resampler: its gain at its own frequency and the
    strongest other component inside a band. */
struct ToneMeasurement
{
    double gainDb = 0.0;      // least-squares amplitude of the tone / input amplitude
    double spuriousDb = -400; // strongest component in [0, bandHz] away from the tone, re input amplitude
    double spuriousHz = 0.0;
};

/** signal holds a steady stretch at `rate`; the tone had amplitude `amplitude` and
    frequency toneHz (which may lie above rate / 2, then it has no own bins). */
ToneMeasurement measureTone (const std::vector<double>& signal, double rate, double toneHz, double amplitude, double bandHz);

} // namespace zelvo::test
