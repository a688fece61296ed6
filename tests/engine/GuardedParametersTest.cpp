// Values from outside that the engine must ignore: non-finite parameter values from a
// preset file, a host state block, a state tree or host automation, and window scales
// the window does not have.
#include "tests/presets/PresetTestSupport.h"

#include "AllocationGuard.h"

#include <cmath>
#include <limits>

using namespace zelvo::test;

namespace
{
// Quiet NaN and infinity as binary floats, for the paths that skip text parsing: a state tree
// property and a parameter's setValue.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

/** Parameters of every kind, set away from their defaults so that a reset would show. */
struct Setting { const char* id; float value; };
// The preset file and host block below are built from these values, so a value that a load or
// restore reset to its default would show up as a mismatch.
const Setting settings[] = {
    { "eq1", -3.2f }, { "eq2", 1.5f }, { "input gain", 4.0f }, { "amp gain", 3.0f },
    { "noise gate", -50.0f }, { "delay timing", 4.0f }, { "ir selection", 5.0f }, { "is gain 2", 0.0f },
};

// Re-applied before each case, so every case starts from the same values and a value lost in one
// case cannot carry into the next.
void applySettings (EqAudioProcessor& engine)
{
    for (const auto& setting : settings)
        setParameter (engine.valueTreeState, setting.id, setting.value);
}

/** Every setting holds, in the raw value the audio thread reads and in the state tree a
    save would write. */
void expectSettingsKept (EqAudioProcessor& engine, const char* path)
{
    // One copy taken before the loop, so every id is checked against the same snapshot of what a
    // save would write.
    const auto saved = engine.valueTreeState.copyState();
    for (const auto& setting : settings)
    {
        // EXPECT_FLOAT_EQ allows a few ULPs, so a value that went through a normalised round trip
        // still matches, while a NaN never compares equal and fails.
        EXPECT_FLOAT_EQ (plainValue (engine.valueTreeState, setting.id), setting.value) << path << ": " << setting.id;
        const auto child = saved.getChildWithProperty ("id", setting.id);
        // The second check reads the tree property, so a parameter that kept its value while a
        // non-finite number stayed in the tree still fails here.
        EXPECT_FLOAT_EQ ((float) child["value"], setting.value) << path << ": " << setting.id << " as saved";
    }
}

// ASSERT_TRUE inside this helper returns only from the helper at the first non-finite sample, and
// the calling test goes on with its later checks.
void expectFiniteOutput (EqAudioProcessor& engine)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        // A 0.2-amplitude sine at 0.02 rad per sample, with the phase counted across blocks (block
        // * 512 + k) so the signal stays continuous, copied to channel 1.
        for (int k = 0; k < 512; ++k)
            buffer.setSample (0, k, 0.2f * std::sin (0.02f * (float) (block * 512 + k))), buffer.setSample (1, k, buffer.getSample (0, k));
        // processBlock works in place, so the buffer is refilled before each block.
        engine.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int k = 0; k < 512; ++k)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, k))) << "block " << block;
    }
}

/** The engine's state as XML text with every setting's value replaced by the text given. */
juce::String stateTextWithValues (EqAudioProcessor& engine, const juce::String& valueText)
{
    // A copy: the engine's live tree is untouched, and only the returned text carries the replaced
    // values.
    auto state = engine.valueTreeState.copyState();
    for (const auto& setting : settings)
        state.getChildWithProperty ("id", setting.id).setProperty ("value", valueText, nullptr);
    return state.toXmlString();
}

juce::MemoryBlock hostBlock (const juce::String& text)
{
    juce::MemoryBlock block;
    // Wraps the XML in JUCE's binary container, the form setStateInformation reads; the
    // dereference relies on the text parsing, which holds for the well-formed text
    // stateTextWithValues returns.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
    return block;
}

class GuardedParameters : public ::testing::Test
{
protected:
    void SetUp() override { resetPresetsAndTemp(); }
};
} // namespace

