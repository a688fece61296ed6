// The mute ramp's length measured from the output, and "amp smooth" settled after a
// crossfade with no window open.
#include "tests/engine/EngineFaultAccess.h"

#include "MessageLoop.h"

#include <gtest/gtest.h>

namespace
{
void setParameter (EqAudioProcessor& engine, const char* id, float value)
{
    auto* parameter = engine.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void useMonoLayout (EqAudioProcessor& engine)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (engine.setBusesLayout (layout));
}

void fillSine (juce::AudioBuffer<float>& buffer, int64_t start)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int k = 0; k < buffer.getNumSamples(); ++k)
            buffer.setSample (channel, k, 0.3f * std::sin (0.05f * (float) (start + k)));
}
} // namespace

TEST (MuteRamp, TakesFloorOfRateTimesThreeHundredthsSteps)
{
    // floor(r * 0.03) in double precision; in mono one step is one sample.
    struct Case { double rate; int steps; };
    for (const auto& c : { Case { 48000.0, 1440 }, Case { 44100.0, 1323 }, Case { 96000.0, 2880 } })
    {
        SCOPED_TRACE (c.rate);
        EqAudioProcessor muting, sounding;
        for (auto* engine : { &muting, &sounding })
        {
            useMonoLayout (*engine);
            EqAudioProcessorFaultAccess::useGainModels (*engine);
            engine->prepareToPlay (c.rate, 4096);
        }

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> a (1, 4096), b (1, 4096);
        for (int block = 0; block < 10; ++block)
        {
            if (block == 9)
                muting.muted.store (true);
            fillSine (a, block * 4096);
            fillSine (b, block * 4096);
            muting.processBlock (a, midi);
            sounding.processBlock (b, midi);
        }

        // Sample k of the ramp carries the gain 1 - (k + 1) / steps: the first silent
        // sample is the last step.
        int firstSilent = -1;
        for (int k = 0; k < 4096 && firstSilent < 0; ++k)
            if (a.getSample (0, k) == 0.0f)
                firstSilent = k;
        ASSERT_GT (firstSilent, 0);
        for (int k = firstSilent; k < 4096; ++k)
            ASSERT_EQ (a.getSample (0, k), 0.0f) << k;
        ASSERT_NE (b.getSample (0, firstSilent), 0.0f) << "silence from the ramp, not from the signal";
        EXPECT_EQ (firstSilent + 1, c.steps);
        const float gain = a.getSample (0, 100) / b.getSample (0, 100);
        EXPECT_NEAR (gain, 1.0f - 101.0f / (float) c.steps, 1.0e-4f);
    }
}

TEST (AmpSmooth, IsSwitchedOffAfterAFinishedCrossfadeWithNoWindow)
{
    EqAudioProcessor engine;
    EqAudioProcessorFaultAccess::useGainModels (engine);
    engine.prepareToPlay (48000.0, 512); // "amp gain" 8.0 lies on a half step: a crossfade
    ASSERT_EQ (engine.getActiveEditor(), nullptr);
    auto* smooth = engine.valueTreeState.getRawParameterValue ("amp smooth");
    ASSERT_GT (smooth->load(), 0.5f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block) // 10240 samples, past the 9600 of the fade
    {
        fillSine (buffer, block * 512);
        engine.processBlock (buffer, midi);
    }
    ASSERT_TRUE (engine.ampSmoothClearRequested.load());

    zelvo::test::runMessageLoopUntil ([&] { return smooth->load() < 0.5f; }, "the engine's timer switched \"amp smooth\" off");
    EXPECT_LT (smooth->load(), 0.5f);
    EXPECT_FALSE (engine.ampSmoothClearRequested.load());
    EXPECT_FALSE ((bool) engine.valueTreeState.copyState().getChildWithProperty ("id", "amp smooth")["value"])
        << "a save after the fade stores it off";

    // A new crossfade request is not switched off by the settled one.
    setParameter (engine, "amp gain", 3.0f);
    engine.updateAmpModel();
    // It must not be switched off: the engine's timer has its turn (100 ms stands for
    // any interval it might poll at), and "amp smooth" stays on.
    zelvo::test::runMessageLoopPastTimersOf (100);
    EXPECT_GT (smooth->load(), 0.5f);
}
