#pragma once

#include "engine/ChannelPair.h"

#include <atomic>

/** A second-order high shelf (fixed Q 5) for the brightest band of the tone stage.
    Gain and corner are atomic settings; the coefficients are recomputed only when a
    setting changes. Keeps separate state for two channels. */
class HighShelfFilter
{
public:
    /** Sets rate and corner; gain 0 dB, q 5, state, coefficients and cache cleared. */
    void init (float newSampleRate, float newCornerHz) noexcept;

    /** Takes a new rate; coefficients follow on the next sample. State is kept. */
    void setSampleRate (float rate) noexcept;

    void setGain (float newGainDb) noexcept  { gainDb.store (newGainDb, std::memory_order_relaxed); }
    float getGain() const noexcept           { return gainDb.load (std::memory_order_relaxed); }
    float getCorner() const noexcept         { return cornerHz.load (std::memory_order_relaxed); }
    float getQ() const noexcept              { return q; }
    float getSampleRate() const noexcept     { return sampleRate; }

    /** Filters one sample of channel 0 or 1. Audio thread. */
    float process (float x, int channel) noexcept;

    /** The shelf's coefficients with one channel's state (Value float), or both
        channels' (Value ChannelPair), for a stretch of samples at settled settings.
        Gives the same samples as process(). */
    template <typename Value>
    struct SectionOf
    {
        Value b0, b1, b2, a1, a2, x1, x2, y1, y2;

        Value process (Value x) noexcept
        {
            const Value y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    using Section = SectionOf<float>;
    using PairSection = SectionOf<ChannelPair>;

    /** Brings the coefficients up to the current settings and hands them out with a
        channel's state; keepState() takes the state back. Audio thread. */
    Section section (int channel) noexcept;
    void keepState (const Section& section, int channel) noexcept;

    /** The same with both channels' state; keepState() takes back the first numChannels. */
    PairSection pairSection() noexcept;
    void keepState (const PairSection& section, int numChannels) noexcept;

private:
    void updateCoefficients (float gain, float corner) noexcept;
    void refreshCoefficients() noexcept;

    float sampleRate = 48000.0f;
    std::atomic<float> gainDb { 0.0f }, cornerHz { 8000.0f };
    float x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
    float q = 5.0f;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float cosW = 1.0f, sinW = 0.0f;
    float cachedGainDb = 0.0f, cachedCornerHz = 0.0f, cachedQ = 0.0f;
    bool valid = false;
};
