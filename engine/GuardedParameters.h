#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** Values from outside (preset files, host state blocks, host automation) that a
    parameter must ignore: NaN and the infinities. JUCE clamps an infinite plain value
    into the range but passes NaN on, to the audio thread and to every float-to-int cast
    of the value. The one check every path below applies. */
bool isUsableParameterValue (float value) noexcept;

/** The parameter kinds of the layout, each keeping its value when an unusable one
    arrives.

    A plain value reaches a parameter through its range (a state tree applied by the
    parameter state: preset load, host state restore), and a normalised value through
    setValue (host automation). The range shown to hosts and controls is the plain JUCE
    range with one change: an unusable plain value snaps to the parameter's current
    value. A normalised NaN passes JUCE's clamp and meets the same snap; a normalised
    infinity is clamped to the range's end by JUCE (as its VST3 controller does before
    any parameter sees it). The bool kind stores normalised values as they come and so
    restores its last usable value itself.

    Every check is allocation- and lock-free: hosts automate from the audio thread. */
class GuardedFloatParameter : public juce::AudioParameterFloat
{
public:
    GuardedFloatParameter (const juce::ParameterID& id, const juce::String& parameterName,
                           juce::NormalisableRange<float> plainRange, float initialValue);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    juce::NormalisableRange<float> guardedRange;
};

class GuardedIntParameter : public juce::AudioParameterInt
{
public:
    GuardedIntParameter (const juce::ParameterID& id, const juce::String& parameterName, int minimum, int maximum,
                         int initialValue);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    juce::NormalisableRange<float> guardedRange;
};

class GuardedBoolParameter : public juce::AudioParameterBool
{
public:
    GuardedBoolParameter (const juce::ParameterID& id, const juce::String& parameterName, bool initialValue);

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

protected:
    void valueChanged (bool newValue) override;

private:
    juce::NormalisableRange<float> guardedRange;
    std::atomic<float> lastUsableValue;
};

/** Keeps a state tree's "PARAM" values in line with the parameters: a value a parameter
    ignored is written over with the parameter's own, so it is never saved again (in a
    host state or a preset). Listens to the parameter state's tree for its lifetime;
    message thread, or whichever thread restores the state. */
class ParameterTreeRepair : private juce::ValueTree::Listener
{
public:
    explicit ParameterTreeRepair (juce::AudioProcessorValueTreeState& parameterState);
    ~ParameterTreeRepair() override;

    /** Whether a stored "value" is one the repair writes over, in every child of the
        state that names a parameter by "id" (not only the one the parameter binds to):
        a restore's size check counts each such write at its widest. */
    static bool rewrites (const juce::var& storedValue);

private:
    void repair (juce::ValueTree& parameterTree);
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    juce::AudioProcessorValueTreeState& state;

    JUCE_DECLARE_NON_COPYABLE (ParameterTreeRepair)
};
