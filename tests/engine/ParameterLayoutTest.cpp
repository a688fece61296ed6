/*
 * Checks the parameters an EqAudioProcessor exposes against a fixed table: their count, order,
 * IDs, names, classes, ranges and defaults. It then checks how plain values map to normalised
 * ones, how host values snap to each parameter's step, and the text shown for a value. Each test
 * gets a fresh processor from the fixture, so values set in one test never carry into another.
 */
#include "engine/EqAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
enum class Kind { Float, Int, Bool };

// One row per parameter, matched to the processor's parameters by position, so a row's place in
// the table is part of what is checked.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    // The step is compared only for Float parameters; for Int and Bool rows the test checks just
    // the parameter class.
    float start, end, step, defaultValue;
};

// The stored format of presets and host state depends on this table: IDs, order,
// kinds, ranges and defaults.
const ExpectedParameter expectedParameters[] = {
    { "input gain", "Input Gain", Kind::Float, -20, 20, 0.1f, 0.0f },
    { "output gain", "Output Gain", Kind::Float, -20, 20, 0.1f, 0.0f },
    { "eq2", "eq2", Kind::Float, -6, 6, 0.1f, 2.7f },
    { "eq1", "eq1", Kind::Float, -6, 6, 0.1f, 4.9f },
    { "reverb", "Reverb", Kind::Float, 0, 1, 0.01f, 0.01f },
    { "delay mix", "Delay Mix", Kind::Float, 0, 1, 0.01f, 0.0f },
    { "delay feedback", "Delay Feedback", Kind::Float, 0, 1, 0.01f, 0.31f },
    { "delay timing", "Delay Timing", Kind::Int, 0, 16, 1, 9 },
    { "amp gain", "Amp Gain", Kind::Float, 1, 10, 0.1f, 8.0f },
    { "boost gain", "Boost Amp Gain", Kind::Float, 1, 10, 0.5f, 1.0f },
    { "is amp 1", "is amp 1", Kind::Bool, 0, 1, 1, 0 },
    { "is eq 1", "is eq 1", Kind::Bool, 0, 1, 1, 1 },
    { "is fx 1", "is fx 1", Kind::Bool, 0, 1, 1, 0 },
    { "amp smooth", "Amp Smooth", Kind::Bool, 0, 1, 1, 0 },
    { "ir selection", "IR Selection", Kind::Int, 0, 18, 1, 0 },
    { "custom ir selection", "Custom IR Selection", Kind::Int, 1, 100, 1, 1 },
    { "model id", "Model Index", Kind::Int, 0, 100, 1, 0 },
    { "noise gate", "Noise Gate", Kind::Float, -100, 0, 0.1f, -94.2f },
    { "p1 state", "P1 State", Kind::Bool, 0, 1, 1, 1 },
    { "p2 state", "P2 State", Kind::Bool, 0, 1, 1, 0 },
    { "p3 state", "P3 State", Kind::Bool, 0, 1, 1, 0 },
    { "p4 state", "P4 State", Kind::Bool, 0, 1, 1, 0 },
    { "p5 state", "P5 State", Kind::Bool, 0, 1, 1, 0 },
    { "gain state", "Gain State", Kind::Bool, 0, 1, 1, 1 },
    { "gate state", "Gate State", Kind::Bool, 0, 1, 1, 0 },
    { "eq state", "EQ State", Kind::Bool, 0, 1, 1, 0 },
    { "ir visibility", "IR Visibility", Kind::Bool, 0, 1, 1, 0 },
    { "reverb state", "Reverb State", Kind::Bool, 0, 1, 1, 0 },
    { "delay state", "Delay State", Kind::Bool, 0, 1, 1, 0 },
    { "fx state", "FX State", Kind::Bool, 0, 1, 1, 0 },
    { "back state", "Back State", Kind::Bool, 0, 1, 1, 0 },
    { "is gain 2", "Is Gain 2", Kind::Bool, 0, 1, 1, 1 },
};

class ParameterLayoutTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each TEST_F, so the host-value writes in the snapping test
    // never change the defaults checked elsewhere.
    EqAudioProcessor processor;
};
} // namespace

