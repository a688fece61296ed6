/*
 * Builds the editor's central panel: five mode buttons, five preset-slot buttons, the big knob,
 * two gain knobs, the engine's impulse-response lists with their buttons, and the display
 * read-outs. The constructor routes each mode button to onModeButtonClicked, which uses
 * getParameterIdFor to pick the parameter and attachMainKnob to rebind the big knob; the
 * impulse-response mode hides the knob and shows the list controls instead. The chosen mode index
 * and knob parameter live on the processor (lastBottomButton, mainKnobParameterID), and the index
 * is also written to the state tree, from which applyBottomButtonSelection restores it. Because
 * the two lists belong to the processor, the destructor detaches them, and the mouse handlers
 * widen the gain knobs' grab area.
 */
#include "editor/CentralComponents.h"

#include "editor/EditorFonts.h"
#include "resources/NamedResources.h"

#include <utility>

namespace
{
struct Png
{
    const char* data = nullptr;
    int size = 0;
};

// getNamedResource writes the byte count into png.size through its reference argument and returns
// the bytes.
Png embeddedPng (const char* resourceName)
{
    Png png;
    png.data = getNamedResource (resourceName, png.size);
    return png;
}

CustomButton makeButton (juce::AudioProcessorValueTreeState& state, const char* onImage, const char* offImage,
                         const char* stateKey)
{
    const auto on = embeddedPng (onImage), off = embeddedPng (offImage);
    // Each button shows one picture when on and the other when off, and is tied to the state entry
    // named by stateKey.
    return CustomButton (state, on.data, on.size, off.data, off.size, stateKey);
}

/** Binds a knob to a parameter. The knob first takes the parameter's value silently, so
    that the attachment's initial update changes nothing and the knob sees exactly one
    value change (which writes its display texts). */
std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>
    attachKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::Slider& knob)
{
    // When the parameter does not exist, the presetting is skipped, but the attachment is still
    // created.
    if (auto* parameter = state.getParameter (parameterId))
    {
        const auto range = parameter->getNormalisableRange();
        // An interval of 0 leaves the knob continuous over the parameter's whole range.
        knob.setRange (range.start, range.end, 0.0);
        // getValue is normalised to 0..1, so it is mapped back to the real range that setRange
        // just applied.
        knob.setValue (parameter->convertFrom0to1 (parameter->getValue()), juce::dontSendNotification);
    }
    return std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, knob);
}

// Pixel sizes of the button pictures, for the layout: the controls keep these sizes at
// scale 1.0 and shrink with the window.
constexpr float base = 980.0f;
} // namespace

