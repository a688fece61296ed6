/*
 * Builds the processor's parameter layout. Three helpers wrap the guarded float, int and bool
 * parameter types, each with ParameterID version 0, and createParameterLayout() adds every
 * parameter through them in a fixed order.
 */
#include "engine/EqAudioProcessor.h"

#include "engine/GuardedParameters.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

void addFloat (Layout& layout, const char* id, const char* name, float start, float end, float step, float defaultValue)
{
    // NormalisableRange takes step as its interval, so values snap to that grid from start. For
    // example, -20 to 20 in steps of 0.1 gives 401 values.
    layout.add (std::make_unique<GuardedFloatParameter> (juce::ParameterID { id, 0 }, name,
                                                         juce::NormalisableRange<float> (start, end, step), defaultValue));
}

void addInt (Layout& layout, const char* id, const char* name, int minimum, int maximum, int defaultValue)
{
    layout.add (std::make_unique<GuardedIntParameter> (juce::ParameterID { id, 0 }, name, minimum, maximum, defaultValue));
}

void addBool (Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<GuardedBoolParameter> (juce::ParameterID { id, 0 }, name, defaultValue));
}
} // namespace

// The order is the host's parameter order and, with the IDs, part of the stored format
// of presets and host state: never reorder, rename or remove.
juce::AudioProcessorValueTreeState::ParameterLayout EqAudioProcessor::createParameterLayout()
{
    Layout layout;
    addFloat (layout, "input gain", "Input Gain", -20.0f, 20.0f, 0.1f, 0.0f);
    addFloat (layout, "output gain", "Output Gain", -20.0f, 20.0f, 0.1f, 0.0f);
    // eq2 is added before eq1. Both defaults, 2.7 and 4.9, lie inside ±6 on the 0.1 grid.
    addFloat (layout, "eq2", "eq2", -6.0f, 6.0f, 0.1f, 2.7f);
    addFloat (layout, "eq1", "eq1", -6.0f, 6.0f, 0.1f, 4.9f);
    addFloat (layout, "reverb", "Reverb", 0.0f, 1.0f, 0.01f, 0.01f);
    addFloat (layout, "delay mix", "Delay Mix", 0.0f, 1.0f, 0.01f, 0.0f);
    addFloat (layout, "delay feedback", "Delay Feedback", 0.0f, 1.0f, 0.01f, 0.31f);
    // An index from 0 to 16, which gives 17 choices, with a default of 9.
    addInt (layout, "delay timing", "Delay Timing", 0, 16, 9);
    addFloat (layout, "amp gain", "Amp Gain", 1.0f, 10.0f, 0.1f, 8.0f);
    // The 0.5 step allows 19 values from 1 to 10, compared with 91 values for amp gain's 0.1 step.
    addFloat (layout, "boost gain", "Boost Amp Gain", 1.0f, 10.0f, 0.5f, 1.0f);
    addBool (layout, "is amp 1", "is amp 1", false);
    addBool (layout, "is eq 1", "is eq 1", true);
    addBool (layout, "is fx 1", "is fx 1", false);
    addBool (layout, "amp smooth", "Amp Smooth", false);
    addInt (layout, "ir selection", "IR Selection", 0, 18, 0);
    // This index starts at 1, while the other selection indices start at 0.
    addInt (layout, "custom ir selection", "Custom IR Selection", 1, 100, 1);
    addInt (layout, "model id", "Model Index", 0, 100, 0);
    // The range ends at 0, so every value is zero or negative.
    addFloat (layout, "noise gate", "Noise Gate", -100.0f, 0.0f, 0.1f, -94.2f);
    // Five position flags; only the first defaults to on.
    addBool (layout, "p1 state", "P1 State", true);
    addBool (layout, "p2 state", "P2 State", false);
    addBool (layout, "p3 state", "P3 State", false);
    addBool (layout, "p4 state", "P4 State", false);
    addBool (layout, "p5 state", "P5 State", false);
    addBool (layout, "gain state", "Gain State", true);
    addBool (layout, "gate state", "Gate State", false);
    addBool (layout, "eq state", "EQ State", false);
    addBool (layout, "ir visibility", "IR Visibility", false);
    addBool (layout, "reverb state", "Reverb State", false);
    addBool (layout, "delay state", "Delay State", false);
    addBool (layout, "fx state", "FX State", false);
    addBool (layout, "back state", "Back State", false);
    addBool (layout, "is gain 2", "Is Gain 2", true);
    return layout;
}
