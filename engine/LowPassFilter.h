#pragma once

#include "engine/ChannelPair.h"

/** A second-order low-pass (bilinear, resonance set by q) that the tone stage blends
    in when the treble control is turned down. Its coefficients follow from the rate,
    cutoff and q, and are derived again whenever one of them is set. Keeps separate
    state for two channels. */
class LowPassFilter
{
public:
    /** Sets rate and cutoff; q 0.707, state cleared. */
    void init (float newSampleRate, float newCutoffHz) noexcept;

    /** Takes a new rate and re-derives the angular cutoff. State is kept. */
    void setSampleRate (float rate) noexcept;

    void setQ (float newQ) noexcept        { q = newQ; updateCoefficients(); }
    float getQ() const noexcept            { return q; }
    float getCutoff() const noexcept       { return cutoffHz; }
    float getSampleRate() const noexcept   { return sampleRate; }

    /** Filters one sample of channel 0 or 1. Audio thread. */
    float process (float x, int channel) noexcept;

    /** The coefficients with one channel's state, for a stretch of samples. Gives the
        same samples as process(). Value is float for one channel, ChannelPair for both. */
    template <typename Value>
    struct SectionOf
    {
        Value twoB, b, feedback1, feedback2, x1, x2, y1, y2;

        Value process (Value x) noexcept
        {
            const Value y = twoB * x1 + b * x + b * x2 - feedback1 * y1 - feedback2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    using Section = SectionOf<float>;
    using PairSection = SectionOf<ChannelPair>;

    Section section (int channel) const noexcept;
    void keepState (const Section& section, int channel) noexcept;
    PairSection pairSection() const noexcept;
    void keepState (const PairSection& section, int numChannels) noexcept;

private:
    void updateOmega() noexcept;
    void updateCoefficients() noexcept;

    float sampleRate = 48000.0f, cutoffHz = 1000.0f;
    float x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
    float q = 0.707f;
    float omega = 0.0f;
    float twoB = 0.0f, b = 0.0f, feedback1 = 0.0f, feedback2 = 0.0f;
};
