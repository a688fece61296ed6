#include "engine/ToneStage.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

namespace
{
constexpr std::array<float, 4> voicingCentresHz { 100.0f, 200.0f, 2460.0f, 8000.0f };
constexpr std::array<float, 4> voicingQs { 2.13f, 2.66f, 0.82f, 0.55f };
constexpr std::array<float, 4> voicingGainsDb { 1.52f, -1.77f, 1.76f, 0.92f };

float saturate (float s) noexcept
{
    return 0.95f * std::tanh (1.05f * (0.65f * s));
}
} // namespace

ToneStage::ToneStage()
{
    initialiseFilters (constructionRate);
    applyFixedSettings();
}

void ToneStage::initialiseFilters (float sampleRate) noexcept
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
        voicingFilters[i].init (sampleRate, voicingCentresHz[i]);
}

void ToneStage::applyFixedSettings() noexcept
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
        voicingFilters[i].setQ (voicingQs[i]);
        voicingFilters[i].setGain (voicingGainsDb[i]);
    }
}

void ToneStage::prepare (double sampleRate) noexcept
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

void ToneStage::resetState() noexcept
{
    // init() clears a filter's state along with its settings; the fixed ones follow.
    initialiseFilters (eq2AirShelf.getSampleRate());
    applyFixedSettings();
}

float ToneStage::processSample (float x, int channel, float e1, float e2) noexcept
{
    setControlGains (e1, e2);

    float s;
    if (e1 >= 0.0f)
        s = eq1LowMidCutFilter.process (eq1BassBoostFilter.process (x, channel), channel);
    else
        s = eq1LowMidBoostFilter.process (eq1BassCutFilter.process (x, channel), channel);

    if (e2 >= 0.0f)
    {
        s = eq2AirShelf.process (eq2PresenceFilter.process (eq2MidCutFilter.process (s, channel), channel), channel);
    }
    else
    {
        const float g = -e2 / 6.0f;
        const float warm = eq2WarmthFilter.process (s, channel);
        const float dark = eq2DarkLowPass.process (warm, channel);
        s = warm * (1.0f - g) + g * dark;
    }

    for (auto& band : voicingFilters)
        s = band.process (s, channel);

    return saturate (s);
}

void ToneStage::setControlGains (float e1, float e2) noexcept
{
    if (e1 >= 0.0f)
    {
        const float g = e1 / 6.0f;
        eq1BassBoostFilter.setGain (g * 5.0f);
        eq1LowMidCutFilter.setGain (g * -2.75f);
    }
    else
    {
        const float g = -e1 / 6.0f;
        eq1BassCutFilter.setGain (g * -0.8f);
        eq1LowMidBoostFilter.setGain (g * 6.0f);
    }

    if (e2 >= 0.0f)
    {
        const float g = e2 / 6.0f;
        eq2MidCutFilter.setGain (g * -2.44f);
        eq2PresenceFilter.setGain (g * 2.91f);
        eq2AirShelf.setGain (g * 0.81f);
    }
    else
    {
        const float g = -e2 / 6.0f;
        eq2WarmthFilter.setGain (g * 2.3f);
    }
}

namespace
{
// Runs sections one after the other over a stretch of samples. A pass with few sections
// keeps their recursions overlapping in the CPU; one long pass per sample would wait
// on the whole chain's latency from one sample to the next.
template <typename... Sections>
void runPass (ChannelPair* samples, int count, Sections&... sections) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        ChannelPair x = samples[i];
        ((x = sections.process (x)), ...);
        samples[i] = x;
    }
}

// How much of the dark low-pass a treble control below zero blends in.
float darkBlend (float e2) noexcept { return -e2 / 6.0f; }

// The same chain as ToneStage::processSample() for controls that stay put over a
// stretch, without the saturation, both channels at once with the filter sections in
// locals.
template <bool bassUp, bool trebleUp>
struct SettledChain
{
    SettledChain (ToneStage& stage, float e2) noexcept
        : blend (_mm_set1_ps (darkBlend (e2))),
          unblended (_mm_set1_ps (1.0f - darkBlend (e2))),
          bass1 ((bassUp ? stage.eq1BassBoostFilter : stage.eq1BassCutFilter).pairSection()),
          bass2 ((bassUp ? stage.eq1LowMidCutFilter : stage.eq1LowMidBoostFilter).pairSection()),
          mid (stage.eq2MidCutFilter.pairSection()),
          presence (stage.eq2PresenceFilter.pairSection()),
          air (stage.eq2AirShelf.pairSection()),
          warmth (stage.eq2WarmthFilter.pairSection()),
          dark (stage.eq2DarkLowPass.pairSection()),
          voicing1 (stage.voicingFilters[0].pairSection()),
          voicing2 (stage.voicingFilters[1].pairSection()),
          voicing3 (stage.voicingFilters[2].pairSection()),
          voicing4 (stage.voicingFilters[3].pairSection())
    {
    }

