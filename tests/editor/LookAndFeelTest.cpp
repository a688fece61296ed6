/*
 * Checks the fonts, colours and drawing of the editor's two look-and-feels, and the font-name
 * mapping that sends design typefaces to installed ones. Fonts are compared by height, boldness
 * and resolved typeface. Drawing is checked by rendering a button or calling drawComboBox into an
 * image, then sampling pixels on the outline, in the interior and around the arrow.
 */
#include "editor/CustomLookAndFeel.h"
#include "editor/CustomLookAndFeel1.h"
#include "editor/EditorFonts.h"

#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Opaque white. Outline pixels are compared with nearlyEqual because antialiasing can make the
// edges slightly off.
const juce::Colour white (0xffffffff);

using zelvo::test::nearlyEqual;

void expectFont (const juce::Font& font, float height, bool bold)
{
    EXPECT_FLOAT_EQ (font.getHeight(), height);
    EXPECT_EQ (font.isBold(), bold);
    // Compared against whatever "Arial" resolves to on this machine, so the check holds whether or
    // not Arial is installed.
    EXPECT_EQ (font.getTypefaceName(), EditorFonts::typefaceNameFor ("Arial"));
}

// For one combo box height, the box and popup-menu font heights expected under each look-and-feel.
struct ComboFonts
{
    float boxHeight;
    float lookAndFeel1Box, lookAndFeel1Menu;
    float panelBox, panelMenu;
};
} // namespace

TEST (EditorFontsTest, DesignNamesMapToInstalledTypefaces)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    for (const auto* name : { "Arial", "Impact", "No Such Typeface" })
    {
        const auto resolved = EditorFonts::typefaceNameFor (name);
        // Every resolved name is either an installed typeface or the default sans-serif. An
        // unknown name falls back to the default sans-serif, both through typefaceNameFor and
        // through make.
        EXPECT_TRUE (installed.contains (resolved) || resolved == juce::Font::getDefaultSansSerifFontName()) << resolved;
    }
    EXPECT_EQ (EditorFonts::typefaceNameFor ("No Such Typeface"), juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ (EditorFonts::make ("No Such Typeface", 12.0f).getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    // These substitute checks run only on machines that lack Arial or Impact but have the Nimbus
    // fonts. The Impact substitute is also expected to come out bold.
    if (! installed.contains ("Arial") && installed.contains ("Nimbus Sans"))
    {
        EXPECT_EQ (EditorFonts::typefaceNameFor ("Arial"), "Nimbus Sans");
    }

    if (! installed.contains ("Impact") && installed.contains ("Nimbus Sans Narrow"))
    {
        const auto display = EditorFonts::make ("Impact", 40.0f);
        EXPECT_EQ (display.getTypefaceName(), "Nimbus Sans Narrow");
        EXPECT_TRUE (display.isBold());
    }
}

TEST (LookAndFeelTest, ComboBoxAndMenuFontsFollowTheBoxLaidOutLast)
{
    // Under lookAndFeel1, the box font is 0.7 of the box height and the menu font 0.6: 30 gives 21
    // and 18, and 20 gives 14 and 12. The panel look-and-feel uses half the height for both.
    // getPopupMenuFont takes no box, yet its height changes between the cases, so it follows the
    // box handled most recently.
    const ComboFonts cases[] = {
        { 30.0f, 21.0f, 18.0f, 15.0f, 15.0f },
        { 20.0f, 14.0f, 12.0f, 10.0f, 10.0f },
    };
    CustomLookAndFeel1 lookAndFeel1;
    Gui::CustomLookAndFeel panelLookAndFeel;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.boxHeight);
        juce::ComboBox box;
        box.setSize (120, (int) c.boxHeight);
        expectFont (lookAndFeel1.getComboBoxFont (box), c.lookAndFeel1Box, true);
        expectFont (lookAndFeel1.getPopupMenuFont(), c.lookAndFeel1Menu, true);
        expectFont (panelLookAndFeel.getComboBoxFont (box), c.panelBox, false);
        expectFont (panelLookAndFeel.getPopupMenuFont(), c.panelMenu, false);
    }
}

TEST (LookAndFeelTest, ComboBoxRecordsItsHeightWhenLaidOut)
{
    CustomLookAndFeel1 lookAndFeel;
    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.setBounds (0, 0, 200, 40);
    // Laying out a 40-pixel box records 40, and the menu font becomes 0.6 x 40 = 24.
    EXPECT_FLOAT_EQ (lookAndFeel.lastComboBoxHeight, 40.0f);
    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 24.0f);
    // Returns the box to the default look-and-feel before either object goes out of scope.
    box.setLookAndFeel (nullptr);
}

