#pragma once

#include "editor/CentralComponents.h"
#include "editor/CustomLookAndFeel1.h"
#include "editor/LevelMeters.h"
#include "editor/ResizeButton.h"
#include "editor/SettingsButton.h"
#include "editor/TunerButton.h"
#include "editor/TunerPanel.h"
#include "engine/EqAudioProcessor.h"

/** The plug-in window: a fixed-size window, 980 x 980 pixels at scale 1.0 and
    735 x 735 at the default scale 0.75, drawn from embedded images, with the central
    control area over it. It polls the engine's level readings and tuner every 10 ms and
    keeps the mode and slot buttons in step with the state tree. Message thread only. */
class EqAudioProcessorEditor : public juce::AudioProcessorEditor,
                               public juce::Timer,
                               public juce::Button::Listener,
                               public juce::ValueTree::Listener
{
public:
    using TunerPanel = ::TunerPanel;
    using TunerButton = ::TunerButton;
    using ResizeButton = ::ResizeButton;
    using SettingsButton = ::SettingsButton;

    EqAudioProcessorEditor (EqAudioProcessor& owner, juce::AudioProcessorValueTreeState& state);
    ~EqAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** Takes a new scale (1.0 or 0.75) and re-sizes and re-lays out the window. */
    void applyScale (double newScale);
    double getScale() const noexcept { return scale; }

    /** Re-applies the stored mode-button and quick-preset slot selection. */
    void updateButtonStates();

    static constexpr int baseWidth = 980;
    static constexpr int baseHeight = 980;

private:
    void closeTunerPanel();
    void setTunerReference (float hz);

    CentralComponents centralComponents;
    double scale = 1.0;
    CustomLookAndFeel1 settingsLookAndFeel;
    juce::AudioProcessorValueTreeState& valueTreeState;
    EqAudioProcessor& audioProcessor;

    Gui::HorizontalMeter inputMeter, outputMeter;
    Gui::clipIndicator inputClip, outputClip;
    juce::Image backgroundImage, lightOverlayImage, knobSurroundImage, leftRotaryImage, rightRotaryImage;
    ResizeButton resizeButton;
    SettingsButton settingsButton;
    TunerButton tunerButton;
    TunerPanel tunerPanel;
    bool tunerVisible = false;

    friend struct EqAudioProcessorEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessorEditor)
};
