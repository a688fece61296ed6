#pragma once

#include "engine/EqAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The image knob: a glowing cyan arc that grows with the value under the knob picture
    turned to the value. On a change it writes its caption and value text into the
    display labels; on "amp gain" it also writes the parameter and re-selects the amp
    model. Its range comes from the owner's parameter attachment. Message thread only. */
class CustomRotarySlider : public juce::Slider
{
public:
    /** The image is PNG bytes (an image that does not decode leaves only the arc).
        detailLabel may be null: a gain knob writes only mainLabel. */
    CustomRotarySlider (const char* knobImageData, int knobImageSize,
                        EqAudioProcessor& processor,
                        juce::AudioProcessorValueTreeState& valueTreeState,
                        juce::Label* mainLabel, juce::Label* detailLabel);
    ~CustomRotarySlider() override;

    void paint (juce::Graphics&) override;
    void valueChanged() override;

    /** Angle in radians (0 at twelve o'clock, clockwise) of the knob at a proportion of
        its range: the sweep is fixed whatever the slider's own rotary settings. */
    static float angleForProportion (float proportion);

    static constexpr float startAngle = -2.356194490192345f; // -3pi/4
    static constexpr float sweepAngle = 4.71238898038469f;   // 3pi/2
    static constexpr juce::uint32 arcColour = 0xff4efefc;

    /** The parameter the knob shows; empty until the owner assigns it. */
    juce::String parameterId;
    juce::Image knobImage;
    EqAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::Label* mainLabel = nullptr;
    juce::Label* detailLabel = nullptr;

private:
    void paintArc (juce::Graphics&, float width, float height, float angle) const;
};

/** Clears both texts, then puts the caption into title and the value's display text,
    chosen by the caption, into valueText. */
void formatKnobText (juce::String caption, float value, juce::AttributedString& title, juce::AttributedString& valueText);