CentralComponents::CentralComponents (const char* mainKnobImageData, int mainKnobImageSize,
                                      EqAudioProcessor& owner, juce::AudioProcessorValueTreeState& state,
                                      const char* gainKnobImageData, int gainKnobImageSize)
    : factoryIRList (&owner.factoryIRBox),
      customIRList (&owner.customIRBox),
      presetPanel (*owner.presetManager, owner, &displayTitleLabel, &displayValueLabel),
      reverbButton (makeButton (state, "button_fx_on_png", "button_fx_off_png", "reverb state")),
      gateButton (makeButton (state, "buttongateon_png", "buttongateoff_png", "gate state")),
      gainButton (makeButton (state, "buttongainon_png", "buttongainoff_png", "gain state")),
      eqButton (makeButton (state, "button_eq_on_png", "button_eq_off_png", "eq state")),
      irButton (makeButton (state, "button_ir_on_png", "button_ir_off_png", "ir state")),
      p1Button (makeButton (state, "button_P1_on_png", "button_P1_off_png", "p1 state")),
      p2Button (makeButton (state, "button_P2_on_png", "button_P2_off_png", "p2 state")),
      p3Button (makeButton (state, "button_P3_on_png", "button_P3_off_png", "p3 state")),
      p4Button (makeButton (state, "button_P4_on_png", "button_P4_off_png", "p4 state")),
      p5Button (makeButton (state, "button_P5_on_png", "button_P5_off_png", "p5 state")),
      mainKnob (mainKnobImageData, mainKnobImageSize, owner, state, &displayTitleLabel, &displayValueLabel),
      inputGainKnob (gainKnobImageData, gainKnobImageSize, owner, state, &inputGainLabel, nullptr),
      outputGainKnob (gainKnobImageData, gainKnobImageSize, owner, state, &outputGainLabel, nullptr),
      valueTreeState (state),
      processor (owner)
{
    // Captured once; resized uses it for font sizes, so a later change to processor.editorScale
    // has no effect here.
    scale = processor.editorScale;

    // The call order fixes the modeButtons indices: gain 0, gate 1, eq 2, ir 3 and reverb 4;
    // lastBottomButton stores these indices, and resized tests 3 for the cabinet mode. Only
    // irButton uses the extra pointers, so nulls are passed for the rest.
    setComponentInfo (&gainButton, nullptr, nullptr, nullptr, nullptr, nullptr);
    setComponentInfo (&gateButton, nullptr, nullptr, nullptr, nullptr, nullptr);
    setComponentInfo (&eqButton, nullptr, nullptr, nullptr, nullptr, nullptr);
    setComponentInfo (&irButton, factoryIRList, customIRList, &nextIRButton, &previousIRButton, &customIRButton);
    setComponentInfo (&reverbButton, nullptr, nullptr, nullptr, nullptr, nullptr);

    for (auto* slot : { &p1Button, &p2Button, &p3Button, &p4Button, &p5Button })
        setPresetComponentInfo (slot);

    // The big knob is bound when the window first re-applies the stored mode.
    addAndMakeVisible (mainKnob);

    addAndMakeVisible (inputGainKnob);
    // The knobs' parameterId is set before attaching, so the single value change described at
    // attachKnob already knows which parameter it shows.
    inputGainKnob.parameterId = "input gain";
    outputGainKnob.parameterId = "output gain";
    inputGainAttachment = attachKnob (valueTreeState, "input gain", inputGainKnob);
    addAndMakeVisible (outputGainKnob);
    outputGainAttachment = attachKnob (valueTreeState, "output gain", outputGainKnob);

    // These lists are owned by the processor but become children here, which is why the destructor
    // removes them explicitly.
    addAndMakeVisible (factoryIRList);
    addAndMakeVisible (customIRList);

    addTextButton (nextIRButton, ">");
    addTextButton (previousIRButton, "<");
    addTextButton (customIRButton, "Custom IR");
    for (auto* button : { &previousIRButton, &nextIRButton, &customIRButton })
        button->setLookAndFeel (&irLookAndFeel);

    addAndMakeVisible (presetPanel);
    // Both the list controls and the preset strip start hidden; applyBottomButtonSelection or a
    // mode click shows what the mode needs.
    setImpulseResponseControlsVisible (false);
    presetPanel.setVisible (false);
    // After a preset load the mode returns to the first one.
    presetPanel.onModeReset = [this] { applyBottomButtonSelection(); };

    for (auto* label : { &displayTitleLabel, &displayValueLabel, &inputGainLabel, &outputGainLabel })
        addAndMakeVisible (label);

    inputGainLabel.setJustificationType (juce::Justification::centred);
    outputGainLabel.setJustificationType (juce::Justification::centred);
    displayTitleLabel.setJustificationType (juce::Justification::centredBottom);
    displayValueLabel.setJustificationType (juce::Justification::centred);
    // The read-outs only show text: presses on the display lines reach the big knob
    // under them, and presses on a gain read-out reach the knob's wider grab area.
    for (auto* label : { &displayTitleLabel, &displayValueLabel, &inputGainLabel, &outputGainLabel })
        label->setInterceptsMouseClicks (false, false);

    factoryIRList->setLookAndFeel (&irLookAndFeel);
    customIRList->setLookAndFeel (&irLookAndFeel);
}

