/*
 * Tests how the tuner button draws its two embedded images. The normal image shows when idle, the
 * hover image while the pointer is over the button, and either one at 60 percent opacity while
 * pressed. Renders are compared pixel by pixel with samePixels, and opacity is measured as summed
 * alpha with totalAlpha.
 */
#include "editor/TunerButton.h"

#include "resources/NamedResources.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using zelvo::test::pointerOn;
using zelvo::test::render;
const auto embedded = zelvo::test::embeddedImage;

/** The sum of alpha over the image: proportional to the opacity it was drawn at. */
double totalAlpha (const juce::Image& image)
{
    double total = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            total += image.getPixelAt (x, y).getAlpha();
    return total;
}

// Walks a's size only, so both images must have equal sizes; every render here is 49 × 42.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// The button at the 980 base: 49 x 42 pixels.
struct ButtonFixture
{
    ButtonFixture() { button.setSize (49, 42); }
    TunerButton button;
};
} // namespace

TEST (TunerButton, IsNamedAndItsImagesDecode)
{
    ButtonFixture fixture;
    EXPECT_EQ (fixture.button.getName(), "TunerButton");
    EXPECT_FALSE (fixture.button.isHovered());
    EXPECT_TRUE (embedded ("tuner_png").isValid());
    EXPECT_TRUE (embedded ("tunerhover_png").isValid());
    // A non-zero alpha total shows that the idle button draws something.
    EXPECT_GT (totalAlpha (render (fixture.button)), 0.0);
}

TEST (TunerButton, PointerOverShowsTheHoverImageAndLeavingRestoresIt)
{
    ButtonFixture fixture;
    const auto normal = render (fixture.button);

    fixture.button.mouseEnter (pointerOn (fixture.button));
    EXPECT_TRUE (fixture.button.isHovered());
    const auto hover = render (fixture.button);
    EXPECT_FALSE (samePixels (normal, hover));

    // The image is stretched over the whole button.
    juce::Image expected (juce::Image::ARGB, 49, 42, true);
    {
        juce::Graphics g (expected);
        // Draws the hover image alone, stretched to fit, so an exact pixel match confirms the
        // button stretches it the same way.
        g.drawImage (embedded ("tunerhover_png"), juce::Rectangle<float> (0, 0, 49, 42), juce::RectanglePlacement::stretchToFit);
    }
    EXPECT_TRUE (samePixels (hover, expected));

    fixture.button.mouseExit (pointerOn (fixture.button));
    EXPECT_FALSE (fixture.button.isHovered());
    EXPECT_TRUE (samePixels (normal, render (fixture.button)));
}

TEST (TunerButton, PressedDrawsAtSixtyPercentOpacity)
{
    for (const bool hovered : { false, true })
    {
        ButtonFixture fixture;
        if (hovered)
            fixture.button.mouseEnter (pointerOn (fixture.button));
        // Measured separately for each hover state, so the ratio shows that pressing scales
        // whichever image is showing.
        const auto released = totalAlpha (render (fixture.button));

        fixture.button.setState (juce::Button::buttonDown);
        const auto pressed = totalAlpha (render (fixture.button));
        // Summed alpha scales with drawing opacity, so pressed over released should be 0.6, within
        // 1 percent.
        EXPECT_NEAR (pressed / released, 0.6, 0.01) << hovered;
    }
}

TEST (TunerButton, HighlightAloneDoesNotSwitchTheImage)
{
    ButtonFixture fixture;
    const auto normal = render (fixture.button);
    // buttonOver is set without mouseEnter, so isHovered stays false and the image does not
    // change; the image follows the pointer, not the button state.
    fixture.button.setState (juce::Button::buttonOver);
    EXPECT_TRUE (samePixels (normal, render (fixture.button)));
}