TEST (LookAndFeelTest, TextButtonFonts)
{
    CustomLookAndFeel1 lookAndFeel1;
    Gui::CustomLookAndFeel panelLookAndFeel;
    juce::TextButton button;
    // For a 24-pixel button, 13.2 is 0.55 of the height (bold), and 12 is half of it (plain).
    expectFont (lookAndFeel1.getTextButtonFont (button, 24), 13.2f, true);
    expectFont (panelLookAndFeel.getTextButtonFont (button, 24), 12.0f, false);
}

TEST (LookAndFeelTest, EveryLabelGetsPlainSixteenUnderLookAndFeel1)
{
    CustomLookAndFeel1 lookAndFeel;
    juce::Label label;
    label.setFont (juce::Font (40.0f, juce::Font::bold));
    // lookAndFeel1 ignores the label's own 40-point bold font; the panel look-and-feel keeps its
    // height.
    expectFont (lookAndFeel.getLabelFont (label), 16.0f, false);

    Gui::CustomLookAndFeel panelLookAndFeel;
    EXPECT_FLOAT_EQ (panelLookAndFeel.getLabelFont (label).getHeight(), 40.0f);
}

TEST (LookAndFeelTest, ColoursSetByLookAndFeel1)
{
    CustomLookAndFeel1 lookAndFeel;
    // Combo box and button backgrounds are fully transparent, while popup menus and list boxes get
    // an opaque near-black.
    EXPECT_EQ (lookAndFeel.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::buttonColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xff050505u);
    EXPECT_EQ (lookAndFeel.findColour (juce::ListBox::backgroundColourId).getARGB(), 0xff050505u);

    // The preset strip's look-and-feel leaves the standard scheme alone.
    Gui::CustomLookAndFeel panelLookAndFeel;
    juce::LookAndFeel_V4 standard;
    EXPECT_EQ (panelLookAndFeel.findColour (juce::PopupMenu::backgroundColourId), standard.findColour (juce::PopupMenu::backgroundColourId));
}

TEST (LookAndFeelTest, TextButtonIsAWhiteFrameInEveryState)
{
    CustomLookAndFeel1 lookAndFeel;
    juce::TextButton button;
    button.setLookAndFeel (&lookAndFeel);
    button.setSize (80, 24);

    juce::Image images[3];
    for (int state = 0; state < 3; ++state)
    {
        // States 0, 1 and 2 are the juce::Button normal, over and down states.
        button.setState (static_cast<juce::Button::ButtonState> (state));
        images[state] = zelvo::test::render (button);
        const auto& image = images[state];

        SCOPED_TRACE (state);
        // Only the inner half of the 2.5-wide outline lies inside the bounds.
        EXPECT_TRUE (nearlyEqual (image.getPixelAt (0, 12), white));
        // The midpoints of the left, top and right edges are white, while pixels 3 in from the
        // edge and the centre stay transparent: an outline with no fill.
        EXPECT_TRUE (nearlyEqual (image.getPixelAt (40, 0), white));
        EXPECT_TRUE (nearlyEqual (image.getPixelAt (79, 12), white));
        EXPECT_EQ (image.getPixelAt (3, 12).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (40, 12).getAlpha(), 0);
    }
    // All three states must match pixel for pixel, so hovering or pressing changes nothing drawn.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_TRUE (images[0].getPixelAt (x, y) == images[1].getPixelAt (x, y)
                         && images[0].getPixelAt (x, y) == images[2].getPixelAt (x, y)) << x << "," << y;
    button.setLookAndFeel (nullptr);
}

TEST (LookAndFeelTest, ComboBoxIsAWhiteFrameWithADownwardArrow)
{
    CustomLookAndFeel1 lookAndFeel;
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    juce::Graphics g (image);
    juce::ComboBox box;
    // Arrow area (170, 0, 30, 30): the triangle spans x 179..191, y 12..18.
    lookAndFeel.drawComboBox (g, 200, 30, false, 170, 0, 30, 30, box);

    EXPECT_TRUE (nearlyEqual (image.getPixelAt (0, 15), white));
    EXPECT_TRUE (nearlyEqual (image.getPixelAt (100, 29), white));
    EXPECT_EQ (image.getPixelAt (100, 15).getAlpha(), 0);
    EXPECT_TRUE (nearlyEqual (image.getPixelAt (185, 13), white));  // wide top of the arrow
    // Near the bottom of the triangle, x 180 lies outside its narrowing sides, and y 21 is below
    // the triangle altogether.
    EXPECT_EQ (image.getPixelAt (180, 17).getAlpha(), 0); // narrow bottom: a downward arrow
    EXPECT_EQ (image.getPixelAt (185, 21).getAlpha(), 0);
}
