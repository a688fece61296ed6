#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the impulse-response buttons and lists of the central control area and
    of the standalone settings dialog: white outlined, see-through buttons and combo
    boxes with bold text on near-black menus and lists, and one plain font for every
    label whatever font the label was given. */
class CustomLookAndFeel1 : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel1();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    /** Follows the combo box laid out last under this look-and-feel. */
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    /** Also records the box's height for getPopupMenuFont. */
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    juce::Font getLabelFont (juce::Label&) override;

    /** Height in pixels of the combo box most recently passed to getComboBoxFont. Before
        any box was laid out it holds the height of the editor's lists at full scale. */
    float lastComboBoxHeight = 30.0f;

    static constexpr float cornerSize = 5.0f;
    static constexpr float outlineThickness = 2.5f;
    static constexpr float labelFontHeight = 16.0f;
};
