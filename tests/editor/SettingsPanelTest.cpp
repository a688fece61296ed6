/*
 * Tests the standalone audio settings panel, its dialog, and the one-time first-run audio setup,
 * all against a fake audio device. FakeDevice and FakeDeviceType give a juce::AudioDeviceManager a
 * single stereo device that it can open at a 512-sample default without starting audio.
 * PanelFixture builds a SettingsPanel on that manager, a shared mute Value and a look-and-feel.
 * The panel tests check its children, layout and the two-way binding of the mute toggle. The
 * first-run tests check that each step runs at most once per state tree, keyed on whether its
 * property is present.
 */
#include "editor/SettingsPanel.h"

#include "editor/CustomLookAndFeel1.h"
#include "editor/SettingsButton.h"
#include "editor/StandaloneAudioSettings.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using zelvo::test::deliverPendingMessages;

/** A stereo output that never runs: the device manager opens and configures it, but no
    audio thread starts, and no real device is touched. */
class FakeDevice : public juce::AudioIODevice
{
public:
    // The name matches the only name FakeDeviceType reports.
    FakeDevice() : juce::AudioIODevice ("Fake Output", "Fake") {}

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return { "In Left", "In Right" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 128, 256, 512 }; }
    int getDefaultBufferSize() override { return 512; }

    // Stores whatever channels, rate and buffer size the manager asks for, and always reports
    // success with an empty error string.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate, int bufferSize) override
    {
        activeInputs = inputs;
        activeOutputs = outputs;
        sampleRate = rate;
        bufferSizeSamples = bufferSize;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    // start does nothing, so no audio callback ever runs and isPlaying stays false.
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    // These report the values stored by open, so a buffer size the manager sets can be read back.
    int getCurrentBufferSizeSamples() override { return bufferSizeSamples; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::BigInteger activeInputs, activeOutputs;
    // The defaults match the one listed rate and the default buffer size, so queries made before
    // open agree with what open will be given.
    double sampleRate = 48000.0;
    int bufferSizeSamples = 512;
    bool opened = false;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType() : juce::AudioIODeviceType ("Fake") {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Fake Output" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Any non-null device maps to index 0, the only device listed; null gives -1.
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
    // One device list serves both directions, so inputs and outputs open on the same FakeDevice.
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // Returns a new FakeDevice whatever names are asked for; the manager takes ownership of it.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new FakeDevice(); }
};

/** A device manager on the fake device only, opened at its default 512-sample buffer. */
struct FakeDeviceManager
{
    FakeDeviceManager()
    {
        // The fake type is registered before initialisation, so the manager opens this type's
        // device with two inputs and two outputs.
        manager.addAudioDeviceType (std::make_unique<FakeDeviceType>());
        manager.initialiseWithDefaultDevices (2, 2);
    }

    // Reads the buffer size from the manager's current setup; this is 512 right after
    // construction.
    int bufferSize() const { return manager.getAudioDeviceSetup().bufferSize; }

    juce::AudioDeviceManager manager;
};

struct PanelFixture
{
    FakeDeviceManager devices;
    // Starts false; the panel's mute toggle is bound to this shared Value.
    juce::Value shouldMuteInput { juce::var (false) };
    CustomLookAndFeel1 lookAndFeel;
    // Declared last, so the manager, Value and look-and-feel are built before the panel and
    // destroyed after it.
    std::unique_ptr<SettingsPanel> panel = std::make_unique<SettingsPanel> (devices.manager, shouldMuteInput, lookAndFeel);
};
} // namespace

TEST (SettingsPanel, HoldsTheMuteToggleAndASelectorOnTheGivenDevices)
{
    PanelFixture fixture;
    auto& panel = *fixture.panel;
    EXPECT_EQ (panel.getWidth(), 500);
    EXPECT_EQ (panel.getHeight(), 400);
    EXPECT_EQ (panel.getMuteToggle().getButtonText(), "Mute audio input to avoid feedback");
    EXPECT_EQ (&panel.getDeviceSelector().deviceManager, &fixture.devices.manager);
    // Child order is fixed: the mute toggle is at index 0 and the selector at 1.
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.getMuteToggle()), 0);
    EXPECT_EQ (panel.getIndexOfChildComponent (&panel.getDeviceSelector()), 1);
    EXPECT_TRUE (panel.getMuteToggle().isVisible());
    EXPECT_TRUE (panel.getDeviceSelector().isVisible());

    // The controls take the dialog's look; the panel keeps the default.
    EXPECT_EQ (&panel.getMuteToggle().getLookAndFeel(), &fixture.lookAndFeel);
    EXPECT_EQ (&panel.getDeviceSelector().getLookAndFeel(), &fixture.lookAndFeel);
    EXPECT_NE (&panel.getLookAndFeel(), &fixture.lookAndFeel);
}

