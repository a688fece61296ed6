#pragma once

#include "engine/MonoDelay.h"
#include "engine/PingPongDelay.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

/** What one "delay mix" value asks of the echo: the echo time as a fraction of a
    beat, the wet level and the feedback. */
struct DelaySettings
{
    double beatFraction;
    float wet;
    float feedback;
};

/** The piecewise rules of "delay mix" (0 to 1): longer echoes, more level and more
    feedback as the control rises, continuous in wet and feedback. */
DelaySettings delaySettingsForMix (float mix) noexcept;

/** The echo tempo in BPM. hasPosition: the play head exists and returned a position;
    hostBpm: that position's tempo, if it carries one. The standalone program always
    runs at 80; a plug-in takes the host's tempo, 120 when the position has none, and
    80 without a position or with a tempo of 0 or below. */
double delayTempo (bool hasPosition, std::optional<double> hostBpm, bool runsStandalone) noexcept;

/** Same, asking the play head (may be null) for its position once. */
double delayTempo (juce::AudioPlayHead* playHead, bool runsStandalone);

/** The echo length in samples, truncated: one beat at tempo times the fraction. */
int delayLengthSamples (double tempo, double sampleRate, double beatFraction) noexcept;

/** The delay stage of the engine: one mono delay per input channel of the layout at
    construction (only the first ever runs) and the ping-pong delay.

    Built for 48000 Hz; prepare() re-sizes the lines for the host rate. process() runs
    on the audio thread and neither allocates nor locks. */
class DelayStage
{
public:
    static constexpr double constructionRate = 48000.0;

    /** monoDelays gets two entries; the first numInputChannels (at most two) of them a
        delay for 48000 Hz; then the ping-pong delay for 48000 Hz. */
    explicit DelayStage (int numInputChannels);

    /** Prepares the mono delays up to numInputChannels and the ping-pong delay (made
        if missing) for the rate, which becomes delaySampleRate. */
    void prepare (double sampleRate, int numInputChannels);

    /** In place on the first numOutputChannels channels: the ping-pong delay on two or
        more, the first mono delay on one. tempo from delayTempo(); mix is the raw
        "delay mix" value. */
    void process (juce::AudioBuffer<float>& buffer, int numOutputChannels, double tempo, float mix) noexcept;

    /** Empties every line; no allocation, for the audio thread. */
    void clearState() noexcept;

    /** False once a line holds a NaN or an infinity, which its echoes would carry on. */
    bool isStateFinite() const noexcept;

    std::vector<std::unique_ptr<MonoDelay>> monoDelays;
    std::unique_ptr<PingPongDelay> pingPongDelay;
    double delaySampleRate = constructionRate;
};