TEST_F (GuardedParameters, NonFiniteValuesFromPresetsStatesAndTreesAreIgnored)
{
    // Text forms of NaN and infinity, and decimals outside the float and double range: 1e400 is
    // above double's maximum of about 1.8e308, and 9999999999 as an exponent does not fit a 32-bit
    // int.
    const char* const texts[] = { "nan", "NaN", "-nan", "inf", "-inf", "1e400", "1e9999999999", "-1e9999999999" };
    EqAudioProcessor engine;
    // Prepared once, so expectFiniteOutput runs each text on the same prepared engine.
    engine.prepareToPlay (48000.0, 512);
    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        applySettings (engine);

        // A preset file, loaded by the preset manager.
        const auto file = Service::PresetManager::presetsDirectory.getChildFile ("Broken.preset");
        // Written into the presets directory so that loadPreset finds it by the name "Broken";
        // each text overwrites the file.
        ASSERT_TRUE (file.replaceWithText (stateTextWithValues (engine, text)));
        engine.presetManager->loadPreset ("Broken");
        expectSettingsKept (engine, "preset file");

        // A host state block.
        const auto block = hostBlock (stateTextWithValues (engine, text));
        engine.setStateInformation (block.getData(), (int) block.getSize());
        expectSettingsKept (engine, "host state");

        expectFiniteOutput (engine);
    }
}

TEST_F (GuardedParameters, NonFiniteNumbersInAStateTreeAreIgnored)
{
    EqAudioProcessor engine;
    for (const float value : { notANumber, infinity, -infinity })
    {
        SCOPED_TRACE (value);
        applySettings (engine);
        auto tree = engine.valueTreeState.copyState();
        for (const auto& setting : settings)
            tree.getChildWithProperty ("id", setting.id).setProperty ("value", value, nullptr);
        engine.valueTreeState.replaceState (tree);
        expectSettingsKept (engine, "replaced tree");

        // A single value written into the live tree, as a control bound to it would.
        engine.valueTreeState.state.getChildWithProperty ("id", "eq2").setProperty ("value", value, nullptr);
        expectSettingsKept (engine, "live tree");

        engine.prepareToPlay (48000.0, 512);
        expectFiniteOutput (engine);
    }
}

TEST_F (GuardedParameters, AutomatedNaNIsIgnoredWithoutAllocating)
{
    EqAudioProcessor engine;
    engine.prepareToPlay (48000.0, 512);
    applySettings (engine);
    for (const auto& setting : settings)
    {
        auto* parameter = engine.valueTreeState.getParameter (setting.id);
        // The normalised value before the NaN; both calls below must leave it exactly as it was,
        // so EXPECT_EQ is used rather than a tolerance.
        const auto normalised = parameter->getValue();
        {
            // The braces confine the guard to setValue; setValueNotifyingHost below runs outside
            // it.
            zelvo::test::AllocationGuard guard; // hosts automate from the audio thread
            parameter->setValue (notANumber);
            EXPECT_TRUE (guard.isClean()) << setting.id << ": " << guard.describe();
        }
        EXPECT_EQ (parameter->getValue(), normalised) << setting.id;
        parameter->setValueNotifyingHost (notANumber);
        EXPECT_EQ (parameter->getValue(), normalised) << setting.id;
    }
    expectSettingsKept (engine, "automation");
    expectFiniteOutput (engine);
}

TEST_F (GuardedParameters, AnInfiniteNormalisedValueIsIgnoredByABoolAndClampedByTheRest)
{
    // JUCE clamps a normalised value to 0..1 before a float or int parameter sees it, as
    // its VST3 controller does before any parameter: an infinity becomes the range's end.
    EqAudioProcessor engine;
    applySettings (engine);
    auto* boost = engine.valueTreeState.getParameter ("is gain 2");
    boost->setValueNotifyingHost (infinity);
    // The bool was set to 0, and a clamped +infinity would turn it on at normalised 1, so this
    // first check is the one that tells ignoring from clamping; -infinity clamps to 0 either way.
    EXPECT_EQ (boost->getValue(), 0.0f);
    boost->setValueNotifyingHost (-infinity);
    EXPECT_EQ (boost->getValue(), 0.0f);

    auto* eq1 = engine.valueTreeState.getParameter ("eq1");
    eq1->setValueNotifyingHost (infinity);
    // +infinity clamps to normalised 1, the end of eq1's range, which this check expects to be 6.
    EXPECT_EQ (plainValue (engine.valueTreeState, "eq1"), 6.0f);
}

