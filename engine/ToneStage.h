#pragma once

#include "engine/HighShelfFilter.h"
#include "engine/LowPassFilter.h"
#include "engine/PeakFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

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

    /** Clears every filter's memory (settings, rate and smoothers stay); no allocation,
        for the audio thread after a filter's state went NaN or infinite. */
    void resetState() noexcept;

    /** Runs the stage in place on the first numChannels (1 or 2) channels of the
        buffer. eq1 and eq2 are the controls' raw values, -6 to +6. */
    void process (juce::AudioBuffer<float>& buffer, int numChannels, float eq1, float eq2) noexcept;

    /** Same, on plain channel pointers. */
    void process (float* const* channels, int numChannels, int numSamples, float eq1, float eq2) noexcept;

    /** One sample of channel 0 or 1 through the stage at control values e1 and e2
        (the smoothers are not touched). */
    float processSample (float x, int channel, float e1, float e2) noexcept;

private:
    void setControlGains (float e1, float e2) noexcept;

public:
    PeakFilter eq1BassBoostFilter, eq1BassCutFilter, eq1LowMidCutFilter, eq1LowMidBoostFilter;
    PeakFilter eq2MidCutFilter, eq2PresenceFilter;
    HighShelfFilter eq2AirShelf;
    PeakFilter eq2WarmthFilter;
    LowPassFilter eq2DarkLowPass;
    std::array<PeakFilter, 4> voicingFilters;

    juce::SmoothedValue<float> eq1Smoother { 0.0f }, eq2Smoother { 0.0f };
};
