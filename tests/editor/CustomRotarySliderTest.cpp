/*
 * Tests the rotary knob: its fixed sweep from -135 to +135 degrees, how it paints a value arc and
 * an optional turned picture, the caption and value texts formatKnobText builds, and what a value
 * change writes. A change writes the two display labels, the amp gain parameter and the engine's
 * editorJustOpened flag. The fixture builds 200 pixel knobs bound to its own title and detail
 * labels. Before each test it clears the flag and the "is gain 2" parameter, because the suite
 * shares one engine. Paint tests sample pixels by radius and angle from the knob's centre.
 */
#include "editor/CustomRotarySlider.h"
#include "resources/NamedResources.h"
#include "tests/editor/EditorTestSupport.h"

#include <cmath>

using namespace zelvo::test;

namespace
{
// Read from the class, so the paint tests follow the knob's own arc colour.
const juce::Colour arc (CustomRotarySlider::arcColour);
// Used only to mark the test picture.
const juce::Colour marker (0xffff0000);

// A caption passed to formatKnobText, the value given with it and the value text expected back.
struct TextCase
{
    const char* caption;
    float value;
    const char* expected;
};

class CustomRotarySliderTest : public EngineSuite
{
protected:
    void SetUp() override
    {
        // Cleared so that value changes update the labels; tests that need the opening state set
        // it themselves.
        engine->editorJustOpened = false;
        // The amp gain caption depends on this parameter, so it starts at 0 in every test.
        setPlain ("is gain 2", 0.0f);
    }

    /** A knob without a picture (only the arc) or with the PNG given. */
    std::unique_ptr<CustomRotarySlider> makeKnob (const juce::String& id, double minimum, double maximum,
                                                  const juce::MemoryBlock* png = nullptr)
    {
        // Without a PNG the knob gets null data and size 0 and paints only its arc.
        auto knob = std::make_unique<CustomRotarySlider> (png != nullptr ? static_cast<const char*> (png->getData()) : nullptr,
                                                          png != nullptr ? (int) png->getSize() : 0,
                                                          *engine, state(), &title, &detail);
        // Set after construction; the id decides the caption, the ring width and which parameter
        // writes happen.
        knob->parameterId = id;
        knob->setRange (minimum, maximum);
        knob->setSize (200, 200);
        return knob;
    }

    /** The pixel at a radius and an angle (0 at twelve o'clock, clockwise) of a 200-pixel knob. */
    static juce::Colour pixelAt (const juce::Image& image, float radius, float angle)
    {
        // The knob is 200 pixels square, so its centre is (100, 100). For radius 79.8 at angle
        // -0.5 pi: x = 100 - 79.8 = 20.2, floored to 20, and y stays 100, which is the nine
        // o'clock point on the big ring.
        return image.getPixelAt ((int) std::floor (100.0f + radius * std::sin (angle)),
                                 (int) std::floor (100.0f - radius * std::cos (angle)));
    }

    juce::Label title, detail;
};

constexpr float pi = juce::MathConstants<float>::pi;
// A 200-pixel knob: inset 18.6, ring outer radius 81.4; the big knob's ring starts at 0.96 of it.
constexpr float mainRingRadius = 79.8f;
// 0.9 of 81.4 is 73.3 and 0.96 of it is 78.1, so 75.5 lies on the gain ring only; 79.8 lies on
// both rings.
constexpr float gainRingOnlyRadius = 75.5f; // inside the gain knob's wider ring (from 0.9), clear of the big knob's
} // namespace

