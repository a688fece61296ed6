/*
 * Draws a two-picture selection button and switches its bool state parameter along with the
 * selection flag; selectOnly makes one button of a group the only one on.
 */
#include "editor/CustomButton.h"

CustomButton::CustomButton (juce::AudioProcessorValueTreeState& state,
                            const char* onImageData, int onImageSize,
                            const char* offImageData, int offImageSize,
                            const juce::String& key)
    : juce::Button ("button"),
      valueTreeState (state),
      stateKey (key),
      onImage (juce::ImageFileFormat::loadFrom (onImageData, (size_t) juce::jmax (0, onImageSize))),
      offImage (juce::ImageFileFormat::loadFrom (offImageData, (size_t) juce::jmax (0, offImageSize)))
{
}

CustomButton::~CustomButton() = default;

void CustomButton::turnOff()
{
    isOn = 0;
    repaint();
    valueTreeState.getParameterAsValue (stateKey).setValue (false);
}

void CustomButton::selectOnly (CustomButton& chosen, const juce::Array<CustomButton*>& group)
{
    chosen.isOn = 1;
    chosen.repaint();
    // The chosen button's parameter goes true before the others go false, and chosen is skipped if
    // it appears in the group.
    chosen.valueTreeState.getParameterAsValue (chosen.stateKey).setValue (true);

    for (auto* button : group)
        if (button != &chosen)
            button->turnOff();
}

void CustomButton::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& image = isOn != 0 ? onImage : offImage;
    if (! image.isValid())
        return;

    // The picture is stretched to the button's bounds, ignoring its aspect ratio.
    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