    void process (ChannelPair* samples, int count) noexcept
    {
        runPass (samples, count, bass1, bass2);
        if constexpr (trebleUp)
        {
            runPass (samples, count, mid, presence, air);
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                const ChannelPair warm = warmth.process (samples[i]);
                samples[i] = warm * unblended + blend * dark.process (warm);
            }
        }
        runPass (samples, count, voicing1, voicing2);
        runPass (samples, count, voicing3, voicing4);
    }

    void keepState (ToneStage& stage, int numChannels) const noexcept
    {
        (bassUp ? stage.eq1BassBoostFilter : stage.eq1BassCutFilter).keepState (bass1, numChannels);
        (bassUp ? stage.eq1LowMidCutFilter : stage.eq1LowMidBoostFilter).keepState (bass2, numChannels);
        if constexpr (trebleUp)
        {
            stage.eq2MidCutFilter.keepState (mid, numChannels);
            stage.eq2PresenceFilter.keepState (presence, numChannels);
            stage.eq2AirShelf.keepState (air, numChannels);
        }
        else
        {
            stage.eq2WarmthFilter.keepState (warmth, numChannels);
            stage.eq2DarkLowPass.keepState (dark, numChannels);
        }
        stage.voicingFilters[0].keepState (voicing1, numChannels);
        stage.voicingFilters[1].keepState (voicing2, numChannels);
        stage.voicingFilters[2].keepState (voicing3, numChannels);
        stage.voicingFilters[3].keepState (voicing4, numChannels);
    }

    ChannelPair blend, unblended;
    PeakFilter::PairSection bass1, bass2, mid, presence;
    HighShelfFilter::PairSection air;
    PeakFilter::PairSection warmth;
    LowPassFilter::PairSection dark;
    PeakFilter::PairSection voicing1, voicing2, voicing3, voicing4;
};

// Runs settled controls over the block, both channels side by side (a single channel
// in lane 0), a stretch at a time.
template <bool bassUp, bool trebleUp>
void runSettled (ToneStage& stage, float* const* channels, int numChannels, int numSamples, float e2) noexcept
{
    if (numChannels < 1)
        return;

    SettledChain<bassUp, trebleUp> chain (stage, e2);
    constexpr int stretch = 256;
    alignas (16) ChannelPair pairs[stretch];
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int count = std::min (stretch, numSamples - start);
        for (int i = 0; i < count; ++i)
            pairs[i] = makeChannelPair (left[start + i], right != nullptr ? right[start + i] : 0.0f);

        chain.process (pairs, count);

        // Both channels usually carry the same signal through the same filter state:
        // then the saturation's library call is made once for the two.
        for (int i = 0; i < count; ++i)
        {
            const float l = pairs[i][0];
            left[start + i] = saturate (l);
            if (right != nullptr)
            {
                const float r = pairs[i][1];
                right[start + i] = std::bit_cast<uint32_t> (r) == std::bit_cast<uint32_t> (l) ? left[start + i] : saturate (r);
            }
        }
    }
    chain.keepState (stage, numChannels);
}
} // namespace

void ToneStage::process (float* const* channels, int numChannels, int numSamples, float eq1, float eq2) noexcept
{
    eq1Smoother.setTargetValue (eq1);
    eq2Smoother.setTargetValue (eq2);

    const int channelsToRun = std::min (numChannels, 2);

    // Controls at rest: every sample of every channel would see the targets, so the
    // gains are set once and each channel runs as one stretch.
    if (! eq1Smoother.isSmoothing() && ! eq2Smoother.isSmoothing())
    {
        const float e1 = eq1Smoother.getTargetValue();
        const float e2 = eq2Smoother.getTargetValue();
        setControlGains (e1, e2);
        if (e1 >= 0.0f)
            e2 >= 0.0f ? runSettled<true, true> (*this, channels, channelsToRun, numSamples, e2)
                       : runSettled<true, false> (*this, channels, channelsToRun, numSamples, e2);
        else
            e2 >= 0.0f ? runSettled<false, true> (*this, channels, channelsToRun, numSamples, e2)
                       : runSettled<false, false> (*this, channels, channelsToRun, numSamples, e2);
        return;
    }

    // The smoothers step once per sample of every channel: in stereo a ramp runs
    // through channel 0 and continues on channel 1.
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

void ToneStage::process (juce::AudioBuffer<float>& buffer, int numChannels, float eq1, float eq2) noexcept
{
    process (buffer.getArrayOfWritePointers(), std::min (numChannels, buffer.getNumChannels()),
             buffer.getNumSamples(), eq1, eq2);
}
