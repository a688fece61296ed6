#include "engine/ToneStage.h"

#include <algorithm>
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
// The same chain as ToneStage::processSample() for controls that stay put over a
// stretch, without the saturation: one channel's filter sections held in locals.
template <bool bassUp, bool trebleUp>
struct SettledChain
{
    SettledChain (ToneStage& stage, int channelToRun, float e2) noexcept
        : channel (channelToRun),
          blend (-e2 / 6.0f),
          bass1 ((bassUp ? stage.eq1BassBoostFilter : stage.eq1BassCutFilter).section (channel)),
          bass2 ((bassUp ? stage.eq1LowMidCutFilter : stage.eq1LowMidBoostFilter).section (channel)),
          mid (stage.eq2MidCutFilter.section (channel)),
          presence (stage.eq2PresenceFilter.section (channel)),
          air (stage.eq2AirShelf.section (channel)),
          warmth (stage.eq2WarmthFilter.section (channel)),
          dark (stage.eq2DarkLowPass.section (channel)),
          voicing1 (stage.voicingFilters[0].section (channel)),
          voicing2 (stage.voicingFilters[1].section (channel)),
          voicing3 (stage.voicingFilters[2].section (channel)),
          voicing4 (stage.voicingFilters[3].section (channel))
    {
    }

    float process (float x) noexcept
    {
        float s = bass2.process (bass1.process (x));
        if constexpr (trebleUp)
        {
            s = air.process (presence.process (mid.process (s)));
        }
        else
        {
            const float warm = warmth.process (s);
            s = warm * (1.0f - blend) + blend * dark.process (warm);
        }
        return voicing4.process (voicing3.process (voicing2.process (voicing1.process (s))));
    }

    void keepState (ToneStage& stage) const noexcept
    {
        (bassUp ? stage.eq1BassBoostFilter : stage.eq1BassCutFilter).keepState (bass1, channel);
        (bassUp ? stage.eq1LowMidCutFilter : stage.eq1LowMidBoostFilter).keepState (bass2, channel);
        if constexpr (trebleUp)
        {
            stage.eq2MidCutFilter.keepState (mid, channel);
            stage.eq2PresenceFilter.keepState (presence, channel);
            stage.eq2AirShelf.keepState (air, channel);
        }
        else
        {
            stage.eq2WarmthFilter.keepState (warmth, channel);
            stage.eq2DarkLowPass.keepState (dark, channel);
        }
        stage.voicingFilters[0].keepState (voicing1, channel);
        stage.voicingFilters[1].keepState (voicing2, channel);
        stage.voicingFilters[2].keepState (voicing3, channel);
        stage.voicingFilters[3].keepState (voicing4, channel);
    }

    int channel;
    float blend;
    PeakFilter::Section bass1, bass2, mid, presence;
    HighShelfFilter::Section air;
    PeakFilter::Section warmth;
    LowPassFilter::Section dark;
    PeakFilter::Section voicing1, voicing2, voicing3, voicing4;
};

// Runs settled controls over a stretch. With two channels both chains advance in the
// same loop: they are independent, so their filter recursions overlap in the CPU.
// The saturation runs in a second pass so that its library call does not sit between
// the filters.
template <bool bassUp, bool trebleUp>
void runSettled (ToneStage& stage, float* const* channels, int numChannels, int numSamples, float e2) noexcept
{
    if (numChannels == 2)
    {
        SettledChain<bassUp, trebleUp> left (stage, 0, e2), right (stage, 1, e2);
        float* l = channels[0];
        float* r = channels[1];
        for (int i = 0; i < numSamples; ++i)
        {
            l[i] = left.process (l[i]);
            r[i] = right.process (r[i]);
        }
        left.keepState (stage);
        right.keepState (stage);
    }
    else if (numChannels == 1)
    {
        SettledChain<bassUp, trebleUp> mono (stage, 0, e2);
        float* m = channels[0];
        for (int i = 0; i < numSamples; ++i)
            m[i] = mono.process (m[i]);
        mono.keepState (stage);
    }

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            channels[ch][i] = saturate (channels[ch][i]);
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