// The lists outlive this panel, while irLookAndFeel is destroyed with it, so the look-and-feel has
// to be cleared first or the lists would keep a dangling pointer.
CentralComponents::~CentralComponents()
{
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &previousIRButton, &nextIRButton, &customIRButton, factoryIRList, customIRList })
        control->setLookAndFeel (nullptr);

    // The lists belong to the engine and may still post a change after the window closed.
    factoryIRList->onChange = nullptr;
    // The onChange callbacks capture this, so leaving them set would call into a destroyed panel.
    customIRList->onChange = nullptr;

    // Attachments are destroyed before the knobs they drive, whatever order the members are
    // declared in.
    inputGainAttachment.reset();
    outputGainAttachment.reset();
    mainKnobAttachment.reset();

    // The engine's lists outlive this component: take them out before it goes.
    removeChildComponent (factoryIRList);
    // Without this, the lists would still be children of a component that no longer exists.
    removeChildComponent (customIRList);
}

void CentralComponents::setComponentInfo (CustomButton* button, juce::ComboBox* factoryList, juce::ComboBox* customList,
                                          juce::TextButton* nextButton, juce::TextButton* previousButton,
                                          juce::TextButton* customButton)
{
    // Every mode button is shown, routed to onModeButtonClicked and appended to modeButtons, so
    // its index is the order of these calls.
    addAndMakeVisible (button);
    button->onClick = [this, button] { onModeButtonClicked (button); };
    modeButtons.add (button);

    // Every other button returns here, before the null list and text-button pointers are used.
    if (button != &irButton)
        return;

    factoryList->onChange = [this, factoryList] { comboBoxChanged (factoryList); };
    customList->onChange = [this, customList] { comboBoxChanged (customList); };
    for (auto* textButton : { nextButton, previousButton, customButton })
        textButton->onClick = [this, textButton] { handleIRButtonClick (textButton); };
}

void CentralComponents::setPresetComponentInfo (CustomButton* button)
{
    addAndMakeVisible (button);
    // Preset slots go to their own array, separate from modeButtons, so mode selection never
    // switches them off.
    button->onClick = [this, button] { onPresetSlotClicked (button); };
    presetButtons.add (button);
}

void CentralComponents::addTextButton (juce::TextButton& button, const juce::String& text)
{
    button.setButtonText (text);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (button);
}

