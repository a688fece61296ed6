#pragma once

// The tone stage as first built, kept verbatim (one header, its own namespace) so the
// benchmark can time it side by side with today's stage in one run and check that both
// give the same samples.
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>

namespace firstbuilt
{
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

private:
    void updateCoefficients (float gain, float centre, float quality) noexcept;

    float sampleRate = 48000.0f;
    std::atomic<float> gainDb { 0.0f }, centreHz { 1000.0f }, q { 1.0f };
    float s1[2] {}, s2[2] {};
    float lin = 1.0f, d = 0.0f, c = 0.0f;
    float cachedGainDb = 0.0f, cachedCentreHz = 0.0f, cachedQ = 0.0f;
    bool valid = false;
};

inline void PeakFilter::init (float newSampleRate, float newCentreHz) noexcept
{
    sampleRate = newSampleRate;
    centreHz.store (newCentreHz, std::memory_order_relaxed);
    gainDb.store (0.0f, std::memory_order_relaxed);
    q.store (1.0f, std::memory_order_relaxed);
    resetState();
    lin = 1.0f;
    d = c = 0.0f;
    cachedGainDb = cachedCentreHz = cachedQ = 0.0f;
    valid = false;
}

inline void PeakFilter::setSampleRate (float rate) noexcept
{
    sampleRate = rate;
    valid = false;
}

inline void PeakFilter::resetState() noexcept
{
    s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
}

inline void PeakFilter::updateCoefficients (float gain, float centre, float quality) noexcept
{
    constexpr double pi = std::numbers::pi;
    lin = (float) std::pow (10.0, (double) (gain / 20.0f));
    d = (float) -std::cos (2.0 * pi * (double) centre / (double) sampleRate);
    const float bandwidthHz = centre / quality;
    const double t = std::tan (pi * (double) bandwidthHz / (double) sampleRate);
    // A cut narrows the all-pass by the linear gain so that boost and cut of the same
    // size mirror each other.
    c = gain >= 0.0f ? (float) ((t - 1.0) / (t + 1.0))
                     : (float) ((t - (double) lin) / (t + (double) lin));
    cachedGainDb = gain;
    cachedCentreHz = centre;
    cachedQ = quality;
    valid = true;
}

inline float PeakFilter::process (float x, int channel) noexcept
{
    const float gain = gainDb.load (std::memory_order_relaxed);
    const float centre = centreHz.load (std::memory_order_relaxed);
    const float quality = q.load (std::memory_order_relaxed);

    if (! valid || gain != cachedGainDb || centre != cachedCentreHz || quality != cachedQ)
        updateCoefficients (gain, centre, quality);

    float& state1 = s1[channel];
    float& state2 = s2[channel];
    const float m = (1.0f - c) * d * state1;
    const float h = x - m + c * state2;
    const float allPass = m - c * h + state2;
    state2 = state1;
    state1 = h;

    return (float) ((double) x + (double) (x - allPass) * (double) (lin - 1.0f) * 0.5);
}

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

private:
    void updateCoefficients (float gain, float corner) noexcept;

    float sampleRate = 48000.0f;
    std::atomic<float> gainDb { 0.0f }, cornerHz { 8000.0f };
    float x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
    float q = 5.0f;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float cachedGainDb = 0.0f, cachedCornerHz = 0.0f, cachedQ = 0.0f;
    bool valid = false;
};

inline void HighShelfFilter::init (float newSampleRate, float newCornerHz) noexcept
{
    sampleRate = newSampleRate;
    cornerHz.store (newCornerHz, std::memory_order_relaxed);
    gainDb.store (0.0f, std::memory_order_relaxed);
    q = 5.0f;
    for (int ch = 0; ch < 2; ++ch)
        x1[ch] = x2[ch] = y1[ch] = y2[ch] = 0.0f;
    b0 = b1 = b2 = a1 = a2 = 0.0f;
    cachedGainDb = cachedCornerHz = cachedQ = 0.0f;
    valid = false;
}

