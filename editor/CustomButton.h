#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A button drawn as one of two pictures, chosen by a selection flag its owner sets.
    It keeps a bool state parameter that it can switch off together with itself.
    Message thread only. */
class CustomButton : public juce::Button
{
public:
    /** The images are PNG bytes; an image that does not decode draws nothing. A stateKey
        that names no parameter is allowed: writes to it then change nothing. */
    CustomButton (juce::AudioProcessorValueTreeState& valueTreeState,
                  const char* onImageData, int onImageSize,
                  const char* offImageData, int offImageSize,
                  const juce::String& stateKey);
    ~CustomButton() override;

    /** Deselects the button and writes false into its state parameter, even when it
        was already off. */
    void turnOff();

    /** Selects chosen within its group: chosen goes on with its state parameter true,
        then every other button of the group is turned off, in the group's order. */
    static void selectOnly (CustomButton& chosen, const juce::Array<CustomButton*>& group);

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::String stateKey;
    /** 1 when the owner selected the button, else 0; the owner repaints after setting it. */
    int isOn = 0;
    juce::Image onImage, offImage;

protected:
    /** Looks the same under the pointer and while held down. */
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