void CentralComponents::resized()
{
    // Converts a picture's pixel size into a fraction of the 980-pixel reference; a 108-pixel
    // width gives about 0.110 of the panel's width.
    const auto placeImage = [] (juce::Component& component, float x, float y, float pixelWidth, float pixelHeight)
    { component.setBoundsRelative (x, y, pixelWidth / base, pixelHeight / base); };
    constexpr float listHeight = 31.0f / base;

    mainKnob.setBoundsRelative (0.24693878f, 0.25918368f, 499.0f / base - 0.003f, 500.0f / base);

    placeImage (gainButton, 0.21581633f, 0.76173466f, 108, 69);
    placeImage (gateButton, 0.33316326f, 0.7627551f, 104, 63);
    placeImage (eqButton, 0.44693878f, 0.76020408f, 105, 66);
    placeImage (irButton, 0.5607143f, 0.76224488f, 106, 64);
    placeImage (reverbButton, 0.67602038f, 0.7627551f, 108, 67);

    // listHeight is 31/980, about 0.032 of the height, shared by the arrows, both lists and the
    // Custom IR button.
    previousIRButton.setBoundsRelative (0.3905f, 0.495f, 0.03f, listHeight);
    nextIRButton.setBoundsRelative (0.5805f, 0.495f, 0.03f, listHeight);
    factoryIRList->setBoundsRelative (0.428f, 0.45f, 0.145f, listHeight);
    customIRList->setBoundsRelative (0.428f, 0.495f, 0.145f, listHeight);
    customIRButton.setBoundsRelative (0.428f, 0.54f, 0.145f, listHeight);
    // Above the display lines and the big knob.
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &previousIRButton, &nextIRButton, customIRList, &customIRButton, factoryIRList })
        control->setAlwaysOnTop (true);

    placeImage (p1Button, 0.21632653f, 0.18724489f, 108, 69);
    placeImage (p2Button, 0.33367348f, 0.18928571f, 104, 63);
    placeImage (p3Button, 0.44642857f, 0.18673469f, 105, 66);
    placeImage (p4Button, 0.56122446f, 0.18877551f, 106, 64);
    placeImage (p5Button, 0.6765306f, 0.18928571f, 108, 67);

    const auto width = getWidth(), height = getHeight();
    // The preset strip takes the top 5% of the height: 49 pixels for a 980-pixel panel.
    presetPanel.setBounds (0, 0, width, juce::jmin (height, juce::roundToInt ((float) height * 0.05f)));

    displayTitleLabel.setBoundsRelative (0.4f, 0.45f, 0.2f, 0.06f);
    displayValueLabel.setBoundsRelative (0.4f, 0.505f, 0.2f, 0.04f);
    // In cabinet mode the title line shows only together with the preset strip.
    displayTitleLabel.setVisible (! (processor.lastBottomButton == 3 && ! presetPanel.isVisible()));

    placeImage (inputGainKnob, 0.13469388f, 0.10612245f, 55, 55);
    inputGainLabel.setBoundsRelative (0.13367347f, 0.12755102f, 0.058163267f, 0.1f);
    placeImage (outputGainKnob, 0.82040817f, 0.10561225f, 55, 55);
    outputGainLabel.setBoundsRelative (0.81938773f, 0.12755102f, 0.058163267f, 0.1f);

    // Fonts scale with the value captured at construction, while positions scale with the current
    // bounds.
    const auto s = (float) scale;
    displayTitleLabel.setFont (EditorFonts::make ("Impact", 40.0f * s));
    displayValueLabel.setFont (EditorFonts::make ("Impact", 28.0f * s));
    inputGainLabel.setFont (juce::Font (15.0f * s, juce::Font::plain));
    outputGainLabel.setFont (juce::Font (15.0f * s, juce::Font::plain));

    // Each read-out lies behind its knob; its centred text shows below the knob picture.
    inputGainLabel.toBack();
    outputGainLabel.toBack();
}

void CentralComponents::mouseDown (const juce::MouseEvent& event)
{
    // Widens the small gain knobs' grab area by 10 pixels onto this surface. JUCE sends
    // the drag and the release to the component that took the press (this one), so they
    // are passed on too: the knob ends its drag and the host's change gesture with them.
    grabbedKnob = nullptr;
    const auto position = event.getPosition();
    for (auto* knob : { &inputGainKnob, &outputGainKnob })
    {
        // The first knob whose area, widened by 10 pixels, holds the press takes it; the input
        // knob is checked first.
        if (knob->getBounds().expanded (10).contains (position))
        {
            grabbedKnob = knob;
            knob->mouseDown (event.getEventRelativeTo (knob));
            return;
        }
    }
}

void CentralComponents::mouseDrag (const juce::MouseEvent& event)
{
    if (grabbedKnob != nullptr)
        grabbedKnob->mouseDrag (event.getEventRelativeTo (grabbedKnob));
}

void CentralComponents::mouseUp (const juce::MouseEvent& event)
{
    // exchange clears grabbedKnob while handing the release on, so later drags go nowhere.
    if (auto* knob = std::exchange (grabbedKnob, nullptr))
        knob->mouseUp (event.getEventRelativeTo (knob));
}

bool CentralComponents::currentValueIsOn (const juce::String& parameterId) const
{
    // A missing parameter counts as off, and any value above 0.5 counts as on.
    const auto* value = valueTreeState.getRawParameterValue (parameterId);
    return value != nullptr && value->load() > 0.5f;
}

// The eq and reverb buttons choose between two parameters by a switch value; anything not listed,
// such as a preset slot, gets an empty id.
juce::String CentralComponents::getParameterIdFor (CustomButton* button)
{
    if (button == &gainButton)
        return "amp gain";
    if (button == &gateButton)
        return "noise gate";
    if (button == &eqButton)
        return currentValueIsOn ("is eq 1") ? "eq1" : "eq2";
    if (button == &irButton)
        return "ir selection";
    if (button == &reverbButton)
        return currentValueIsOn ("is fx 1") ? "reverb" : "delay mix";
    return {};
}

