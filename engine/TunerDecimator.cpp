/*
 * Decimates the tuner input by an integer factor. factorFor() picks the factor, prepare() sets
 * three cascaded low-pass biquads for it and then resets, and the inline push() filters every
 * sample and emits every factor-th one.
 */
#include "engine/TunerDecimator.h"

#include <cmath>
#include <numbers>

int TunerDecimator::factorFor (double sampleRate) noexcept
{
    constexpr double highestAnalysisRate = 48000.0;
    // The negated comparison also sends NaN to factor 1. For example, 88200 Hz gives ceil(1.8375)
    // = 2 and 192000 Hz gives 4.
    if (! (sampleRate > highestAnalysisRate))
        return 1;
    return (int) std::ceil (sampleRate / highestAnalysisRate);
}

void TunerDecimator::prepare (double sampleRate, int newFactor) noexcept
{
    factor = newFactor < 1 ? 1 : newFactor;

    // Butterworth poles of order 6 as three sections with Q = 1 / (2 sin((2k + 1) pi / 12)),
    // bilinear low-passes at a fifth of the decimated rate.
    const double cutoffHz = 0.2 * sampleRate / factor;
    const double w = 2.0 * std::numbers::pi * cutoffHz / sampleRate;
    const double cosW = std::cos (w), sinW = std::sin (w);
    for (size_t k = 0; k < sections.size(); ++k)
    {
        // For k = 0, 1 and 2 this gives Q of about 1.93, 0.71 and 0.52.
        const double q = 1.0 / (2.0 * std::sin ((double) (2 * k + 1) * std::numbers::pi / 12.0));
        const double alpha = sinW / (2.0 * q);
        const double a0 = 1.0 + alpha;
        auto& section = sections[k];
        section.b0 = (1.0 - cosW) * 0.5 / a0;
        section.b1 = (1.0 - cosW) / a0;
        section.b2 = section.b0;
        section.a1 = -2.0 * cosW / a0;
        section.a2 = (1.0 - alpha) / a0;
    }
    // Clears the delay state and the group position so the new coefficients start from silence.
    reset();
}

void TunerDecimator::reset() noexcept
{
    for (auto& section : sections)
        section.z1 = section.z2 = 0.0;
    phase = 0;
}
