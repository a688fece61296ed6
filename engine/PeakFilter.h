#pragma once

#include "engine/ChannelPair.h"

#include <atomic>

/** A second-order peaking band: a tuned all-pass section whose difference from the
    input is added back with the band's gain, so the gain holds exactly at the centre
    and 0 dB leaves the signal untouched.

    Settings are atomic so the message thread may write them; the coefficients are
    recomputed on the audio thread only when a setting differs from the one they were
    computed for. Keeps separate state for two channels. */
class PeakFilter
{
public:
    /** Sets the rate and centre; gain 0 dB, Q 1, state and cache cleared. */
    void init (float newSampleRate, float newCentreHz) noexcept;

    /** Takes a new rate; coefficients follow on the next sample. State is kept. */
    void setSampleRate (float rate) noexcept;

    void setGain (float newGainDb) noexcept   { gainDb.store (newGainDb, std::memory_order_relaxed); }
    void setQ (float newQ) noexcept           { q.store (newQ, std::memory_order_relaxed); }

    float getGain() const noexcept            { return gainDb.load (std::memory_order_relaxed); }
    float getQ() const noexcept               { return q.load (std::memory_order_relaxed); }
    float getCentre() const noexcept          { return centreHz.load (std::memory_order_relaxed); }
    float getSampleRate() const noexcept      { return sampleRate; }

    /** Filters one sample of channel 0 or 1. Audio thread. */
    float process (float x, int channel) noexcept;

    /** Clears both channels' state (the settings stay). */
    void resetState() noexcept;

    /** The band's coefficients with one channel's state (Value float), or both
        channels' (Value ChannelPair), for a stretch of samples at settled settings: no
        atomics and no cache check per sample. Gives the same samples as process(). */
    template <typename Value>
    struct SectionOf
    {
        Value allPassFeedback, c, gainTerm, s1, s2;

        Value process (Value x) noexcept
        {
            const Value m = allPassFeedback * s1;
            const Value h = x - m + c * s2;
            const Value allPass = m - c * h + s2;
            s2 = s1;
            s1 = h;
            return narrow (widen (x) + widen (x - allPass) * widen (gainTerm) * 0.5);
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
    void updateCoefficients (float gain, float centre, float quality) noexcept;
    void refreshCoefficients() noexcept;

    float sampleRate = 48000.0f;
    std::atomic<float> gainDb { 0.0f }, centreHz { 1000.0f }, q { 1.0f };
    float s1[2] {}, s2[2] {};
    float lin = 1.0f, d = 0.0f, c = 0.0f;
    float allPassFeedback = 0.0f, gainTerm = 0.0f; // (1 - c) d and lin - 1
    double widthTan = 0.0;                         // tan of the half bandwidth angle
    float cachedGainDb = 0.0f, cachedCentreHz = 0.0f, cachedQ = 0.0f;
    bool valid = false;
};
