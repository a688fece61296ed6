#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The small image button at the bottom right of the window that opens and closes the
    tuner panel. It shows its hover image while the pointer is over it and draws at 60 %
    opacity while pressed. The click reaches the editor through juce::Button::Listener.
    The editor nests it as EqAudioProcessorEditor::TunerButton. */
class TunerButton : public juce::Button
{
public:
    TunerButton();
    ~TunerButton() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    bool isHovered() const noexcept { return hovered; }

private:
    bool hovered = false;
    juce::Image normalImage, hoverImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerButton)
};
