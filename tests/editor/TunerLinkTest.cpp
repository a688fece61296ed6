/*
 * Tests TunerLink, which connects the tuner panel to the engine. Opening sets both the engine's
 * mute and tuner flags, panel reference edits reach the engine, and refreshPanel copies the
 * detector's reading and reference into the panel. One engine is shared by the whole suite and is
 * reset to closed and 440 Hz before each test. Because the engine writes presets below HOME when
 * it is constructed, the suite refuses to build it unless HOME is an isolated test directory.
 */
#include "editor/TunerLink.h"

#include "tests/presets/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

namespace
{
bool homeIsIsolated()
{
    const char* home = std::getenv ("HOME");
    // An unset HOME counts as not isolated.
    return home != nullptr && std::string (home).find ("/zelvo-test-") != std::string::npos;
}

// The engine writes its factory presets at construction, below HOME. The binary's
// environment (priority 101) isolates HOME; this one steps in only when none did.
struct FallbackEnvironment
{
    FallbackEnvironment()
    {
        if (! homeIsIsolated())
            environment.emplace();
    }
    std::optional<zelvo::test::IsolatedEnvironment> environment;
};
// Lower init_priority numbers are constructed first, so when this object is built the priority-101
// environment has already had its chance to set HOME.
FallbackEnvironment fallbackEnvironment __attribute__ ((init_priority (102)));

class TunerLinkTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // If this fails, no engine is created, and SetUp's null check stops each test.
        ASSERT_TRUE (homeIsIsolated()) << "refusing to build an engine on the real HOME";
        engine = new EqAudioProcessor();
    }
    static void TearDownTestSuite()
    {
        delete engine;
        engine = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE (engine, nullptr);
        // Resetting open and reference keeps each test independent of what earlier tests left in
        // the shared engine.
        TunerLink::setOpen (*engine, false);
        TunerLink::setReference (*engine, 440.0f);
        panel.setSize (823, 441);
    }

    /** Plays a sine into the engine's pitch detector until it shows a note. */
    static void playIntoDetector (double hz, int blocks)
    {
        constexpr double rate = 48000.0;
        // 512-sample blocks at 48 kHz: 200 blocks are 102400 samples, about 2.1 s.
        engine->pitchDetector.prepare (rate, 512);
        juce::AudioBuffer<float> buffer (1, 512);
        // position carries across blocks, so the sine stays continuous at block boundaries.
        long position = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
                buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * std::numbers::pi * hz * (double) position / rate));
            engine->pitchDetector.process (buffer);
        }
    }

    static inline EqAudioProcessor* engine = nullptr;
    TunerPanel panel;
};
} // namespace

TEST_F (TunerLinkTest, OpeningMutesAndAnalysesTogetherAndClosingUndoesBoth)
{
    TunerLink::setOpen (*engine, true);
    EXPECT_TRUE (engine->muted.load());
    EXPECT_TRUE (engine->tunerEnabled.load());

    TunerLink::setOpen (*engine, false);
    EXPECT_FALSE (engine->muted.load());
    EXPECT_FALSE (engine->tunerEnabled.load());
}

TEST_F (TunerLinkTest, PanelEditsReachTheEngineUnrounded)
{
    panel.onReferenceChanged = [] (float hz) { TunerLink::setReference (*engine, hz); };
    panel.referenceLabel.setText ("441.6", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine->tunerReferenceHz.load(), 441.6f);

    panel.referenceLabel.setText ("400", juce::sendNotificationSync);
    // 400 is below the range and arrives clamped to 432.
    EXPECT_FLOAT_EQ (engine->tunerReferenceHz.load(), 432.0f);
}

TEST_F (TunerLinkTest, RefreshCopiesTheReadingAndTheReference)
{
    playIntoDetector (110.0, 200); // A2, about 2 s
    ASSERT_TRUE (engine->pitchDetector.getReading().hasNote.load());
    TunerLink::setReference (*engine, 441.5f);

    TunerLink::refreshPanel (panel, *engine);

    EXPECT_TRUE (panel.reading.hasNote.load());
    // MIDI 45 is A2 at 110 Hz.
    EXPECT_EQ (panel.reading.midiNote.load(), 45);
    EXPECT_NEAR (panel.reading.frequencyHz.load(), 110.0f, 0.5f);
    EXPECT_EQ (TunerPanel::describe (panel.reading).note, "A");
    EXPECT_FLOAT_EQ (panel.displayedReferenceHz, 441.5f);
    // displayedReferenceHz keeps 441.5 unrounded, while the label rounds it to 442.
    EXPECT_EQ (panel.referenceLabel.getText(), "A= 442 Hertz");
}

TEST_F (TunerLinkTest, RefreshLeavesTheLabelAloneWhileItIsEdited)
{
    panel.referenceLabel.setText ("A= 440 Hertz", juce::dontSendNotification);
    panel.referenceLabel.showEditor();
    ASSERT_TRUE (panel.referenceLabel.isBeingEdited());
    TunerLink::setReference (*engine, 445.0f);

    TunerLink::refreshPanel (panel, *engine);

    EXPECT_TRUE (panel.referenceLabel.isBeingEdited());
    EXPECT_EQ (panel.referenceLabel.getText(), "A= 440 Hertz");
    // The label text is left alone during editing, but displayedReferenceHz still takes the new
    // 445.
    EXPECT_FLOAT_EQ (panel.displayedReferenceHz, 445.0f);
    // Passing true closes the editor and discards its contents instead of committing them.
    panel.referenceLabel.hideEditor (true);
}
