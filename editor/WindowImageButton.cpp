#include "editor/WindowImageButton.h"

#include "resources/NamedResources.h"

namespace
{
// Decoded straight from the embedded bytes: these images are drawn by their button alone,
// so they stay out of the shared image cache.
juce::Image decodeEmbeddedImage (const char* name)
{
    int size = 0;
    const auto* data = getNamedResource (name, size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}
} // namespace

WindowImageButton::WindowImageButton (const juce::String& buttonName, const char* normalResource, const char* hoverResource,
                                      float opacityWhilePressed)
    : juce::Button (buttonName),
      normalImage (decodeEmbeddedImage (normalResource)),
      hoverImage (decodeEmbeddedImage (hoverResource)),
      pressedOpacity (opacityWhilePressed)
{
}

WindowImageButton::~WindowImageButton() = default;

// These replace juce::Button's own handlers: the image follows the pointer alone, not
// the button's highlighted state.
void WindowImageButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void WindowImageButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void WindowImageButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const auto& image = hovered ? hoverImage : normalImage;
    if (! image.isValid())
        return;

    g.setOpacity (shouldDrawButtonAsDown ? pressedOpacity : 1.0f);
    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
