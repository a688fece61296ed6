/*
 * Tests the level meter bar and the clip lamp by painting them into off-screen images and sampling
 * pixels, and by driving the lamp's releases through a fake scheduler. The bar cases are a table
 * of levels against the white rows expected in a 66-pixel bar. The lamp cases use ManualLamp,
 * which records each requested delay and callback instead of starting a timer. A test can then
 * fire the releases one at a time, oldest first, and check the latched state after each.
 */
#include "editor/LevelMeters.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Paints the component and its children into a transparent ARGB image of the component's size, so
// any pixel the component leaves unpainted keeps alpha 0.
juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

/** Rows of column x that are (nearly) pure white, counted from the bottom up until
    the first that is not. */
int whiteRowsFromBottom (const juce::Image& image, int x)
{
    int rows = 0;
    // Scanning stops at the first pixel below 0.99 brightness; a column that is white all the way
    // up returns the full image height, and an empty image returns 0.
    for (int y = image.getHeight() - 1; y >= 0; --y, ++rows)
        if (image.getPixelAt (x, y).getBrightness() < 0.99f)
            break;
    return rows;
}

// Counts every row in column x brighter than 0.01, wherever it lies. When this equals
// whiteRowsFromBottom, the lit rows are one unbroken block at the bottom and nothing else in the
// column is lit.
int whiteRowsAnywhere (const juce::Image& image, int x)
{
    int rows = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt (x, y).getBrightness() > 0.01f)
            ++rows;
    return rows;
}

juce::MouseEvent clickOn (juce::Component& component)
{
    // A pointer event at (1, 1) inside the component, built by the shared test helper, used to
    // click the lamp.
    return zelvo::test::pointerEvent (component, { 1.0f, 1.0f }, {}, 1);
}

/** A lamp whose releases wait until the test fires them, oldest first. */
struct ManualLamp
{
    ManualLamp()
    {
        lamp->setSize (5, 3);
        // Replaces the lamp's scheduler so nothing runs on a timer. Each request stores its delay
        // in delays and its callback in pending, and the callback runs only when fireNext reaches
        // it.
        lamp->scheduleOneShot = [this] (int milliseconds, std::function<void()> function)
        {
            delays.push_back (milliseconds);
            pending.push_back (std::move (function));
        };
    }

    void fireNext()
    {
        // ASSERT_LT returns from fireNext on failure. Firing more releases than were scheduled
        // fails the test instead of indexing past the vector.
        ASSERT_LT (fired, pending.size());
        pending[fired++]();
    }

    // Held by unique_ptr so a test can destroy the lamp while its scheduled releases are still
    // pending. The scheduler lambda captures the fixture, not the lamp.
    std::unique_ptr<Gui::clipIndicator> lamp = std::make_unique<Gui::clipIndicator>();
    std::vector<int> delays;
    std::vector<std::function<void()>> pending;
    // Index of the next callback to fire. Fired callbacks stay in pending, so pending.size()
    // counts every release ever scheduled.
    size_t fired = 0;
};
} // namespace

// One bar level in dB, with the number of white rows it should paint.
struct MeterCase
{
    float levelDb;
    int whiteRows; // of a 66-pixel bar: one row per dB above -60
};

class MeterHeight : public ::testing::TestWithParam<MeterCase> {};

TEST_P (MeterHeight, BarRisesFromTheBottomByTheLevel)
{
    Gui::HorizontalMeter meter;
    meter.setSize (5, 66);
    meter.level = GetParam().levelDb;

    const auto image = render (meter);
    for (int x = 0; x < meter.getWidth(); ++x)
    {
        EXPECT_EQ (whiteRowsFromBottom (image, x), GetParam().whiteRows) << "column " << x;
        EXPECT_EQ (whiteRowsAnywhere (image, x), GetParam().whiteRows) << "column " << x;
    }
    // The top-left pixel is opaque white only when the bar fills all 66 rows; otherwise it is
    // opaque black, so the meter paints an opaque background above the bar.
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), GetParam().whiteRows == 66 ? 0xffffffffu : 0xff000000u);
}

// Each dB above -60 adds one row: -59 gives 1, -27 gives 33 and 0 dB gives 60. At +6 the bar fills
// all 66 rows, and +12 stays clamped at 66. Levels at or below -60, such as -100, give 0 rows
// rather than a negative height.
INSTANTIATE_TEST_SUITE_P (Levels, MeterHeight,
                          ::testing::Values (MeterCase { -60.0f, 0 }, MeterCase { -100.0f, 0 }, MeterCase { -27.0f, 33 },
                                             MeterCase { 0.0f, 60 }, MeterCase { -59.0f, 1 }, MeterCase { 6.0f, 66 },
                                             MeterCase { 12.0f, 66 }));

TEST (HorizontalMeter, StartsEmptyAtMinus60AndIgnoresNaN)
{
    Gui::HorizontalMeter meter;
    meter.setSize (5, 38);
    EXPECT_EQ (meter.level, -60.0f);
    EXPECT_EQ (whiteRowsAnywhere (render (meter), 2), 0);

    // A NaN level paints no bar, the same as the -60 floor.
    meter.level = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (whiteRowsAnywhere (render (meter), 2), 0);
}

