#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An image button for the window's bottom corners: it draws its normal image, or its
    hover image while the pointer is over it, stretched over its bounds, at the given
    opacity while pressed (unchanged by default). The click reaches the owner through
    juce::Button. */
class WindowImageButton : public juce::Button
{
public:
    /** Decodes both embedded images; an unknown or undecodable one stays invalid and
        draws nothing. */
    WindowImageButton (const juce::String& buttonName, const char* normalResource, const char* hoverResource,
                       float opacityWhilePressed = 1.0f);
    ~WindowImageButton() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool isHovered() const noexcept { return hovered; }
    const juce::Image& getNormalImage() const noexcept { return normalImage; }
    const juce::Image& getHoverImage() const noexcept { return hoverImage; }

private:
    juce::Image normalImage, hoverImage;
    float pressedOpacity;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowImageButton)
};
