/*
 * Tests TunerPanel, the tuner's face, in several parts. The static describe turns a TunerReading
 * into note, cents and hertz texts plus needle state. Needle and note drawing are checked on
 * rendered pixels. The reference label parses, clamps and rewrites typed text and passes the value
 * to onReferenceChanged. The close button and layout are checked last. Tests set panel.reading
 * directly, render the panel, and probe pixels at fractions of the panel size.
 */
#include "editor/TunerPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace juce
{
// JUCE's own message pump (juce_events), used here to deliver posted clicks without waiting.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// The panel at the 980 base: 823.2 x 441 pixels.
constexpr int panelWidth = 823, panelHeight = 441;

void deliverPendingMessages()
{
    // true makes each call return at once when the queue is empty, so the loop stops instead of
    // blocking.
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

TunerReading makeReading (bool hasSignal, bool hasNote, int midiNote, float cents, float frequencyHz)
{
    TunerReading reading;
    reading.hasSignal = hasSignal;
    reading.hasNote = hasNote;
    reading.midiNote = midiNote;
    reading.cents = cents;
    reading.frequencyHz = frequencyHz;
    return reading;
}

juce::Image render (juce::Component& component)
{
    // A cleared ARGB image, so anything left unpainted keeps zero alpha.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

struct NeedlePixels
{
    int count = 0;
    float centreX = 0;
    juce::Colour colour;
};

/** The needle's pixels along the middle row of the cents bar: those far more saturated
    than the grey bar, its white ticks and its labels. */
NeedlePixels findNeedle (const juce::Image& image)
{
    // The row at 0.57 of the height: 220.5 + 30.87 = 251.37, so row 251.
    const int y = (int) (0.5f * panelHeight + 0.07f * panelHeight);
    NeedlePixels needle;
    float sumX = 0;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const auto pixel = image.getPixelAt (x, y);
        // The needle is the only pixel run here with both saturation and brightness above 0.5.
        if (pixel.getSaturation() > 0.5f && pixel.getBrightness() > 0.5f)
        {
            ++needle.count;
            // Adding 0.5 places each pixel at its centre, so centreX compares directly with a
            // continuous x position.
            sumX += (float) x + 0.5f;
        }
    }
    if (needle.count > 0)
    {
        needle.centreX = sumX / (float) needle.count;
        needle.colour = image.getPixelAt ((int) needle.centreX, y); // fully covered
    }
    return needle;
}

/** The brightest channel value inside the note name's box. */
juce::uint8 brightestInNoteBox (const juce::Image& image)
{
    juce::uint8 brightest = 0;
    // A box 0.42 of the width, centred, from 0.15 to 0.45 of the height: at 823 × 441 that is x
    // 238 to 583 and y 66 to 198.
    const auto box = juce::Rectangle<int> ((int) ((panelWidth - 0.42f * panelWidth) * 0.5f), (int) (0.15f * panelHeight),
                                           (int) (0.42f * panelWidth), (int) (0.3f * panelHeight));
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            brightest = std::max (brightest, image.getPixelAt (x, y).getRed());
    return brightest;
}

struct PanelFixture
{
    PanelFixture() { panel.setSize (panelWidth, panelHeight); }
    TunerPanel panel;
};
} // namespace

// Each row holds the reading's inputs, then the expected note, needle flag, in-tune flag, needle
// position and the two texts.
struct DescribeCase
{
    const char* name;
    bool hasSignal, hasNote;
    int midiNote;
    float cents, frequencyHz;
    const char* note;
    bool needle, inTune;
    float needleCents;
    const char* centsText;
    const char* hertzText;
};

class TunerPanelDescribe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P (TunerPanelDescribe, ShowsNoteCentsAndFrequency)
{
    const auto& c = GetParam();
    const auto display = TunerPanel::describe (makeReading (c.hasSignal, c.hasNote, c.midiNote, c.cents, c.frequencyHz));
    EXPECT_EQ (display.note, c.note);
    EXPECT_EQ (display.hasNote, c.hasNote);
    EXPECT_EQ (display.showNeedle, c.needle);
    // inTune and needleCents are compared only in rows that expect a needle.
    if (c.needle)
    {
        EXPECT_EQ (display.inTune, c.inTune);
        EXPECT_FLOAT_EQ (display.needleCents, c.needleCents);
    }
    EXPECT_EQ (display.centsText, c.centsText);
    EXPECT_EQ (display.hertzText, c.hertzText);
}

// The rows show these rules: the in-tune band includes ±5.0 cents (−5.2 is out), cents text rounds
// half away from zero with no sign on 0, the needle clamps to ±50, a held note without signal
// hides the needle but keeps its texts, no note gives dashes, and MIDI 130 names "?".
INSTANTIATE_TEST_SUITE_P (
    Readings, TunerPanelDescribe,
    ::testing::Values (
        DescribeCase { "SlightlySharp", true, true, 69, 3.4f, 440.9f, "A", true, true, 3.4f, "+3 Cents", "441 Hertz" },
        DescribeCase { "FiveFlatIsInTune", true, true, 45, -5.0f, 108.7f, "A", true, true, -5.0f, "-5 Cents", "109 Hertz" },
        DescribeCase { "JustOutOfTune", true, true, 40, -5.2f, 82.1f, "E", true, false, -5.2f, "-5 Cents", "82 Hertz" },
        DescribeCase { "NoSignForZero", true, true, 61, 0.4f, 277.2f, "C#", true, true, 0.4f, "0 Cents", "277 Hertz" },
        DescribeCase { "SmallFlatRoundsToZero", true, true, 60, -0.4f, 261.5f, "C", true, true, -0.4f, "0 Cents", "262 Hertz" },
        DescribeCase { "HalfRoundsAwayFromZero", true, true, 62, 2.5f, 146.5f, "D", true, true, 2.5f, "+3 Cents", "147 Hertz" },
        DescribeCase { "FarSharpClamped", true, true, 71, 73.0f, 510.0f, "B", true, false, 50.0f, "+50 Cents", "510 Hertz" },
        DescribeCase { "FarFlatClamped", true, true, 70, -61.0f, 450.0f, "A#", true, false, -50.0f, "-50 Cents", "450 Hertz" },
        DescribeCase { "HeldNoteWithoutSignal", false, true, 64, 12.0f, 331.0f, "E", false, false, 0.0f, "+12 Cents", "331 Hertz" },
        DescribeCase { "NoNote", true, false, -1, 7.0f, 0.0f, "--", false, false, 0.0f, "-- Cents", "-- Hertz" },
        DescribeCase { "NoteOutOfRange", true, true, 130, 0.0f, 14000.0f, "?", true, true, 0.0f, "0 Cents", "14000 Hertz" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (TunerPanel, StartsWithoutANote)
{
    PanelFixture fixture;
    EXPECT_FALSE (fixture.panel.reading.hasNote.load());
    EXPECT_EQ (fixture.panel.reading.midiNote.load(), -1);
    // The reading and the displayed value both start at 440, while the label stays empty until
    // something writes it.
    EXPECT_EQ (fixture.panel.reading.referenceHz.load(), 440.0f);
    EXPECT_EQ (fixture.panel.displayedReferenceHz, 440.0f);
    EXPECT_TRUE (fixture.panel.referenceLabel.getText().isEmpty());
    EXPECT_EQ (fixture.panel.closeButton.getButtonText(), "X");

    bool takesClicks = false, childrenTakeClicks = false;
    fixture.panel.getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    // Both the panel and its children accept clicks, so the close button and the label can be
    // reached.
    EXPECT_TRUE (takesClicks && childrenTakeClicks);
}

TEST (TunerPanel, NeedleSitsAtTheCentsAndTakesItsColour)
{
    struct Case { float cents; juce::uint32 colour; float expectedCents; };
    // In-band readings (3.4, −5.0) expect one colour and the rest the other; 80 and −80 clamp to
    // ±50.
    for (const auto& c : { Case { 3.4f, 0xff56f97c, 3.4f }, Case { -5.0f, 0xff56f97c, -5.0f }, Case { -5.2f, 0xfff5a623, -5.2f },
                           Case { 30.0f, 0xfff5a623, 30.0f }, Case { 80.0f, 0xfff5a623, 50.0f }, Case { -80.0f, 0xfff5a623, -50.0f } })
    {
        PanelFixture fixture;
        fixture.panel.reading = makeReading (true, true, 69, c.cents, 440.0f);
        const auto needle = findNeedle (render (fixture.panel));

        ASSERT_GT (needle.count, 0) << c.cents;
        EXPECT_EQ (needle.colour.getARGB(), c.colour) << c.cents;
        const auto pad = 0.035f * panelWidth;
        // −50 to +50 cents map linearly across the width minus a 3.5 percent pad on each side. The
        // pad is 28.805 pixels, so 0 cents lands at 411.5 and +50 at 794.2.
        const auto expectedX = (c.expectedCents + 50.0f) / 100.0f * (panelWidth - 2.0f * pad) + pad;
        // The rendered centre gets 0.75 pixels of tolerance, while needleX must match to float
        // precision.
        EXPECT_NEAR (needle.centreX, expectedX, 0.75f) << c.cents;
        EXPECT_FLOAT_EQ (TunerPanel::needleX (c.cents, (float) panelWidth), expectedX) << c.cents;
    }
}

TEST (TunerPanel, NeedleNeedsBothSignalAndNote)
{
    for (const auto& [hasSignal, hasNote] : { std::pair { false, true }, std::pair { true, false }, std::pair { false, false } })
    {
        PanelFixture fixture;
        fixture.panel.reading = makeReading (hasSignal, hasNote, 69, 20.0f, 440.0f);
        // The reading is 20 cents sharp on note 69, so an absent needle can only come from the
        // flags.
        EXPECT_EQ (findNeedle (render (fixture.panel)).count, 0) << hasSignal << hasNote;
    }
}

TEST (TunerPanel, NoteNameIsFullWhiteAndTheDashesHalfBright)
{
    PanelFixture fixture;
    fixture.panel.reading = makeReading (true, true, 69, 0.0f, 440.0f);
    EXPECT_EQ (brightestInNoteBox (render (fixture.panel)), 0xff);

    fixture.panel.reading = makeReading (true, false, -1, 0.0f, 0.0f);
    const auto dashes = brightestInNoteBox (render (fixture.panel));
    // The dashes are about half bright, with their brightest red between 0x70 and 0x80.
    EXPECT_GE (dashes, 0x70);
    EXPECT_LE (dashes, 0x80);
}

TEST (TunerPanel, FaceIsBlackWithRoundedTransparentCorners)
{
    PanelFixture fixture;
    const auto image = render (fixture.panel);
    // The corner pixel is transparent because of the rounding, while (20, 120) lies inside the
    // opaque black face.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (20, 120).getARGB(), 0xff000000u);
}

TEST (TunerPanel, ReferenceTextRoundsHalfAwayFromZero)
{
    EXPECT_EQ (TunerPanel::referenceText (440.0f), "A= 440 Hertz");
    // 441.5 and 447.5 round up to 442 and 448, and 432.4 rounds down.
    EXPECT_EQ (TunerPanel::referenceText (441.5f), "A= 442 Hertz");
    EXPECT_EQ (TunerPanel::referenceText (432.4f), "A= 432 Hertz");
    EXPECT_EQ (TunerPanel::referenceText (447.5f), "A= 448 Hertz");
}

struct ReferenceCase
{
    // typed is the text entered, passed is the value expected at onReferenceChanged, and shown is
    // the label text afterwards.
    const char* typed;
    float passed;
    const char* shown;
};

class TunerPanelReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P (TunerPanelReference, TypedTextIsClampedPassedOnAndRewritten)
{
    PanelFixture fixture;
    std::vector<float> passed;
    fixture.panel.onReferenceChanged = [&] (float hz) { passed.push_back (hz); };
    // Seeded without notification, so only the typed setText below fires the callback, exactly
    // once.
    fixture.panel.referenceLabel.setText ("A= 440 Hertz", juce::dontSendNotification);

    // Synchronous notification runs the label's change handling before setText returns.
    fixture.panel.referenceLabel.setText (GetParam().typed, juce::sendNotificationSync);

    ASSERT_EQ (passed.size(), 1u);
    EXPECT_FLOAT_EQ (passed[0], GetParam().passed);
    EXPECT_EQ (fixture.panel.referenceLabel.getText(), GetParam().shown);
    EXPECT_FLOAT_EQ (TunerPanel::parseReference (GetParam().typed), GetParam().passed);
}

// The rows show clamping to 432–448, the "A=" prefix and unit accepted in either letter case, and
// empty or numberless text falling to the 432 floor.
INSTANTIATE_TEST_SUITE_P (Texts, TunerPanelReference,
                          ::testing::Values (ReferenceCase { "441.6", 441.6f, "A= 442 Hertz" },
                                             ReferenceCase { "430", 432.0f, "A= 432 Hertz" },
                                             ReferenceCase { "500", 448.0f, "A= 448 Hertz" },
                                             ReferenceCase { "A= 442 Hertz", 442.0f, "A= 442 Hertz" },
                                             ReferenceCase { "a=445.25hz", 445.25f, "A= 445 Hertz" },
                                             ReferenceCase { "", 432.0f, "A= 432 Hertz" },
                                             ReferenceCase { "Hertz", 432.0f, "A= 432 Hertz" }));

TEST (TunerPanel, CommittedEditPassesTheValueOn)
{
    PanelFixture fixture;
    std::optional<float> passed;
    fixture.panel.onReferenceChanged = [&] (float hz) { passed = hz; };
    fixture.panel.referenceLabel.setText (TunerPanel::referenceText (440.0f), juce::dontSendNotification);

    fixture.panel.referenceLabel.showEditor();
    auto* editor = fixture.panel.referenceLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("441.6", false);
    // Passing false commits the typed text, which runs the same handling as a notifying setText.
    fixture.panel.referenceLabel.hideEditor (false);

    ASSERT_TRUE (passed.has_value());
    EXPECT_FLOAT_EQ (*passed, 441.6f);
    EXPECT_EQ (fixture.panel.referenceLabel.getText(), "A= 442 Hertz");
}

TEST (TunerPanel, ReferenceEditWithoutACallbackStillRewritesTheLabel)
{
    PanelFixture fixture;
    // onReferenceChanged is unset, yet the text is still rewritten in the standard form.
    fixture.panel.referenceLabel.setText ("446", juce::sendNotificationSync);
    EXPECT_EQ (fixture.panel.referenceLabel.getText(), "A= 446 Hertz");
}

TEST (TunerPanel, CloseButtonCallsOnClose)
{
    PanelFixture fixture;
    // A click with onClose unset must pass without effect.
    fixture.panel.closeButton.triggerClick(); // no callback yet: nothing happens
    deliverPendingMessages();

    int closes = 0;
    fixture.panel.onClose = [&] { ++closes; };
    fixture.panel.closeButton.triggerClick();
    deliverPendingMessages();
    EXPECT_EQ (closes, 1);
}

TEST (TunerPanel, LayoutPlacesCloseButtonAndReferenceLabel)
{
    PanelFixture fixture;
    EXPECT_EQ (fixture.panel.closeButton.getBounds(), juce::Rectangle<int> (750, 6, 44, 44));
    EXPECT_EQ (fixture.panel.referenceLabel.getBounds(), juce::Rectangle<int> (596, 396, 197, 30));
    // The label font is 0.05 of the height, 22.05 pixels at 441.
    EXPECT_NEAR (fixture.panel.referenceLabel.getFont().getHeight(), 0.05f * panelHeight, 0.01f);

    fixture.panel.setSize (100, 100); // the close button never shrinks below 18 pixels
    // At 100 × 100 the close button is held at its 18-pixel minimum.
    EXPECT_EQ (fixture.panel.closeButton.getBounds(), juce::Rectangle<int> (78, 1, 18, 18));
}