TEST_F (GuardedParameters, GuardedRangesConvertAndSnapExactlyAsJucesOwn)
{
    // Stored presets and host states must read back the same values as before.
    EqAudioProcessor engine;
    for (auto* parameter : engine.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        // The range the parameter returns through the virtual call, against the range its JUCE
        // base class holds, reached by a qualified call that bypasses any override.
        const auto& guarded = ranged->getNormalisableRange();
        const juce::NormalisableRange<float>* plain = nullptr;
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (ranged))
            plain = &f->juce::AudioParameterFloat::getNormalisableRange();
        else if (auto* i = dynamic_cast<juce::AudioParameterInt*> (ranged))
            plain = &i->juce::AudioParameterInt::getNormalisableRange();
        else if (auto* b = dynamic_cast<juce::AudioParameterBool*> (ranged))
            plain = &b->juce::AudioParameterBool::getNormalisableRange();
        ASSERT_NE (plain, nullptr);
        EXPECT_EQ (guarded.interval, plain->interval);
        // Steps -10 to 1010 give proportions -0.01 to 1.01 in steps of 0.001, so values just
        // outside the range are tested too; for example, step 500 gives proportion 0.5 and the
        // range's midpoint.
        for (int step = -10; step <= 1010; ++step)
        {
            const float proportion = (float) step / 1000.0f;
            const float value = plain->start + (plain->end - plain->start) * proportion;
            // Exact equality, not a tolerance: a stored normalised value must convert to the same
            // float as before.
            ASSERT_EQ (guarded.convertFrom0to1 (proportion), plain->convertFrom0to1 (proportion)) << ranged->getParameterID();
            ASSERT_EQ (guarded.convertTo0to1 (value), plain->convertTo0to1 (value)) << ranged->getParameterID();
            ASSERT_EQ (guarded.snapToLegalValue (value), plain->snapToLegalValue (value)) << ranged->getParameterID();
        }
    }
}

TEST_F (GuardedParameters, ARestoredSizeOtherThanTheTwoScalesIsIgnoredAndNotSavedAgain)
{
    // fromHalf and fromFull are the editorScale expected when the scale before the restore was
    // 0.75 or 1.0.
    struct Case { const char* size; double fromHalf, fromFull; };
    // Only "0.75", "1.0", "1" and " 1.0 " name a scale the window has; any other text keeps the
    // previous scale, so "3" over 0.75 stays 0.75, and surrounding spaces are accepted.
    const Case cases[] = {
        { "0", 0.75, 1.0 }, { "-1", 0.75, 1.0 }, { "abc", 0.75, 1.0 }, { "1e7", 0.75, 1.0 }, { "1e12", 0.75, 1.0 },
        { "nan", 0.75, 1.0 }, { "inf", 0.75, 1.0 }, { "3", 0.75, 1.0 }, { "0.75", 0.75, 0.75 }, { "1.0", 1.0, 1.0 },
        { "1", 1.0, 1.0 }, { "1e9999999999", 0.75, 1.0 }, { "-2147483648", 0.75, 1.0 }, { " 1.0 ", 1.0, 1.0 },
    };
    EqAudioProcessor engine;
    for (const auto& c : cases)
        for (const double before : { 0.75, 1.0 })
        {
            SCOPED_TRACE (juce::String (c.size) + " over " + juce::String (before));
            engine.editorScale = before;
            // The tree property is set as well, so a rejected size must put back the previous
            // value in the tree, not only in editorScale.
            engine.valueTreeState.state.setProperty ("size", before, nullptr);

            auto state = engine.valueTreeState.copyState();
            state.setProperty ("size", c.size, nullptr);
            const auto block = hostBlock (state.toXmlString());
            engine.setStateInformation (block.getData(), (int) block.getSize());

            const double expected = before == 0.75 ? c.fromHalf : c.fromFull;
            EXPECT_EQ (engine.editorScale, expected);
            EXPECT_EQ ((double) engine.valueTreeState.state["size"], expected) << "what the next save writes";
        }
}
