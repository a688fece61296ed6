#pragma once

#include <cstdint>
#include <vector>

namespace dsp
{
/** A Kaiser-windowed sinc low-pass, the kernel of every sample-rate conversion in the kit.

    The kernel is a continuous function of the offset (in samples of the rate it reads)
    so that a polyphase table can sample it at any fractional phase. Its length follows
    Kaiser's estimate for the wanted stop-band attenuation and transition band. */
struct WindowedSinc
{
    /** Designs the kernel that reads samples at inputRate, passes passbandHz and stops
        from stopbandHz on with at least attenuationDb. */
    static WindowedSinc design (double inputRate, double passbandHz, double stopbandHz, double attenuationDb);

    /** Kernel value at `offset` input samples from its centre. */
    double operator() (double offset) const noexcept;

    double cutoff = 0.5;   // in cycles per input sample
    int halfTaps = 1;      // the kernel spans (-halfTaps, halfTaps] input samples
    double beta = 0.0;     // Kaiser window shape
};

/** A polyphase table of a WindowedSinc for the phases p / up, p = 0 .. up - 1: row p holds
    the 2 * halfTaps coefficients for input samples base - halfTaps + 1 .. base + halfTaps,
    for an output at position base + p / up. Each row is scaled to unit DC gain. */
std::vector<double> makePolyphaseTable (const WindowedSinc& kernel, int up);

/** The ratio to / from as a reduced fraction with both terms at most maxTerm; exact when
    the rates allow it, the closest such fraction otherwise. */
struct RateRatio
{
    int64_t up = 1, down = 1;
    static RateRatio between (double from, double to, int64_t maxTerm);
};

} // namespace dsp