TEST (SettingsPanel, LaysOutTheToggleAboveTheSelectorWithoutNegativeSizes)
{
    // Each case gives a panel size and the expected bounds. At 500 × 400 the toggle runs from x
    // 100 to 490 and y 10 to 40; the selector starts at y 48 with 10-pixel side margins, and its
    // height is 400 − 48 − 10 = 342. The 15 × 15 case shrinks the panel below its margins and
    // expects zero sizes, never negative ones.
    const struct
    {
        int width, height;
        juce::Rectangle<int> toggle, selector;
    } cases[] = {
        { 500, 400, { 100, 10, 390, 30 }, { 10, 48, 480, 342 } },
        { 500, 45, { 100, 10, 390, 25 }, { 10, 35, 480, 0 } },
        { 15, 15, { 100, 10, 0, 0 }, { 10, 10, 0, 0 } },
    };
    PanelFixture fixture;
    for (const auto& c : cases)
    {
        fixture.panel->setSize (c.width, c.height);
        EXPECT_EQ (fixture.panel->getMuteToggle().getBounds(), c.toggle) << c.width << "x" << c.height;
        // The selector then fits its own height to the controls it shows.
        const auto selector = fixture.panel->getDeviceSelector().getBounds();
        EXPECT_EQ (selector.withHeight (c.selector.getHeight()), c.selector) << c.width << "x" << c.height;
    }
}

TEST (SettingsPanel, MuteToggleShowsAndChangesTheWrappersInputMute)
{
    PanelFixture fixture;
    auto& toggle = fixture.panel->getMuteToggle();
    // The toggle starts from the Value's false.
    EXPECT_FALSE (toggle.getToggleState());

    // First run: the editor has muted the input before the dialog opens.
    fixture.shouldMuteInput = true;
    // juce::Value notifies its listeners asynchronously, so the toggle only updates after pending
    // messages are delivered.
    deliverPendingMessages();
    EXPECT_TRUE (toggle.getToggleState());

    // Switching it off lets the guitar through.
    toggle.triggerClick();
    deliverPendingMessages();
    // The click writes through to the Value the fixture shares with the panel.
    EXPECT_FALSE (static_cast<bool> (fixture.shouldMuteInput.getValue()));

    toggle.triggerClick();
    deliverPendingMessages();
    EXPECT_TRUE (static_cast<bool> (fixture.shouldMuteInput.getValue()));

    // A panel opened later shows the current mute, and the old panel's value outlives it.
    fixture.panel.reset();
    // The new panel uses the same Value, still true from the last click, and its toggle starts on
    // without any message delivery.
    SettingsPanel reopened (fixture.devices.manager, fixture.shouldMuteInput, fixture.lookAndFeel);
    EXPECT_TRUE (reopened.getMuteToggle().getToggleState());
}

