#pragma once

#include <array>

/** Brings the tuner's input from a high host rate down by an integer factor: a
    sixth-order Butterworth low-pass at a fifth of the lower rate (three biquads, in
    double precision), then every factor-th sample. Anything that would fold onto the
    guitar's range lies at least 80 dB down.

    prepare() sets the coefficients; push() runs on the audio thread, holds no buffer
    and neither allocates nor locks. */
class TunerDecimator
{
public:
    /** The factor that brings a rate to 48000 Hz or just below; 1 up to 48000 Hz. */
    static int factorFor (double sampleRate) noexcept;

    void prepare (double sampleRate, int factor) noexcept;

    /** Clears the filter and starts a new group of factor samples. */
    void reset() noexcept;

    /** Takes one input sample; returns true, with the decimated sample in output, on
        the last sample of each group of factor samples. */
    bool push (float input, float& output) noexcept
    {
        double x = (double) input;
        for (auto& section : sections)
            x = section.process (x);
        if (++phase < factor)
            return false;
        phase = 0;
        output = (float) x;
        return true;
    }

    int getFactor() const noexcept { return factor; }

private:
    struct Biquad // transposed direct form II
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;

        double process (double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    std::array<Biquad, 3> sections;
    int factor = 1, phase = 0;
};
