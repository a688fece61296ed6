/*
 * Builds the plug-in window: the constructor wires up the meters, clip lamps, resize and tuner
 * buttons and, in the standalone program only, the settings button, listens to the state tree, and
 * restores the stored preset slot before sizing the window from the stored scale. paint layers the
 * background, light overlay, big-knob surround and two rotary images, each fetched from the
 * resource table and multiplied by scale. A 10 ms timer copies the engine's input and output
 * levels into the meters and lamps and refreshes the tuner while its panel shows. State-tree
 * changes to the mode or slot selection are re-applied on the message thread.
 */
#include "editor/EqAudioProcessorEditor.h"

#include "editor/SettingsPanel.h"
#include "editor/StandaloneAudioSettings.h"
#include "editor/TunerLink.h"
#include "resources/NamedResources.h"

namespace
{
// Only the data pointer is returned; the size the lookup writes is dropped.
const char* resourceData (const char* name)
{
    int size = 0;
    return getNamedResource (name, size);
}

// Looks the name up a second time just to read its size.
int resourceSize (const char* name)
{
    int size = 0;
    getNamedResource (name, size);
    return size;
}
} // namespace

// centralComponents gets the big dial and rotary dial images; it is declared first, so it is built
// before the other members.
EqAudioProcessorEditor::EqAudioProcessorEditor (EqAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (owner),
      centralComponents (resourceData ("buttonbigdial_png"), resourceSize ("buttonbigdial_png"), owner, state,
                         resourceData ("rotarydial_png"), resourceSize ("rotarydial_png")),
      valueTreeState (state),
      audioProcessor (owner)
{
    // The scale kept in the engine carries over when the window is closed and reopened.
    scale = audioProcessor.editorScale;

    // The settings dialog belongs to the standalone program only.
    if (SettingsButton::shouldBeShown())
    {
        addAndMakeVisible (settingsButton);
        settingsButton.addListener (this);
    }
    startTimer (10);

    for (auto* meter : { &inputMeter, &outputMeter })
        addAndMakeVisible (meter);
    for (auto* clip : { &inputClip, &outputClip })
        addAndMakeVisible (clip);
    addAndMakeVisible (centralComponents);

    resizeButton.addListener (this);
    addAndMakeVisible (resizeButton);
    addAndMakeVisible (tunerButton);
    tunerButton.addListener (this);
    // Added hidden; the tuner button and the panel's own close callback toggle it.
    addChildComponent (tunerPanel);
    tunerPanel.onClose = [this] { closeTunerPanel(); };
    tunerPanel.onReferenceChanged = [this] (float hz) { setTunerReference (hz); };

    // Runs before the tree listener is added, so any state it writes does not reach
    // valueTreePropertyChanged.
    applyFirstRunAudioSettingsInStandalone (valueTreeState.state);

    valueTreeState.state.addListener (this);
    audioProcessor.editorJustOpened = true;

    updateButtonStates();
    // A stored slot index out of range, such as -1 for no slot, restores nothing.
    if (audioProcessor.lastPresetButton >= 0 && audioProcessor.lastPresetButton < centralComponents.presetButtons.size())
        centralComponents.restorePresetSlot (centralComponents.presetButtons[audioProcessor.lastPresetButton]);

    setResizable (false, false);
    // At scale 0.75 this gives 735 x 735 pixels.
    setSize ((int) (baseWidth * scale), (int) (baseHeight * scale));
}

EqAudioProcessorEditor::~EqAudioProcessorEditor()
{
    // Removed first, so a late tree change cannot reach an editor being torn down.
    valueTreeState.state.removeListener (this);
    // The engine is told the tuner is closed whether or not its panel was showing.
    TunerLink::setOpen (audioProcessor, false);
    stopTimer();
    settingsButton.removeListener (this);
    resizeButton.removeListener (this);
    tunerButton.removeListener (this);
}

namespace
{
/** The image behind a resource, served by JUCE's image cache; empty when it does not
    decode. The size always comes from the resource table. */
juce::Image fetchImage (const char* resourceName)
{
    int size = 0;
    const auto* data = getNamedResource (resourceName, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}

void drawStretched (juce::Graphics& g, const juce::Image& image, double x, double y, double width, double height)
{
    // An image that failed to decode is skipped instead of drawn.
    if (image.isValid())
        g.drawImageWithin (image, (int) x, (int) y, (int) width, (int) height, juce::RectanglePlacement::stretchToFit);
}
} // namespace

void EqAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    const double width = getWidth(), height = getHeight(), s = scale;

    // Fetched again on every paint; JUCE's image cache keeps the decoded image, so each call does
    // not decode again.
    backgroundImage = fetchImage ("background_png");
    drawStretched (g, backgroundImage, 0, 0, width, height);

    lightOverlayImage = fetchImage ("bglight_png");
    // The overlay is centred: at scale 0.75 an overlay 400 pixels wide is drawn 300 wide at x =
    // (735 - 300) / 2 = 217.
    const double lightWidth = lightOverlayImage.getWidth() * s, lightHeight = lightOverlayImage.getHeight() * s;
    drawStretched (g, lightOverlayImage, (width - lightWidth) * 0.5, (height - lightHeight) * 0.5, lightWidth, lightHeight);

    // Mode 3 swaps in the IR surround; valueTreePropertyChanged repaints when the mode changes.
    knobSurroundImage = fetchImage (audioProcessor.lastBottomButton == 3 ? "buttonbigir_png" : "buttonbig_png");
    // Positions are in 980-pixel design units times scale: 287 * 0.75 = 215.25, cut to 215 by the
    // int cast.
    drawStretched (g, knobSurroundImage, 287.0 * s, 309.5 * s, knobSurroundImage.getWidth() * s,
                   knobSurroundImage.getHeight() * s);

    leftRotaryImage = fetchImage ("rotary_png");
    rightRotaryImage = leftRotaryImage;
    drawStretched (g, leftRotaryImage, 131.0 * s, 104.0 * s, leftRotaryImage.getWidth() * s, leftRotaryImage.getHeight() * s);
    drawStretched (g, rightRotaryImage, 803.0 * s, 104.0 * s, rightRotaryImage.getWidth() * s, rightRotaryImage.getHeight() * s);
}

void EqAudioProcessorEditor::resized()
{
    centralComponents.setBounds (getLocalBounds());
    // Proportions of the window, so the layout follows the scale without per-scale numbers.
    inputMeter.setBoundsRelative (0.11846939f, 0.11734694f, 0.0051020407f, 0.039285716f);
    inputClip.setBoundsRelative (0.11846939f, 0.1122449f, 0.0051020407f, 0.0030612245f);
    outputMeter.setBoundsRelative (0.88561225f, 0.11734694f, 0.0051020407f, 0.039285716f);
    outputClip.setBoundsRelative (0.88561225f, 0.1122449f, 0.0051020407f, 0.0030612245f);
    resizeButton.setBoundsRelative (0.93265307f, 0.9403061f, 0.057142857f, 0.05612245f);
    // Placed even in the plug-ins, where it is no child (so relative to this window).
    settingsButton.setBounds (getLocalBounds().toFloat()
                                  .getProportion (juce::Rectangle<float> (0.01377551f, 0.9403061f, 0.057142857f, 0.05612245f))
                                  .toNearestInt());
    tunerButton.setBoundsRelative (0.86734694f, 0.9484694f, 0.05f, 0.042857144f);
    tunerPanel.setBoundsRelative (0.08f, 0.275f, 0.84f, 0.45f);

    // Every window control lies above the central area and gets its own clicks.
    centralComponents.toBack();
}

void EqAudioProcessorEditor::timerCallback()
{
    // Each level is read once and used for both its meter and its lamp; setClip lights the lamp at
    // 0 dB or more.
    const auto inputLevel = audioProcessor.getInputLevel();
    const auto outputLevel = audioProcessor.getOutputLevel();
    inputMeter.level = inputLevel;
    inputClip.setClip (inputLevel);
    outputMeter.level = outputLevel;
    outputClip.setClip (outputLevel);
    // Meters and lamps repaint every tick, as setClip does not repaint.
    for (auto* component : std::initializer_list<juce::Component*> { &inputMeter, &inputClip, &outputMeter, &outputClip })
        component->repaint();

    // A finished crossfade's "amp smooth" goes off at once while the window is open (the
    // engine's own timer settles it otherwise).
    audioProcessor.clearAmpSmoothIfRequested();

    // The panel is refreshed only while it shows.
    if (tunerVisible)
        TunerLink::refreshPanel (tunerPanel, audioProcessor);
}

void EqAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &resizeButton)
    {
        toggleEditorScale (audioProcessor, *this);
        return;
    }
    if (button == &settingsButton)
    {
        openSettingsDialog (settingsLookAndFeel);
        return;
    }
    // Any other button is ignored.
    if (button != &tunerButton)
        return;

    tunerVisible = ! tunerVisible;
    tunerPanel.setVisible (tunerVisible);
    if (tunerVisible)
        tunerPanel.toFront (false);
    // The engine learns the new tuner state on every toggle, showing or hiding.
    TunerLink::setOpen (audioProcessor, tunerVisible);
}