void CentralComponents::attachMainKnob (const juce::String& parameterId)
{
    processor.mainKnobParameterID = parameterId;
    mainKnob.parameterId = parameterId;
    // Never bound to two parameters at once.
    mainKnobAttachment.reset();
    mainKnobAttachment = attachKnob (valueTreeState, parameterId, mainKnob);
    mainKnob.setVisible (true);
    setImpulseResponseControlsVisible (false);
}

void CentralComponents::setImpulseResponseControlsVisible (bool visible)
{
    nextIRButton.setVisible (visible);
    previousIRButton.setVisible (visible);
    customIRButton.setVisible (visible);
    factoryIRList->setVisible (visible);
    customIRList->setVisible (visible);
}

void CentralComponents::onModeButtonClicked (CustomButton* clicked)
{
    // Every button but the clicked one is turned off, and the clicked one is handled inside the
    // loop at its own index.
    for (int index = 0; index < modeButtons.size(); ++index)
    {
        auto* button = modeButtons[index];
        if (button != clicked)
        {
            button->turnOff();
            continue;
        }

        // A first click selects the button; the alternate switch is only toggled once it is
        // already on.
        if (clicked->isOn == 0)
        {
            clicked->isOn = 1;
            processor.mainKnobParameterID = getParameterIdFor (clicked);
        }
        else
        {
            // A second click swaps the gain, eq and reverb buttons' alternates.
            const char* alternate = clicked == &gainButton  ? "is gain 2"
                                    : clicked == &eqButton   ? "is eq 1"
                                    : clicked == &reverbButton ? "is fx 1"
                                                             : nullptr;
            if (alternate != nullptr)
            {
                // The boolean is flipped from its current state, and the parameter id is asked for
                // again so that eq or reverb follow the new alternate.
                valueTreeState.getParameterAsValue (alternate).setValue (! currentValueIsOn (alternate));
                processor.mainKnobParameterID = getParameterIdFor (clicked);
            }
        }

        if (clicked == &irButton)
        {
            mainKnob.setVisible (false);
            setImpulseResponseControlsVisible (true);
            // In cabinet mode the title shows only with the preset strip, matching the rule in
            // resized.
            displayTitleLabel.setVisible (presetPanel.isVisible());
            displayValueLabel.setText ({}, juce::dontSendNotification);
        }
        else
        {
            displayTitleLabel.setVisible (true);
            // A repeated click on the gate button keeps the stored id, so the same parameter is
            // reattached.
            attachMainKnob (processor.mainKnobParameterID);
        }

        // A changed value notifies the window at once, which re-applies the mode.
        processor.lastBottomButton = index;
        // Stored in the state tree so the mode persists with the plugin's state; nullptr means no
        // undo manager records it.
        valueTreeState.state.setProperty ("lastBottomButton", index, nullptr);
    }
}

void CentralComponents::applyBottomButtonSelection()
{
    if (modeButtons.isEmpty())
        return;

    auto index = processor.lastBottomButton;
    // An index outside the buttons, such as a negative default, falls back to 0, the gain button.
    if (index < 0 || index >= modeButtons.size())
        index = 0;
    auto* selected = modeButtons[index];

    // Unlike a click, restoring never toggles an alternate: it reads the current switches and
    // selects only this button.
    processor.mainKnobParameterID = getParameterIdFor (selected);
    CustomButton::selectOnly (*selected, modeButtons);

    if (selected == &irButton)
    {
        mainKnob.setVisible (false);
        setImpulseResponseControlsVisible (true);
        // Both read-outs are cleared here, while a click on the impulse-response button hides the
        // title line instead.
        displayTitleLabel.setText ({}, juce::dontSendNotification);
        displayValueLabel.setText ({}, juce::dontSendNotification);
    }
    else
    {
        attachMainKnob (processor.mainKnobParameterID);
    }
}
