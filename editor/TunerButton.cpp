/*
 * Draws the tuner button from two embedded images. It picks the hover image from the pointer alone
 * and draws at 60 % opacity while pressed.
 */
#include "editor/TunerButton.h"

#include "resources/NamedResources.h"

namespace
{
// An unknown resource name gives an invalid image, which paintButton then leaves undrawn. Found
// images go through JUCE's shared image cache.
juce::Image loadImage (const char* name)
{
    int size = 0;
    const auto* data = getNamedResource (name, size);
    return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
}
} // namespace

TunerButton::TunerButton()
    : juce::Button ("TunerButton"),
      normalImage (loadImage ("tuner_png")),
      hoverImage (loadImage ("tunerhover_png"))
{
}

TunerButton::~TunerButton() = default;

// These replace juce::Button's own handlers: the hover image follows the pointer alone,
// not the button's highlighted state.
void TunerButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void TunerButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void TunerButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const auto& image = hovered ? hoverImage : normalImage;
    if (! image.isValid())
        return;

    g.setOpacity (shouldDrawButtonAsDown ? 0.6f : 1.0f);
    // The image is stretched to fill the button's bounds, whatever its aspect ratio.
    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
