/*
 * Fonts for the preset strip, all plain and sized from the control's height.
 */
#include "editor/CustomLookAndFeel.h"

#include "editor/EditorFonts.h"

namespace Gui
{
namespace
{
const juce::String designTypeface { "Arial" };
}

juce::Font CustomLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return EditorFonts::make (designTypeface, 0.5f * (float) buttonHeight, juce::Font::plain);
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    // Uses the height that getComboBoxFont last stored, so a menu opened from a 30-pixel box gets
    // 15-pixel text.
    return EditorFonts::make (designTypeface, 0.5f * lastComboBoxHeight, juce::Font::plain);
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    lastComboBoxHeight = (float) box.getHeight();
    return EditorFonts::make (designTypeface, 0.5f * lastComboBoxHeight, juce::Font::plain);
}
} // namespace Gui
