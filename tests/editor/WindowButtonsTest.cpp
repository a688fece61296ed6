/*
 * Tests the two window image buttons against a table of cases, each giving how to build the
 * button, its expected name, its normal and hover image resources and their decoded size. Renders
 * of a button are compared pixel for pixel with the resource image stretched over the button's
 * size, so the hover flag alone decides what is drawn, while the over, down and toggled states
 * must change nothing. A button whose image resource doesn't decode must draw nothing and still
 * deliver its clicks.
 */
#include "editor/ResizeButton.h"
#include "editor/SettingsButton.h"

#include "tests/editor/EditorTestSupport.h"

#include "resources/NamedResources.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using zelvo::test::pointerOn;
const auto embedded = zelvo::test::embeddedImage;

// Builds the reference a render is compared to: the source scaled to exactly width by height on a
// transparent ARGB image, so a 53 by 52 gear becomes 42 by 41 in the smaller slot.
juce::Image stretched (const juce::Image& source, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.drawImage (source, juce::Rectangle<float> (0, 0, (float) width, (float) height), juce::RectanglePlacement::stretchToFit);
    return image;
}

// Images of different bounds count as different before any pixel is read; otherwise every pixel
// must match exactly, with no tolerance for rounding.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Only alpha is checked, so any colour at zero alpha still counts as blank.
bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

struct ButtonCase
{
    const char* name;
    std::function<std::unique_ptr<WindowImageButton>()> make;
    const char* normalResource;
    const char* hoverResource;
    // The size the decoded resource itself must have, whatever size the button is later given.
    int imageWidth, imageHeight;
};

const ButtonCase buttonCases[] = {
    { "ResizeButton", [] { return std::make_unique<ResizeButton>(); }, "resize_png", "resizehover_png", 56, 55 },
    { "SettingsButton", [] { return std::make_unique<SettingsButton>(); }, "settingsgear_png", "settingsgearhover_png", 53, 52 },
};
} // namespace

TEST (WindowButtons, AreNamedAndDecodeTheirImages)
{
    for (const auto& c : buttonCases)
    {
        const auto button = c.make();
        EXPECT_EQ (button->getName(), c.name);
        EXPECT_FALSE (button->isHovered()) << c.name;
        ASSERT_TRUE (button->getNormalImage().isValid()) << c.name;
        ASSERT_TRUE (button->getHoverImage().isValid()) << c.name;
        EXPECT_EQ (button->getNormalImage().getBounds(), juce::Rectangle<int> (c.imageWidth, c.imageHeight)) << c.name;
        EXPECT_EQ (button->getHoverImage().getBounds(), juce::Rectangle<int> (c.imageWidth, c.imageHeight)) << c.name;
    }
}

// Drawn into the slot the editor gives them: 56 x 55 at scale 1.0, 42 x 41 at 0.75.
TEST (WindowButtons, PointerOverShowsTheHoverImageStretchedOverTheSlotAndLeavingRestoresTheNormalOne)
{
    for (const auto& c : buttonCases)
        for (const auto slot : { juce::Point<int> (56, 55), juce::Point<int> (42, 41) })
        {
            const auto button = c.make();
            button->setSize (slot.x, slot.y);
            const auto normal = stretched (embedded (c.normalResource), slot.x, slot.y);
            const auto hover = stretched (embedded (c.hoverResource), slot.x, slot.y);
            // Without this guard, identical normal and hover images would let the hover checks
            // below pass even if the hover image were never drawn.
            ASSERT_FALSE (samePixels (normal, hover)) << c.name;

            EXPECT_TRUE (samePixels (zelvo::test::render (*button), normal)) << c.name << " " << slot.x;

            // The handlers are called directly with an event placed on the button, so no real
            // pointer or window is needed.
            button->mouseEnter (pointerOn (*button));
            EXPECT_TRUE (button->isHovered());
            EXPECT_TRUE (samePixels (zelvo::test::render (*button), hover)) << c.name << " " << slot.x;

            button->mouseExit (pointerOn (*button));
            EXPECT_FALSE (button->isHovered());
            EXPECT_TRUE (samePixels (zelvo::test::render (*button), normal)) << c.name << " " << slot.x;
        }
}

TEST (WindowButtons, PressedHighlightedOrToggledChangesNothingVisually)
{
    for (const auto& c : buttonCases)
        for (const bool hovered : { false, true })
        {
            const auto button = c.make();
            button->setSize (56, 55);
            if (hovered)
                button->mouseEnter (pointerOn (*button));
            const auto released = zelvo::test::render (*button);

            // The states go through juce::Button itself; each render must equal the one taken
            // before, in both the hovered and the unhovered run.
            for (const auto state : { juce::Button::buttonOver, juce::Button::buttonDown })
            {
                button->setState (state);
                EXPECT_TRUE (samePixels (zelvo::test::render (*button), released)) << c.name << " " << hovered;
            }
            button->setToggleState (true, juce::dontSendNotification);
            EXPECT_TRUE (samePixels (zelvo::test::render (*button), released)) << c.name << " " << hovered;
        }
}

TEST (WindowButtons, AnImageThatDoesNotDecodeDrawsNothingAndTheButtonStillClicks)
{
    // Only the normal resource name fails to decode, and the button is never hovered, so the
    // render must be fully transparent.
    WindowImageButton button ("Broken", "no_such_png", "background_png");
    button.setSize (56, 55);
    EXPECT_FALSE (button.getNormalImage().isValid());
    EXPECT_TRUE (isBlank (zelvo::test::render (button)));

    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    button.triggerClick();
    // juce::Button::triggerClick posts the click as a message, so onClick runs and the count
    // reaches 1 only once pending messages are delivered.
    zelvo::test::deliverPendingMessages();
    EXPECT_EQ (clicks, 1);
}