inline void HighShelfFilter::setSampleRate (float rate) noexcept
{
    sampleRate = rate;
    valid = false;
}

// The usual biquad high shelf, with the slope term written as sqrt(A) / q.
inline void HighShelfFilter::updateCoefficients (float gain, float corner) noexcept
{
    const float w = (float) (2.0 * std::numbers::pi * (double) corner / (double) sampleRate);
    const float A = (float) std::pow (10.0, (double) gain / 40.0);
    const float s = std::sqrt (A) / q;
    const float cosW = std::cos (w);
    const float sinW = std::sin (w);

    const float n = (A + 1.0f) - (A - 1.0f) * cosW + s * sinW;
    b0 = A * ((A + 1.0f) + (A - 1.0f) * cosW + s * sinW) / n;
    b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosW) / n;
    b2 = A * ((A + 1.0f) + (A - 1.0f) * cosW - s * sinW) / n;
    a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosW) / n;
    a2 = ((A + 1.0f) - (A - 1.0f) * cosW - s * sinW) / n;

    cachedGainDb = gain;
    cachedCornerHz = corner;
    cachedQ = q;
    valid = true;
}

inline float HighShelfFilter::process (float x, int channel) noexcept
{
    const float gain = gainDb.load (std::memory_order_relaxed);
    const float corner = cornerHz.load (std::memory_order_relaxed);

    if (! valid || gain != cachedGainDb || corner != cachedCornerHz || q != cachedQ)
        updateCoefficients (gain, corner);

    const float y = b0 * x + b1 * x1[channel] + b2 * x2[channel] - a1 * y1[channel] - a2 * y2[channel];
    x2[channel] = x1[channel];
    x1[channel] = x;
    y2[channel] = y1[channel];
    y1[channel] = y;
    return y;
}

/** A second-order low-pass (bilinear, resonance set by q) that the tone stage blends
    in when the treble control is turned down. Its coefficients follow from the cutoff
    at every sample, so it has no cache. Keeps separate state for two channels. */
class LowPassFilter
{
public:
    /** Sets rate and cutoff; q 0.707, state cleared. */
    void init (float newSampleRate, float newCutoffHz) noexcept;

    /** Takes a new rate and re-derives the angular cutoff. State is kept. */
    void setSampleRate (float rate) noexcept;

    void setQ (float newQ) noexcept        { q = newQ; }
    float getQ() const noexcept            { return q; }
    float getCutoff() const noexcept       { return cutoffHz; }
    float getSampleRate() const noexcept   { return sampleRate; }

    /** Filters one sample of channel 0 or 1. Audio thread. */
    float process (float x, int channel) noexcept;

private:
    void updateOmega() noexcept;

    float sampleRate = 48000.0f, cutoffHz = 1000.0f;
    float x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
    float q = 0.707f;
    float omega = 0.0f;
};

inline void LowPassFilter::init (float newSampleRate, float newCutoffHz) noexcept
{
    sampleRate = newSampleRate;
    cutoffHz = newCutoffHz;
    q = 0.707f;
    for (int ch = 0; ch < 2; ++ch)
        x1[ch] = x2[ch] = y1[ch] = y2[ch] = 0.0f;
    updateOmega();
}

inline void LowPassFilter::setSampleRate (float rate) noexcept
{
    sampleRate = rate;
    updateOmega();
}

inline void LowPassFilter::updateOmega() noexcept
{
    omega = (float) (2.0 * std::numbers::pi * (double) cutoffHz / (double) sampleRate);
}

inline float LowPassFilter::process (float x, int channel) noexcept
{
    const float K = (float) std::tan ((double) omega * 0.5);
    const float kSquared = K * K;
    const float norm = (float) (1.0 / (1.0 + (double) (K / q) + (double) kSquared));
    const float b = kSquared * norm;

    const float y = 2.0f * b * x1[channel] + b * x + b * x2[channel]
                  - 2.0f * (kSquared - 1.0f) * norm * y1[channel]
                  - (1.0f - K / q + kSquared) * norm * y2[channel];
    x2[channel] = x1[channel];
    x1[channel] = x;
    y2[channel] = y1[channel];
    y1[channel] = y;
    return y;
}

