/*
 * Turns "delay mix" and the host tempo into an echo length, wet level and feedback, and runs the
 * delay lines on a block in place. delaySettingsForMix supplies the beat fraction and levels,
 * delayTempo the BPM, and delayLengthSamples combines them at delaySampleRate. Until prepare sets
 * that rate, lengths are worked out for 48000 Hz.
 */
#include "engine/DelayStage.h"

#include <algorithm>
#include <limits>

DelaySettings delaySettingsForMix (float f) noexcept
{
    // Each branch meets the next at its upper bound in wet and feedback (at 0.25 both are 0.2 from
    // either side); only the beat fraction jumps. Mix 0.3: a quarter beat, wet 0.22, feedback
    // about 0.229.
    if (f <= 0.2f)
        return { 0.125, 0.9f * f, 0.8f * f };
    if (f <= 0.25f)
        return { 0.25, 0.4f * f + 0.1f, 0.8f * f };
    if (f <= 0.4f)
        return { 0.25, 0.4f * f + 0.1f, 0.5714286f * f + 0.057142857f };
    if (f <= 0.5f)
        return { 0.5, 0.4f * f + 0.1f, 0.5714286f * f + 0.057142857f };
    if (f <= 0.6f)
        return { 0.5, 0.2f * f + 0.2f, 0.5714286f * f + 0.057142857f };
    if (f <= 0.8f)
        return { 0.75, 0.2f * f + 0.2f, f - 0.2f };
    return { 1.5, 0.2f * f + 0.2f, 0.75f * f };
}

double delayTempo (bool hasPosition, std::optional<double> hostBpm, bool runsStandalone) noexcept
{
    constexpr double fallbackTempo = 80.0;
    constexpr double tempoWithoutHostTempo = 120.0;

    if (! hasPosition)
        return fallbackTempo;
    const double bpm = hostBpm.value_or (tempoWithoutHostTempo);
    // A position is present here, yet the standalone program still gets 80, as does a host tempo
    // of 0 or below.
    return bpm > 0.0 && ! runsStandalone ? bpm : fallbackTempo;
}

double delayTempo (juce::AudioPlayHead* playHead, bool runsStandalone)
{
    if (playHead == nullptr)
        return delayTempo (false, std::nullopt, runsStandalone);

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return delayTempo (false, std::nullopt, runsStandalone);

    const auto bpm = position->getBpm();
    // The play head's own optional tempo becomes a std::optional for the testable overload.
    return delayTempo (true, bpm.hasValue() ? std::optional<double> (*bpm) : std::nullopt, runsStandalone);
}

int delayLengthSamples (double tempo, double sampleRate, double beatFraction) noexcept
{
    // A host tempo near zero asks for more samples than an int holds (the cast would be
    // undefined); the delays cap every length at their line anyway.
    constexpr auto longest = std::numeric_limits<int>::max();
    // 120 BPM at 48000 Hz with a quarter beat: 0.5 s per beat, 24000 samples, 6000 after the
    // fraction. A tempo of 0 gives infinity and a NaN fails the comparison; both return the int
    // maximum.
    const double length = 60.0 / tempo * sampleRate * beatFraction;
    return length < (double) longest ? (int) length : longest;
}

DelayStage::DelayStage (int numInputChannels)
{
    monoDelays.resize (2);
    // With zero input channels no mono delay is made, and both entries stay null until a prepare
    // step with inputs.
    for (int i = 0; i < std::min (numInputChannels, 2); ++i)
        monoDelays[(size_t) i] = std::make_unique<MonoDelay> (constructionRate);
    pingPongDelay = std::make_unique<PingPongDelay> (constructionRate);
}

void DelayStage::prepare (double sampleRate, int numInputChannels)
{
    // Entries beyond numInputChannels keep whatever rate they were last built or prepared for.
    for (int i = 0; i < std::min (numInputChannels, (int) monoDelays.size()); ++i)
    {
        // A layout that gained a channel since construction gets its delay here.
        if (monoDelays[(size_t) i] == nullptr)
            monoDelays[(size_t) i] = std::make_unique<MonoDelay> (sampleRate);
        else
            monoDelays[(size_t) i]->prepare (sampleRate);
    }

    if (pingPongDelay != nullptr)
        pingPongDelay->prepare (sampleRate);
    else
        pingPongDelay = std::make_unique<PingPongDelay> (sampleRate);

    delaySampleRate = sampleRate;
}

void DelayStage::clearState() noexcept
{
    for (auto& delay : monoDelays)
        if (delay != nullptr)
            delay->clear();
    if (pingPongDelay != nullptr)
        pingPongDelay->clear();
}

bool DelayStage::isStateFinite() const noexcept
{
    for (const auto& delay : monoDelays)
        if (delay != nullptr && ! delay->isStateFinite())
            return false;
    return pingPongDelay == nullptr || pingPongDelay->isStateFinite();
}

void DelayStage::process (juce::AudioBuffer<float>& buffer, int numOutputChannels, double tempo, float mix) noexcept
{
    const auto settings = delaySettingsForMix (mix);
    const int length = delayLengthSamples (tempo, delaySampleRate, settings.beatFraction);
    const int n = buffer.getNumSamples();
    const int channels = std::min (numOutputChannels, buffer.getNumChannels());

    if (channels >= 2)
    {
        if (pingPongDelay != nullptr)
            pingPongDelay->process (buffer.getWritePointer (0), buffer.getWritePointer (1), n, length,
                                    settings.wet, settings.feedback);
    }
    else if (channels == 1 && ! monoDelays.empty() && monoDelays.front() != nullptr)
    {
        auto& delay = *monoDelays.front();
        // The mono delay takes its feedback as a member before each call, where the ping-pong
        // delay takes it as an argument.
        delay.feedback = settings.feedback;
        delay.process (buffer.getWritePointer (0), n, length, settings.wet);
    }
}