TEST (SettingsPanel, DialogIsAFixedNearBlackSettingsWindowThatOwnsThePanelAndClosesOnEscape)
{
    PanelFixture fixture;
    auto* panel = fixture.panel.get();
    juce::DialogWindow::LaunchOptions options;
    // The panel is moved into options.content, so the raw pointer taken above is what identifies
    // it.
    configureSettingsDialog (options, std::move (fixture.panel));

    EXPECT_EQ (options.content.get(), panel);
    // The dialog, not the caller, deletes the panel.
    EXPECT_TRUE (options.content.willDeleteObject());
    EXPECT_EQ (options.dialogTitle, "Settings");
    EXPECT_EQ (options.dialogBackgroundColour, juce::Colour (0xff050505));
    EXPECT_EQ (options.componentToCentreAround, nullptr);
    EXPECT_TRUE (options.escapeKeyTriggersCloseButton);
    EXPECT_TRUE (options.useNativeTitleBar);
    EXPECT_FALSE (options.resizable);
}

TEST (SettingsOutsideTheStandaloneProgram, ThereIsNoWrapperNoButtonAndNoDialog)
{
    // No standalone wrapper exists in this test binary, so the lookup is empty and the button
    // stays hidden.
    EXPECT_FALSE (findStandaloneAudioSettings().has_value());
    EXPECT_FALSE (SettingsButton::shouldBeShown());

    CustomLookAndFeel1 lookAndFeel;
    // Without a wrapper, no dialog is created and no top-level window opens.
    EXPECT_EQ (openSettingsDialog (lookAndFeel), nullptr);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);

    // The first-run step neither runs nor marks itself done in the plug-ins.
    juce::ValueTree state ("Parameters");
    applyFirstRunAudioSettingsInStandalone (state);
    // Absent properties show that both steps were skipped, not run and recorded.
    EXPECT_FALSE (state.hasProperty ("muteInputInitialized"));
    EXPECT_FALSE (state.hasProperty ("bufferSizeInitialized"));
}

TEST (FirstRunAudioSettings, MuteTheInputAndSetA128SampleBufferOncePerSettingsFile)
{
    FakeDeviceManager devices;
    ASSERT_EQ (devices.bufferSize(), 512);
    juce::Value shouldMuteInput { juce::var (false) };
    juce::ValueTree state ("Parameters");

    // First call on an empty state tree: the input is muted, the buffer drops to 128 samples, and
    // a property is recorded for each step.
    applyFirstRunAudioSettings (state, { devices.manager, shouldMuteInput });
    EXPECT_TRUE (static_cast<bool> (shouldMuteInput.getValue()));
    EXPECT_EQ (devices.bufferSize(), 128);
    EXPECT_TRUE (static_cast<bool> (state.getProperty ("muteInputInitialized")));
    EXPECT_TRUE (static_cast<bool> (state.getProperty ("bufferSizeInitialized")));

    // The user changes both; later runs leave them alone.
    shouldMuteInput = false;
    auto setup = devices.manager.getAudioDeviceSetup();
    setup.bufferSize = 256;
    devices.manager.setAudioDeviceSetup (setup, true);
    // Both properties are now present, so this call changes neither setting.
    applyFirstRunAudioSettings (state, { devices.manager, shouldMuteInput });
    EXPECT_FALSE (static_cast<bool> (shouldMuteInput.getValue()));
    EXPECT_EQ (devices.bufferSize(), 256);
}

TEST (FirstRunAudioSettings, APresentPropertyCountsAsDoneWhateverItsValue)
{
    FakeDeviceManager devices;
    juce::Value shouldMuteInput { juce::var (false) };
    juce::ValueTree state ("Parameters");
    state.setProperty ("muteInputInitialized", false, nullptr);
    state.setProperty ("bufferSizeInitialized", false, nullptr);

    // Both properties exist, even though they are false, so neither step runs: the input stays
    // unmuted and the buffer stays at 512.
    applyFirstRunAudioSettings (state, { devices.manager, shouldMuteInput });
    EXPECT_FALSE (static_cast<bool> (shouldMuteInput.getValue()));
    EXPECT_EQ (devices.bufferSize(), 512);
    // The stored false values are left as they were, not rewritten as true.
    EXPECT_FALSE (static_cast<bool> (state.getProperty ("muteInputInitialized")));
    EXPECT_FALSE (static_cast<bool> (state.getProperty ("bufferSizeInitialized")));
}
