#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Gui
{
/** The look of the preset strip's buttons and lists: plain text at half the control's
    height. Its owner gives it its colours. */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    /** Follows the combo box laid out last under this look-and-feel. */
    juce::Font getPopupMenuFont() override;

    /** Also records the box's height for getPopupMenuFont. */
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    /** Height in pixels of the combo box most recently passed to getComboBoxFont. Before
        any box was laid out it holds the height of the editor's lists at full scale. */
    float lastComboBoxHeight = 30.0f;
};
} // namespace Gui
