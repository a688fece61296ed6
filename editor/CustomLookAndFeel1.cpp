/*
 * Draws buttons and combo boxes as white rounded frames with nothing filled behind them, and
 * scales bold text from the control's height. getComboBoxFont stores the box height that
 * getPopupMenuFont reads later, so a box's menu text matches the size of its box.
 */
#include "editor/CustomLookAndFeel1.h"

#include "editor/EditorFonts.h"

namespace
{
const juce::String designTypeface { "Arial" };

void drawOutlinedBox (juce::Graphics& g, float width, float height)
{
    // The outline is centred on the bounds, so its outer half is clipped away.
    g.setColour (juce::Colour (0x00000000));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, CustomLookAndFeel1::cornerSize);
    g.setColour (juce::Colour (0xffffffff));
    g.drawRoundedRectangle (0.0f, 0.0f, width, height, CustomLookAndFeel1::cornerSize,
                            CustomLookAndFeel1::outlineThickness);
}
} // namespace

CustomLookAndFeel1::CustomLookAndFeel1()
{
    // Alpha zero makes the box and button fills see-through, so only the frame shows; menus and
    // lists get an opaque near-black fill.
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff050505));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff050505));
}

void CustomLookAndFeel1::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // Deliberately the same in every state: the white frame is the whole button.
    drawOutlinedBox (g, (float) button.getWidth(), (float) button.getHeight());
}

juce::Font CustomLookAndFeel1::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A 40-pixel button gets 22-pixel bold text.
    return EditorFonts::make (designTypeface, 0.55f * (float) buttonHeight, juce::Font::bold);
}

juce::Font CustomLookAndFeel1::getPopupMenuFont()
{
    // With the 30-pixel default this gives 18-pixel text.
    return EditorFonts::make (designTypeface, 0.6f * lastComboBoxHeight, juce::Font::bold);
}

void CustomLookAndFeel1::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&)
{
    drawOutlinedBox (g, (float) width, (float) height);

    const auto ax = (float) buttonX, ay = (float) buttonY, aw = (float) buttonW, ah = (float) buttonH;
    juce::Path arrow;
    // A downward triangle inside the arrow area: its top corners sit at 30% and 70% of the width
    // at 40% of the height, and its tip is at the centre at 60%. For a 20 by 30 area that is x 6
    // and 14 at y 12, with the tip at x 10, y 18.
    arrow.addTriangle (ax + 0.3f * aw, ay + 0.4f * ah,
                       ax + 0.7f * aw, ay + 0.4f * ah,
                       ax + 0.5f * aw, ay + 0.6f * ah);
    g.setColour (juce::Colour (0xffffffff));
    g.fillPath (arrow);
}

juce::Font CustomLookAndFeel1::getComboBoxFont (juce::ComboBox& box)
{
    lastComboBoxHeight = (float) box.getHeight();
    // The height is stored before the font is made, so a menu opened later matches this box: a
    // 30-pixel box gives 21-pixel text.
    return EditorFonts::make (designTypeface, 0.7f * lastComboBoxHeight, juce::Font::bold);
}

juce::Font CustomLookAndFeel1::getLabelFont (juce::Label&)
{
    // The height is a fixed constant, so label text here does not follow the control's size.
    return EditorFonts::make (designTypeface, labelFontHeight, juce::Font::plain);
}