void EqAudioProcessorEditor::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Only the mode and slot selection properties matter here; every other change is ignored.
    if (property != juce::Identifier ("lastBottomButton") && property != juce::Identifier ("lastPresetButton"))
        return;

    // The SafePointer makes a queued call do nothing if the window has been deleted before it
    // runs.
    auto follow = [safeThis = juce::Component::SafePointer<EqAudioProcessorEditor> (this)]
    {
        if (auto* editor = safeThis.getComponent())
        {
            editor->updateButtonStates();
            editor->repaint(); // the big knob's surround depends on the selected mode
        }
    };
    // A host may restore its state from another thread; the controls follow on the
    // message thread.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        follow();
    else
        juce::MessageManager::callAsync (std::move (follow));
}

void EqAudioProcessorEditor::updateButtonStates()
{
    // Mode buttons are applied first; the slot step below is skipped when lastPresetButton is out
    // of range, such as -1.
    centralComponents.applyBottomButtonSelection();

    const auto& slots = centralComponents.presetButtons;
    const auto selected = audioProcessor.lastPresetButton;
    if (selected < 0 || selected >= slots.size())
        return;

    CustomButton::selectOnly (*slots[selected], slots);
}

void EqAudioProcessorEditor::applyScale (double newScale)
{
    // Written to the engine and the central area as well, so a reopened window and the central
    // drawing use the same scale.
    scale = newScale;
    audioProcessor.editorScale = scale;
    centralComponents.scale = scale;
    setSize ((int) (baseWidth * scale), (int) (baseHeight * scale));
    // setSize calls resized only when the size changes; this call also covers setting the scale
    // already in use.
    resized();
    repaint();
}

void EqAudioProcessorEditor::closeTunerPanel()
{
    tunerVisible = false;
    tunerPanel.setVisible (false);
    // Same end state as toggling the panel off with the tuner button.
    TunerLink::setOpen (audioProcessor, false);
}

void EqAudioProcessorEditor::setTunerReference (float hz) { TunerLink::setReference (audioProcessor, hz); }