TEST (HorizontalMeter, HalfScaleAtTheEditorsSize)
{
    // 38.5 pixels at the 980 base round to 39 (or 29 at 0.75): -27 dB still fills half.
    for (const int height : { 39, 29 })
    {
        Gui::HorizontalMeter meter;
        meter.setSize (5, height);
        meter.level = -27.0f;
        // barHeight is checked exactly, but the painted rows may differ by one from rounding. At
        // height 29, half is 14.5, and the count must be within 1 of 29 / 2 = 14.
        EXPECT_FLOAT_EQ (Gui::HorizontalMeter::barHeight (meter.level, (float) height), 0.5f * (float) height);
        EXPECT_NEAR (whiteRowsAnywhere (render (meter), 2), height / 2, 1) << height;
    }
}

TEST (ClipIndicator, LightsAtZeroDecibelsAndAbove)
{
    struct Case { float levelDb; bool lights; };
    // Exactly 0 dB lights the lamp, and so does anything above it. -0.01, -100 and NaN do not.
    // Each lighting schedules exactly one release, and a level that does not light schedules none.
    for (const auto& c : { Case { 0.0f, true }, Case { 3.5f, true }, Case { -0.01f, false }, Case { -100.0f, false },
                           Case { std::numeric_limits<float>::quiet_NaN(), false } })
    {
        ManualLamp fixture;
        fixture.lamp->setClip (c.levelDb);
        EXPECT_EQ (fixture.lamp->isLatched(), c.lights) << c.levelDb;
        EXPECT_EQ (fixture.pending.size(), c.lights ? 1u : 0u) << c.levelDb;
    }
}

TEST (ClipIndicator, DrawsRedWhileLitAndBlackOtherwise)
{
    ManualLamp fixture;
    // Unlit, the lamp paints opaque black. Lit, it paints opaque red at the centre (2, 1) and at
    // the far corner (4, 2), so the red covers the whole 5 x 3 lamp.
    EXPECT_EQ (render (*fixture.lamp).getPixelAt (2, 1).getARGB(), 0xff000000u);
    fixture.lamp->setClip (0.0f);
    EXPECT_EQ (render (*fixture.lamp).getPixelAt (2, 1).getARGB(), 0xffff0000u);
    EXPECT_EQ (render (*fixture.lamp).getPixelAt (4, 2).getARGB(), 0xffff0000u);
}

TEST (ClipIndicator, PaintsAtMostTwentyRows)
{
    ManualLamp fixture;
    fixture.lamp->setSize (5, 30);
    fixture.lamp->setClip (1.0f);
    const auto image = render (*fixture.lamp);
    // On a 30-row lamp only rows 0 to 19 are painted red; row 20 is left fully transparent.
    EXPECT_EQ (image.getPixelAt (2, 19).getARGB(), 0xffff0000u);
    EXPECT_EQ (image.getPixelAt (2, 20).getAlpha(), 0);
}

TEST (ClipIndicator, GoesDarkWhenItsReleaseFiresAndQuieterLevelsKeepItLit)
{
    ManualLamp fixture;
    fixture.lamp->setClip (0.5f);
    // Quieter levels after a clip neither unlatch the lamp nor schedule another release, so only
    // the first clip's 5000 ms release exists.
    fixture.lamp->setClip (-20.0f);
    fixture.lamp->setClip (-100.0f);
    EXPECT_TRUE (fixture.lamp->isLatched());
    ASSERT_EQ (fixture.delays, std::vector<int> { 5000 });

    fixture.fireNext();
    EXPECT_FALSE (fixture.lamp->isLatched());
}

TEST (ClipIndicator, BurstGoesDarkFiveSecondsAfterItsFirstClip)
{
    ManualLamp fixture;
    fixture.lamp->setClip (0.0f); // at 0 s
    fixture.lamp->setClip (1.0f); // at 3 s
    ASSERT_EQ (fixture.delays, (std::vector<int> { 5000, 5000 }));

    fixture.fireNext(); // 5 s: the first clip's release is not postponed by the second
    EXPECT_FALSE (fixture.lamp->isLatched());
    // The second clip's release finds the lamp already dark and leaves it dark.
    fixture.fireNext(); // 8 s
    EXPECT_FALSE (fixture.lamp->isLatched());
}

TEST (ClipIndicator, SustainedClippingRelightsAfterEachRelease)
{
    ManualLamp fixture;
    fixture.lamp->setClip (0.0f);
    fixture.fireNext();
    // A clip after the release has fired latches the lamp again.
    fixture.lamp->setClip (0.0f); // the next poll
    EXPECT_TRUE (fixture.lamp->isLatched());
}

TEST (ClipIndicator, ClickDarkensAtOnceAndTheLaterReleaseChangesNothing)
{
    ManualLamp fixture;
    // A click on an unlit lamp leaves it dark. A click on a lit lamp darkens it at once, and it
    // renders black before its release fires.
    fixture.lamp->mouseDown (clickOn (*fixture.lamp));
    EXPECT_FALSE (fixture.lamp->isLatched());

    fixture.lamp->setClip (0.0f);
    fixture.lamp->mouseDown (clickOn (*fixture.lamp));
    EXPECT_FALSE (fixture.lamp->isLatched());
    EXPECT_EQ (render (*fixture.lamp).getPixelAt (2, 1).getARGB(), 0xff000000u);

    fixture.fireNext();
    EXPECT_FALSE (fixture.lamp->isLatched());
}

TEST (ClipIndicator, ReleaseAfterTheLampIsGoneDoesNothing)
{
    ManualLamp fixture;
    fixture.lamp->setClip (0.0f);
    fixture.lamp->setClip (2.0f);
    // Destroying the lamp before its two releases fire; the test only checks that firing them
    // afterwards returns.
    fixture.lamp.reset();
    fixture.fireNext();
    fixture.fireNext();
    SUCCEED();
}