/** The tone stage after the amp: the bass control ("eq1") and the treble control
    ("eq2") each switch between two filter sets by their sign and scale the gains by
    their magnitude; four fixed voicing bands and a soft tanh saturation follow.

    Built for 48000 Hz with the fixed frequencies, Qs and voicing gains; prepare()
    retunes it to the host rate and gives the control smoothers their 0.2 s ramps.
    process() runs on the audio thread and neither allocates nor locks. */
class ToneStage
{
public:
    static constexpr float constructionRate = 48000.0f;

    ToneStage();

    /** Builds every filter for a rate with its frequency (gains 0 dB, Q 1). */
    void initialiseFilters (float sampleRate) noexcept;

    /** Gives the filters their fixed Qs and the voicing bands their gains. */
    void applyFixedSettings() noexcept;

    /** Retunes all thirteen filters (their state is kept) and sets the smoothers'
        ramps to 0.2 s at the rate, snapping them to their targets. */
    void prepare (double sampleRate) noexcept;

    /** Runs the stage in place on the first numChannels (1 or 2) channels of the
        buffer. eq1 and eq2 are the controls' raw values, -6 to +6. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels, float eq1, float eq2) noexcept;

    /** Same, on plain channel pointers. */
    void process (float* const* channels, int numChannels, int numSamples, float eq1, float eq2) noexcept;

    /** One sample of channel 0 or 1 through the stage at control values e1 and e2
        (the smoothers are not touched). */
    float processSample (float x, int channel, float e1, float e2) noexcept;

    PeakFilter eq1BassBoostFilter, eq1BassCutFilter, eq1LowMidCutFilter, eq1LowMidBoostFilter;
    PeakFilter eq2MidCutFilter, eq2PresenceFilter;
    HighShelfFilter eq2AirShelf;
    PeakFilter eq2WarmthFilter;
    LowPassFilter eq2DarkLowPass;
    std::array<PeakFilter, 4> voicingFilters;

    juce::SmoothedValue<float> eq1Smoother { 0.0f }, eq2Smoother { 0.0f };
};

namespace detail
{
constexpr std::array<float, 4> voicingCentresHz { 100.0f, 200.0f, 2460.0f, 8000.0f };
constexpr std::array<float, 4> voicingQs { 2.13f, 2.66f, 0.82f, 0.55f };
constexpr std::array<float, 4> voicingGainsDb { 1.52f, -1.77f, 1.76f, 0.92f };
} // namespace detail

inline ToneStage::ToneStage()
{
    initialiseFilters (constructionRate);
    applyFixedSettings();
}

inline void ToneStage::initialiseFilters (float sampleRate) noexcept
{
    eq1BassBoostFilter.init (sampleRate, 130.0f);
    eq1BassCutFilter.init (sampleRate, 130.0f);
    eq1LowMidCutFilter.init (sampleRate, 500.0f);
    eq1LowMidBoostFilter.init (sampleRate, 420.0f);
    eq2MidCutFilter.init (sampleRate, 800.0f);
    eq2PresenceFilter.init (sampleRate, 2500.0f);
    eq2AirShelf.init (sampleRate, 8000.0f);
    eq2WarmthFilter.init (sampleRate, 400.0f);
    eq2DarkLowPass.init (sampleRate, 4330.0f);
    for (size_t i = 0; i < voicingFilters.size(); ++i)
        voicingFilters[i].init (sampleRate, detail::voicingCentresHz[i]);
}