TEST (FormatKnobTextTest, ValueTextsByCaption)
{
    // The cases fix the formats: gain stages show one decimal (2.45 becomes 2.5), reverb and delay
    // show percent, and reverb shows "Off" for 0.009 but "1%" for 0.01. The gate shows OFF at
    // -99.9 and below, the two EQ captions show dB, and -0.01 prints as "0.0 dB" with no minus
    // sign.
    const TextCase cases[] = {
        { "GAIN 1\n", 8.0f, "8.0" },
        { "GAIN 2\n", 2.45f, "2.5" },
        { "REVERB\n", 0.31f, "31%" },
        { "REVERB\n", 0.01f, "1%" },
        { "REVERB\n", 0.0f, "Off" },
        { "REVERB\n", 0.009f, "Off" },
        { "DELAY\n", 0.5f, "50%" },
        { "DELAY\n", 1.0f, "100%" },
        { "GATE\n", -100.0f, "OFF" },
        { "GATE\n", -99.9f, "OFF" }, // the float lies just below -99.9
        { "GATE\n", -99.8f, "-99.8 dB" },
        { "GATE\n", -94.2f, "-94.2 dB" },
        { "ASSIMILATE\n", 4.9f, "4.9 dB" },
        { "OBLITERATE\n", -6.0f, "-6.0 dB" },
        { "OBLITERATE\n", -0.01f, "0.0 dB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.caption).trim() + " " + juce::String (c.value));
        juce::AttributedString title, value;
        // The stale text proves that formatKnobText replaces both strings rather than appending to
        // them.
        title.append ("stale");
        value.append ("stale");
        formatKnobText (c.caption, c.value, title, value);
        // The title comes back as the caption itself, trailing newline included.
        EXPECT_EQ (title.getText(), c.caption);
        EXPECT_EQ (value.getText(), c.expected);
    }
}

TEST (CustomRotarySliderAngleTest, FixedSweepFromMinusToPlus135Degrees)
{
    // The sweep does not depend on the range: proportion 0, 0.5 and 1 give -0.75 pi, 0 and +0.75
    // pi, which are -135, 0 and +135 degrees.
    EXPECT_FLOAT_EQ (CustomRotarySlider::angleForProportion (0.0f), -0.75f * pi);
    EXPECT_NEAR (CustomRotarySlider::angleForProportion (0.5f), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ (CustomRotarySlider::angleForProportion (1.0f), 0.75f * pi);
}

TEST_F (CustomRotarySliderTest, ConstructedAsARotaryKnobWithoutTextBox)
{
    int size = 0;
    const auto* data = getNamedResource ("buttonbigdial_png", size);
    ASSERT_NE (data, nullptr);
    // A null detail label is accepted, and parameterId stays empty until a caller sets it.
    CustomRotarySlider knob (data, size, *engine, state(), &title, nullptr);
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::Rotary);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_TRUE (knob.parameterId.isEmpty());
    EXPECT_TRUE (knob.knobImage.isValid());
}

TEST_F (CustomRotarySliderTest, ArcGrowsWithTheValue)
{
    auto knob = makeKnob ("reverb", 0.0, 1.0);

    knob->setValue (0.0);
    auto image = render (*knob);
    // The knob has no picture, and every third pixel is transparent at the minimum, so neither arc
    // nor glow is drawn for a zero value.
    for (int y = 0; y < 200; y += 3)
        for (int x = 0; x < 200; x += 3)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << "nothing at the minimum: " << x << "," << y;

    knob->setValue (0.5); // arc from -135 degrees up to twelve o'clock
    image = render (*knob);
    EXPECT_EQ (pixelAt (image, mainRingRadius, -0.5f * pi), arc);
    EXPECT_EQ (pixelAt (image, mainRingRadius, -0.05f * pi), arc);
    // 0.5 pi is three o'clock, beyond the arc's end at twelve o'clock for a value of 0.5.
    EXPECT_EQ (pixelAt (image, mainRingRadius, 0.5f * pi).getAlpha(), 0);
    EXPECT_EQ (pixelAt (image, mainRingRadius, pi).getAlpha(), 0); // the gap at the bottom
    EXPECT_EQ (pixelAt (image, 40.0f, -0.5f * pi).getAlpha(), 0); // a ring, not a pie
    // Radius 88 lies outside the ring's outer radius of 81.4: the glow there is only partly
    // opaque.
    const auto glow = pixelAt (image, 88.0f, -0.5f * pi);
    EXPECT_GT (glow.getAlpha(), 0);
    EXPECT_LT (glow.getAlpha(), 255);

    knob->setValue (1.0);
    image = render (*knob);
    EXPECT_EQ (pixelAt (image, mainRingRadius, 0.5f * pi), arc);
    // 0.7 pi, which is 126 degrees, is still inside the sweep that ends at 135 degrees; pi falls
    // in the gap at the bottom.
    EXPECT_EQ (pixelAt (image, mainRingRadius, 0.7f * pi), arc);
    EXPECT_EQ (pixelAt (image, mainRingRadius, pi).getAlpha(), 0);
}

TEST_F (CustomRotarySliderTest, GainKnobsHaveAWiderRing)
{
    // Reverb is the control case, because its normal ring does not reach radius 75.5.
    for (const auto* id : { "input gain", "output gain", "reverb" })
    {
        SCOPED_TRACE (id);
        // At the maximum the arc covers the whole sweep, so nine o'clock lies under it for every
        // id.
        auto knob = makeKnob (id, -20.0, 20.0);
        knob->setValue (20.0);
        const auto image = render (*knob);
        const auto pixel = pixelAt (image, gainRingOnlyRadius, -0.5f * pi);
        if (juce::String (id) == "reverb")
            EXPECT_EQ (pixel.getAlpha(), 0);
        else
            EXPECT_EQ (pixel, arc);
    }
}

TEST_F (CustomRotarySliderTest, PictureIsStretchedAndTurnedToTheValue)
{
    // A wide picture with a mark at its top centre: stretched to the square knob, the
    // mark sits 85 pixels above the centre before turning.
    juce::Image picture (juce::Image::ARGB, 40, 20, true);
    // The mark covers columns 18 to 21 and rows 0 to 2 of the 40 by 20 picture. Stretched 5 times
    // across and 10 times down, it covers columns 90 to 109 and rows 0 to 29, whose middle row 15
    // lies 85 pixels above centre row 100.
    picture.clear ({ 18, 0, 4, 3 }, marker);
    const auto png = encodePng (picture);

    struct Case { double value; float angle; };
    // 1, 5.5 and 10 are the minimum, middle and maximum of the range 1 to 10, so the mark must
    // turn to -135, 0 and +135 degrees.
    for (auto c : { Case { 1.0, -0.75f * pi }, Case { 5.5, 0.0f }, Case { 10.0, 0.75f * pi } })
    {
        SCOPED_TRACE (c.value);
        auto knob = makeKnob ("noise gate", 1.0, 10.0, &png);
        knob->setValue (c.value);
        const auto image = render (*knob);
        EXPECT_EQ (pixelAt (image, 85.0f, c.angle), marker);
        // The angle -c.angle - 0.25 pi (-45, 90 and -180 degrees for the three cases) never holds
        // the mark, so a picture left unturned or turned the wrong way fails one of the two
        // checks.
        EXPECT_NE (pixelAt (image, 85.0f, -c.angle - 0.25f * pi), marker);
    }
}

TEST_F (CustomRotarySliderTest, ValueChangeWritesTheDisplayLabels)
{
    struct Case { const char* id; double minimum, maximum, value; const char* caption; const char* text; };
    const Case cases[] = {
        { "reverb", 0.0, 1.0, 0.31, "REVERB\n", "31%" },
        { "delay mix", 0.0, 1.0, 0.5, "DELAY\n", "50%" },
        { "eq1", -6.0, 6.0, 4.9, "ASSIMILATE\n", "4.9 dB" },
        { "eq2", -6.0, 6.0, -2.0, "OBLITERATE\n", "-2.0 dB" },
        { "noise gate", -100.0, 0.0, -100.0, "GATE\n", "OFF" },
        { "amp gain", 1.0, 10.0, 3.0, "GAIN 1\n", "3.0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        title.setText ("before", juce::dontSendNotification);
        detail.setText ("before", juce::dontSendNotification);
        auto knob = makeKnob (c.id, c.minimum, c.maximum);
        // The knob is first moved to the other end of its range, so setting the case value is a
        // real change that reaches the label update.
        knob->setValue (c.value == c.minimum ? c.maximum : c.minimum);
        knob->setValue (c.value);
        EXPECT_EQ (title.getText(), c.caption);
        EXPECT_EQ (detail.getText(), c.text);
    }
}

TEST_F (CustomRotarySliderTest, UnknownParameterLeavesTheLabelsAlone)
{
    // "ir selection" has no caption, so the labels stay as they were and the opening flag is not
    // used up.
    auto knob = makeKnob ("ir selection", 0.0, 1.0);
    title.setText ("title", juce::dontSendNotification);
    engine->editorJustOpened = true;
    knob->setValue (0.7);
    EXPECT_EQ (title.getText(), "title");
    EXPECT_TRUE (engine->editorJustOpened);
}

TEST_F (CustomRotarySliderTest, FirstChangeAfterOpeningLeavesTheLabelsAlone)
{
    auto knob = makeKnob ("reverb", 0.0, 1.0);
    title.setText ("preset name", juce::dontSendNotification);
    detail.setText ("", juce::dontSendNotification);
    engine->editorJustOpened = true;

    // The first change after opening is swallowed and clears the flag; the labels keep the preset
    // name and the empty detail.
    knob->setValue (0.2);
    EXPECT_EQ (title.getText(), "preset name");
    EXPECT_EQ (detail.getText(), "");
    EXPECT_FALSE (engine->editorJustOpened);

    knob->setValue (0.3);
    EXPECT_EQ (title.getText(), "REVERB\n");
    EXPECT_EQ (detail.getText(), "30%");
}

TEST_F (CustomRotarySliderTest, AttachmentTakesTheRangeAndItsFirstValueClearsTheFlag)
{
    auto knob = makeKnob ("delay mix", 0.0, 10.0);
    setPlain ("delay mix", 0.4f);
    engine->editorJustOpened = true;

    // The attachment replaces the knob's range of 0 to 10 with the parameter's range of 0 to 1 and
    // sets the knob to the parameter's value. That first value clears the flag.
    juce::SliderParameterAttachment attachment (*state().getParameter ("delay mix"), *knob);
    EXPECT_DOUBLE_EQ (knob->getMaximum(), 1.0);
    EXPECT_NEAR (knob->getValue(), 0.4, 1e-6);
    EXPECT_FALSE (engine->editorJustOpened);

    // With the attachment in place, a synchronous change writes the labels and also sets the
    // parameter to 0.5.
    knob->setValue (0.5, juce::sendNotificationSync);
    EXPECT_EQ (title.getText(), "DELAY\n");
    EXPECT_EQ (detail.getText(), "50%");
    EXPECT_FLOAT_EQ (plainValue (state(), "delay mix"), 0.5f);
}

TEST_F (CustomRotarySliderTest, AttachmentToAKnobAlreadyAtTheValueChangesItOnceAndKeepsTheLabels)
{
    // The attachment sets the parameter's value (a change when the knob was elsewhere)
    // and then calls valueChanged once more itself. A knob placed at the parameter's
    // value first sees only that one call, which the opening flag swallows.
    for (bool placedFirst : { true, false })
    {
        SCOPED_TRACE (placedFirst);
        auto knob = makeKnob ("delay mix", 0.0, 1.0);
        setPlain ("delay mix", 0.4f);
        // Placing the knob at the parameter's value without notification means the attachment's
        // own value does not move it.
        if (placedFirst)
            knob->setValue (plainValue (state(), "delay mix"), juce::dontSendNotification);
        engine->editorJustOpened = true;
        title.setText ("preset name", juce::dontSendNotification);

        juce::SliderParameterAttachment attachment (*state().getParameter ("delay mix"), *knob);
        EXPECT_FALSE (engine->editorJustOpened);
        EXPECT_EQ (title.getText(), placedFirst ? "preset name" : "DELAY\n");
    }
}

TEST_F (CustomRotarySliderTest, GainKnobWritesOnlyItsReadout)
{
    struct Case { const char* id; double value; const char* text; };
    for (auto c : { Case { "input gain", 12.5, "12.5 dB" }, Case { "output gain", -3.5, "-3.5 dB" }, Case { "output gain", 0.0, "0.0 dB" } })
    {
        SCOPED_TRACE (c.value);
        // Gain knobs are built with no detail label: their readout, value and "dB", goes into the
        // one label they have.
        CustomRotarySlider knob (nullptr, 0, *engine, state(), &title, nullptr);
        knob.parameterId = c.id;
        knob.setRange (-20.0, 20.0, 0.1);
        // The start value always differs from the case value, so the next setValue is a change.
        knob.setValue (c.value == 5.0 ? 6.0 : 5.0);
        engine->editorJustOpened = true;
        knob.setValue (c.value);
        EXPECT_EQ (title.getText(), c.text);
        // Gain knob changes neither consume nor clear the opening flag.
        EXPECT_TRUE (engine->editorJustOpened);
    }
}

TEST_F (CustomRotarySliderTest, AmpGainShowsTheGainStageInTheCaption)
{
    // With the second gain stage selected, the caption reads "GAIN 2".
    setPlain ("is gain 2", 1.0f);
    auto knob = makeKnob ("amp gain", 1.0, 10.0);
    knob->setValue (8.0);
    EXPECT_EQ (title.getText(), "GAIN 2\n");
    EXPECT_EQ (detail.getText(), "8.0");
}

TEST_F (CustomRotarySliderTest, AmpGainIsWrittenBeforeTheModelIsReselected)
{
    // The engine asks for a crossfade ("amp smooth") only for a gain on a half step, so
    // the flag shows which value updateAmpModel read.
    auto knob = makeKnob ("amp gain", 1.0, 10.0);
    // Moving to 2.3 first makes 2.5 a real change afterwards.
    knob->setValue (2.3);
    EXPECT_NEAR (plainValue (state(), "amp gain"), 2.3f, 1e-6f);

    // amp smooth is reset before each change, so a 1 can only come from the change that follows.
    setPlain ("amp smooth", 0.0f);
    knob->setValue (2.5);
    EXPECT_FLOAT_EQ (plainValue (state(), "amp gain"), 2.5f);
    // 2.5 is a half step, so the crossfade flag shows that the engine read the new gain; 2.7 is
    // not a half step and leaves the flag at 0.
    EXPECT_EQ (plainValue (state(), "amp smooth"), 1.0f);

    setPlain ("amp smooth", 0.0f);
    knob->setValue (2.7);
    EXPECT_EQ (plainValue (state(), "amp smooth"), 0.0f);
}

TEST_F (CustomRotarySliderTest, OtherKnobsDoNotWriteAmpGain)
{
    setPlain ("amp gain", 4.0f);
    auto knob = makeKnob ("reverb", 0.0, 1.0);
    // A reverb change leaves amp gain at the 4 set above.
    knob->setValue (0.9);
    EXPECT_FLOAT_EQ (plainValue (state(), "amp gain"), 4.0f);
}
