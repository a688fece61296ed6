#pragma once

#include "editor/CustomButton.h"
#include "editor/CustomLookAndFeel1.h"
#include "editor/CustomRotarySlider.h"
#include "editor/PresetPanel.h"
#include "engine/EqAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The window's main control area, a transparent layer over the whole window: the big
    knob and the five mode buttons that choose what it drives, the two gain knobs with
    their read-outs, the two display lines, the five quick-preset slots with the preset
    strip, and in cabinet mode the engine's two cabinet lists with "<", ">" and
    "Custom IR". The selection lives in the engine, so it survives closing the window.
    Message thread only. */
class CentralComponents : public juce::Component,
                          public juce::ComboBox::Listener
{
public:
    /** The images are PNG bytes: the big knob's and the gain knobs'. */
    CentralComponents (const char* mainKnobImageData, int mainKnobImageSize,
                       EqAudioProcessor& processor, juce::AudioProcessorValueTreeState& valueTreeState,
                       const char* gainKnobImageData, int gainKnobImageSize);
    ~CentralComponents() override;

    /** A press within 10 pixels of a gain knob grabs that knob: the press, the drag and
        the release that follow go to it as if they had landed on it. */
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void resized() override;
    /** A cabinet list's selection changed: hands the chosen cabinet to the engine and
        records the choice in the state tree. */
    void comboBoxChanged (juce::ComboBox* box) override;

    /** Re-selects the mode the engine keeps (lastBottomButton; out of range means the
        first mode) and binds the big knob to its parameter. */
    void applyBottomButtonSelection();
    /** Shows the slot's preset in the preset lists without loading it, makes it the
        active slot and writes its name into the title line. */
    void restorePresetSlot (CustomButton* button);

    /** What the custom cabinet dialog does with the chosen file: lists the file's folder
        in the custom list and hands that cabinet to the engine. An empty path (a
        cancelled dialog) changes nothing. */
    void onImpulseResponseFileChosen (const juce::String& path);

private:
    void setComponentInfo (CustomButton* button, juce::ComboBox* factoryList, juce::ComboBox* customList,
                           juce::TextButton* nextButton, juce::TextButton* previousButton,
                           juce::TextButton* customButton);
    void setPresetComponentInfo (CustomButton* button);
    void addTextButton (juce::TextButton& button, const juce::String& text);
    juce::String getParameterIdFor (CustomButton* button);
    void attachMainKnob (const juce::String& parameterId);
    void setImpulseResponseControlsVisible (bool visible);
    void onModeButtonClicked (CustomButton* clicked);

    // Quick-preset slots.
    void onPresetSlotClicked (CustomButton* clicked);
    void selectPresetSlot (CustomButton* button, bool silently);
    int slotNumberOf (const CustomButton* button) const;

    // Cabinet controls.
    void applyCabinetChoice (std::shared_ptr<dsp::ImpulseResponse> ir);
    void handleIRButtonClick (juce::TextButton* button);
    void stepImpulseResponse (bool forward);
    void openImpulseResponseDialog();
    void onImpulseResponseChosen (const juce::FileChooser& chooser);
    bool currentValueIsOn (const juce::String& parameterId) const;

    juce::ComboBox* factoryIRList = nullptr;
    juce::ComboBox* customIRList = nullptr;
    juce::TextButton nextIRButton, previousIRButton, customIRButton;
    juce::Label displayTitleLabel, displayValueLabel, inputGainLabel, outputGainLabel;

public:
    /** Window scale, used for the font heights; the editor writes it before a re-layout. */
    double scale = 1.0;

private:
    // Built after the labels it writes into.
    Gui::PresetPanel presetPanel;

public:
    /** The slot buttons p1 to p5; index i is lastPresetButton i. */
    juce::Array<CustomButton*> presetButtons;

private:
    CustomButton reverbButton, gateButton, gainButton, eqButton, irButton;
    CustomButton p1Button, p2Button, p3Button, p4Button, p5Button;
    CustomRotarySlider mainKnob, inputGainKnob, outputGainKnob;
    juce::AudioProcessorValueTreeState& valueTreeState;
    EqAudioProcessor& processor;
    juce::Array<CustomButton*> modeButtons;
    std::unique_ptr<juce::FileChooser> irFileChooser;
    CustomLookAndFeel1 irLookAndFeel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> mainKnobAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment, outputGainAttachment;
    // The gain knob that the press beside it grabbed, until the release.
    CustomRotarySlider* grabbedKnob = nullptr;

    friend struct CentralComponentsTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CentralComponents)
};