inline void ToneStage::applyFixedSettings() noexcept
{
    eq1BassBoostFilter.setQ (0.62f);
    eq1BassCutFilter.setQ (1.0f);
    eq1LowMidCutFilter.setQ (0.57f);
    eq1LowMidBoostFilter.setQ (0.65f);
    eq2MidCutFilter.setQ (0.6f);
    eq2PresenceFilter.setQ (0.6f);
    eq2WarmthFilter.setQ (0.63f);
    eq2DarkLowPass.setQ (0.9f);
    for (size_t i = 0; i < voicingFilters.size(); ++i)
    {
        voicingFilters[i].setQ (detail::voicingQs[i]);
        voicingFilters[i].setGain (detail::voicingGainsDb[i]);
    }
}

inline void ToneStage::prepare (double sampleRate) noexcept
{
    const auto rate = (float) sampleRate;
    for (auto* filter : { &eq1BassBoostFilter, &eq1BassCutFilter, &eq1LowMidCutFilter, &eq1LowMidBoostFilter,
                          &eq2MidCutFilter, &eq2PresenceFilter, &eq2WarmthFilter })
        filter->setSampleRate (rate);
    eq2AirShelf.setSampleRate (rate);
    eq2DarkLowPass.setSampleRate (rate);
    for (auto& filter : voicingFilters)
        filter.setSampleRate (rate);

    // 0.2 s taken in single precision, as for the engine's gain smoothers.
    const auto rampSteps = (int) std::floor (sampleRate * (double) 0.2f);
    for (auto* smoother : { &eq1Smoother, &eq2Smoother })
    {
        smoother->reset (rampSteps);
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    }
}

inline float ToneStage::processSample (float x, int channel, float e1, float e2) noexcept
{
    float s;
    if (e1 >= 0.0f)
    {
        const float g = e1 / 6.0f;
        eq1BassBoostFilter.setGain (g * 5.0f);
        eq1LowMidCutFilter.setGain (g * -2.75f);
        s = eq1LowMidCutFilter.process (eq1BassBoostFilter.process (x, channel), channel);
    }
    else
    {
        const float g = -e1 / 6.0f;
        eq1BassCutFilter.setGain (g * -0.8f);
        eq1LowMidBoostFilter.setGain (g * 6.0f);
        s = eq1LowMidBoostFilter.process (eq1BassCutFilter.process (x, channel), channel);
    }

    if (e2 >= 0.0f)
    {
        const float g = e2 / 6.0f;
        eq2MidCutFilter.setGain (g * -2.44f);
        eq2PresenceFilter.setGain (g * 2.91f);
        eq2AirShelf.setGain (g * 0.81f);
        s = eq2AirShelf.process (eq2PresenceFilter.process (eq2MidCutFilter.process (s, channel), channel), channel);
    }
    else
    {
        const float g = -e2 / 6.0f;
        eq2WarmthFilter.setGain (g * 2.3f);
        const float warm = eq2WarmthFilter.process (s, channel);
        const float dark = eq2DarkLowPass.process (warm, channel);
        s = warm * (1.0f - g) + g * dark;
    }

    for (auto& band : voicingFilters)
        s = band.process (s, channel);

    return 0.95f * std::tanh (1.05f * (0.65f * s));
}

inline void ToneStage::process (float* const* channels, int numChannels, int numSamples, float eq1, float eq2) noexcept
{
    eq1Smoother.setTargetValue (eq1);
    eq2Smoother.setTargetValue (eq2);

    // The smoothers step once per sample of every channel: in stereo a ramp runs
    // through channel 0 and continues on channel 1.
    const int channelsToRun = std::min (numChannels, 2);
    for (int ch = 0; ch < channelsToRun; ++ch)
    {
        float* samples = channels[ch];
        for (int i = 0; i < numSamples; ++i)
        {
            const float e1 = eq1Smoother.getNextValue();
            const float e2 = eq2Smoother.getNextValue();
            samples[i] = processSample (samples[i], ch, e1, e2);
        }
    }
}

inline void ToneStage::process (juce::AudioBuffer<float>& buffer, int numChannels, float eq1, float eq2) noexcept
{
    process (buffer.getArrayOfWritePointers(), std::min (numChannels, buffer.getNumChannels()),
             buffer.getNumSamples(), eq1, eq2);
}
} // namespace firstbuilt
