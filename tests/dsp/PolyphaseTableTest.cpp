// The polyphase tables that every resampler reads, checked against the Kaiser-windowed
// sinc worked out here with the standard library's Bessel function. Tables are kept
// between resamplers, so the kernels follow one another in one process: a table handed
// out for a kernel that differs only in its cutoff, window or rows would show here.

#include "dsp/WindowedSinc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** The kernel at offset input samples from its centre, up to a constant factor. */
double windowedSinc (const dsp::WindowedSinc& kernel, double offset)
{
    const double ratio = offset / kernel.halfTaps;
    if (std::abs (ratio) >= 1.0)
        return 0.0;
    const double x = 2.0 * kernel.cutoff * offset;
    const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
    return sinc * std::cyl_bessel_i (0.0, kernel.beta * std::sqrt (1.0 - ratio * ratio));
}

double worstRowError (const dsp::WindowedSinc& kernel, int up)
{
    const auto table = dsp::makePolyphaseTable (kernel, up);
    const int taps = 2 * kernel.halfTaps;
    EXPECT_EQ (table.size(), (size_t) up * (size_t) taps);

    double worst = 0.0;
    std::vector<double> row ((size_t) taps);
    for (int p = 0; p < up && table.size() == (size_t) up * (size_t) taps; ++p)
    {
        // Row p: the output at base + p / up from inputs base - halfTaps + 1 .. base + halfTaps,
        // scaled to unit DC gain.
        double sum = 0.0;
        for (int t = 0; t < taps; ++t)
            sum += row[(size_t) t] = windowedSinc (kernel, (double) p / up + kernel.halfTaps - 1 - t);
        for (int t = 0; t < taps; ++t)
            worst = std::max (worst, std::abs (table[(size_t) p * (size_t) taps + (size_t) t] - row[(size_t) t] / sum));
    }
    return worst;
}

struct KernelCase
{
    double cutoff;
    double beta;
    int halfTaps;
    int up;
};

TEST (PolyphaseTable, EveryKernelGetsItsOwnWindowedSincWhateverCameBefore)
{
    // Neighbours share all but one of cutoff, window shape, length and phase count; the
    // first ones come back at the end, after others took their place.
    const KernelCase cases[] = {
        { 0.45, 9.0, 16, 160 }, { 0.30, 9.0, 16, 160 }, { 0.30, 7.0, 16, 160 }, { 0.30, 7.0, 24, 160 },
        { 0.30, 7.0, 24, 147 }, { 0.20, 7.0, 24, 147 }, { 0.45, 9.0, 16, 160 }, { 0.30, 9.0, 16, 160 },
    };
    for (const auto& c : cases)
    {
        dsp::WindowedSinc kernel;
        kernel.cutoff = c.cutoff;
        kernel.beta = c.beta;
        kernel.halfTaps = c.halfTaps;
        EXPECT_LT (worstRowError (kernel, c.up), 1.0e-12)
            << "cutoff " << c.cutoff << ", beta " << c.beta << ", half taps " << c.halfTaps << ", " << c.up << " phases";
    }
}
} // namespace