TEST_F (ParameterLayoutTest, HasThe32ParametersInHostOrderWithTheirRangesAndDefaults)
{
    const auto& parameters = processor.getParameters();
    // ASSERT stops the test here on a count mismatch, so the loop below never reads past the
    // 32-row table.
    ASSERT_EQ (parameters.size(), 32);

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& expected = expectedParameters[index];
        SCOPED_TRACE (expected.id);
        // A null result means the parameter is not ranged; the ASSERT then ends the test rather
        // than dereferencing it.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), juce::String (expected.id));
        // A length limit of 100 is long enough that no expected name is cut short.
        EXPECT_EQ (parameter->getName (100), juce::String (expected.name));
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_TRUE (parameter->getLabel().isEmpty());
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        // A skew of 1 makes the mapping linear, which the normalised values in the next test rely
        // on.
        EXPECT_FLOAT_EQ (range.skew, 1.0f);

        switch (expected.kind)
        {
            case Kind::Float:
                ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
                EXPECT_FLOAT_EQ (range.interval, expected.step);
                break;
            case Kind::Int: ASSERT_NE (dynamic_cast<juce::AudioParameterInt*> (parameter), nullptr); break;
            case Kind::Bool: ASSERT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr); break;
        }

        // Defaults are 32-bit floats; the parameter state holds them snapped to the step.
        EXPECT_NEAR (processor.valueTreeState.getRawParameterValue (expected.id)->load(), expected.defaultValue, 1e-5f);
        // The default is stored normalised. For eq2, 2.7 on -6..6 is stored as 8.7 / 12 = 0.725,
        // and converting back must give 2.7 again.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
    }
}

TEST_F (ParameterLayoutTest, NormalisedValuesMatchTheHostView)
{
    struct Case { const char* id; float value; float normalised; };
    const Case cases[] = {
        { "amp gain", 8.0f, 0.7777778f },
        { "noise gate", -94.2f, 0.058f },
        { "delay timing", 9.0f, 0.5625f },
        { "ir selection", 18.0f, 1.0f },
        { "input gain", 0.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.valueTreeState.getParameter (c.id);
        ASSERT_NE (parameter, nullptr);
        // With linear ranges, normalised = (value - start) / (end - start). For noise gate, (-94.2
        // + 100) / 100 = 0.058, and for delay timing, 9 / 16 = 0.5625.
        EXPECT_NEAR (parameter->convertTo0to1 (c.value), c.normalised, 1e-6f);
    }
}

TEST_F (ParameterLayoutTest, HostValuesSnapToEachParametersStep)
{
    struct Case { const char* id; float normalised; float expectedValue; };
    const Case cases[] = {
        { "boost gain", 0.52f, 5.5f },     // 1 + 0.52 * 9 = 5.68 -> nearest multiple of 0.5
        { "boost gain", 0.0f, 1.0f },
        { "amp gain", 0.5f, 5.5f },
        { "amp gain", 0.123f, 2.1f },      // 2.107 -> 2.1
        { "noise gate", 0.0f, -100.0f },   // the minimum is a valid value (gate off)
        { "delay timing", 0.53f, 8.0f },   // 8.48 rounds to 8
        { "is gain 2", 0.4f, 0.0f },
        { "is gain 2", 0.6f, 1.0f },
    };
    for (const auto& c : cases)
    {
        // The ID alone is not enough to trace a failure, because boost gain, amp gain and is gain
        // 2 each appear twice.
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.normalised));
        auto* parameter = processor.valueTreeState.getParameter (c.id);
        // The value is normalised, and the raw value read back is the plain value after snapping.
        // For example, amp gain at 0.5 gives 1 + 0.5 * 9 = 5.5.
        parameter->setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (processor.valueTreeState.getRawParameterValue (c.id)->load(), c.expectedValue, 1e-5f);
    }
}

TEST_F (ParameterLayoutTest, DefaultTextHasNoUnit)
{
    auto* inputGain = processor.valueTreeState.getParameter ("input gain");
    // 3.5 on -20..20 is sent as 23.5 / 40 = 0.5875. The text must be the bare number, matching the
    // empty label checked above.
    inputGain->setValueNotifyingHost (inputGain->convertTo0to1 (3.5f));
    EXPECT_EQ (inputGain->getCurrentValueAsText(), "3.5");
}
