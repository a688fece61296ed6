// The embedded content made by tools/irs and tools/art: the 18 factory cabinets in
// their binary layout and every window image at the pixel size the editor lays out.

#include "resources/NamedResources.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The bytes and byte count of one embedded resource, exactly as getNamedResource reports them.
struct Resource
{
    const char* data = nullptr;
    int size = 0;
};

// Fills both fields from a single lookup: the pointer is returned and the size comes back through
// the out parameter.
Resource find (const std::string& name)
{
    Resource r;
    r.data = getNamedResource (name.c_str(), r.size);
    return r;
}

// Builds the value from count bytes stored least significant first. It walks from the last byte
// down and shifts each earlier byte in below the ones already read; e.g. bytes 0x01 0x02 with
// count 2 give 0x0201 = 513. Each byte is cast to unsigned char first, so a byte such as 0xFF is
// not sign-extended into the upper bits; count can be at most 8.
std::uint64_t readLittleEndian (const char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char> (bytes[i]);
    return value;
}

// Reinterprets eight little-endian bytes as a double, so the result depends neither on the host's
// byte order nor on how the bytes are aligned.
double readDouble (const char* bytes)
{
    return std::bit_cast<double> (readLittleEndian (bytes, 8));
}

// Narrows to 32 bits before the cast, because bit_cast needs source and target of equal size.
float readFloat (const char* bytes)
{
    return std::bit_cast<float> (static_cast<std::uint32_t> (readLittleEndian (bytes, 4)));
}

// Skips the eight-byte rate header and reads each whole four-byte float after it. Fewer than four
// trailing bytes are dropped, and a resource of size 0 gives an empty vector.
std::vector<float> samplesOf (const Resource& r)
{
    std::vector<float> samples;
    for (int offset = 8; offset + 4 <= r.size; offset += 4)
        samples.push_back (readFloat (r.data + offset));
    return samples;
}

//==============================================================================
struct CabinetCase
{
    // The number that appears in the cabinet's resource name.
    int number;
    // Expected float count; the resource must then be 8 + 4 * samples bytes, e.g. 24001 samples
    // give 96012 bytes.
    int samples;
};

// Half a second at 48 kHz; four of them one sample shorter.
const CabinetCase cabinets[] = {
    { 1, 24001 },  { 2, 24001 },  { 3, 24001 },  { 4, 24001 },  { 5, 24000 },  { 6, 24001 },
    { 7, 24000 },  { 8, 24001 },  { 9, 24001 },  { 10, 24001 }, { 11, 24001 }, { 12, 24001 },
    { 13, 24001 }, { 14, 24000 }, { 15, 24000 }, { 16, 24001 }, { 17, 24001 }, { 18, 24001 },
};

// e.g. number 7 gives "Zelvo_7_bin".
std::string cabinetName (int number)
{
    return "Zelvo_" + std::to_string (number) + "_bin";
}

class FactoryCabinet : public ::testing::TestWithParam<CabinetCase>
{
};

// Checks the size before reading anything, and requires at least 8 bytes with ASSERT so readDouble
// never reads past a shorter resource. The header must then hold exactly 48000.0.
TEST_P (FactoryCabinet, HasRateHeaderThenHalfASecondOfFloats)
{
    const auto& c = GetParam();
    const auto r = find (cabinetName (c.number));
    ASSERT_NE (r.data, nullptr) << cabinetName (c.number);
    EXPECT_EQ (r.size, 8 + 4 * c.samples);
    ASSERT_GE (r.size, 8);
    EXPECT_EQ (readDouble (r.data), 48000.0);
}

TEST_P (FactoryCabinet, IsAUsableImpulseResponse)
{
    const auto& c = GetParam();
    const auto samples = samplesOf (find (cabinetName (c.number)));
    ASSERT_EQ (static_cast<int> (samples.size()), c.samples);

    // Sums in double; the sum of all samples is the response's gain at 0 Hz, so the DC check below
    // compares it with zero.
    double peak = 0.0, sum = 0.0, tailPeak = 0.0;
    // At 48 kHz, 480 samples are 10 ms.
    const auto tailStart = samples.size() - 480; // the last 10 ms
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        // ASSERT stops at the first NaN or infinity, since one such sample would make the peak and
        // sum checks below meaningless.
        ASSERT_TRUE (std::isfinite (samples[i])) << "sample " << i;
        const double magnitude = std::abs (samples[i]);
        peak = std::max (peak, magnitude);
        sum += samples[i];
        if (i >= tailStart)
            tailPeak = std::max (tailPeak, magnitude);
    }

    EXPECT_LE (peak, 1.0);
    EXPECT_GT (peak, 0.1) << "a cabinet this quiet would drop the level by more than 20 dB";
    EXPECT_LT (std::abs (sum), 1.0e-3) << "DC gain";
    // The tail must stay below a thousandth of the peak, 60 dB down; e.g. a peak of 0.5 allows
    // tail samples up to 0.0005.
    EXPECT_LT (tailPeak, 1.0e-3 * peak) << "the response has to decay to silence";
}

// Gives test names such as Zelvo7, made only of letters and digits as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P (Content, FactoryCabinet, ::testing::ValuesIn (cabinets),
                          [] (const auto& testCase) { return "Zelvo" + std::to_string (testCase.param.number); });

// Compares each unordered pair once (18 cabinets give 153 pairs) and requires some sample to
// differ by more than 0.01, so two copies of one response fail. a + 1 gives the cabinet number
// because the table lists 1 to 18 in order.
TEST (FactoryCabinets, AreAllDifferent)
{
    std::vector<std::vector<float>> all;
    for (const auto& c : cabinets)
        all.push_back (samplesOf (find (cabinetName (c.number))));

    for (std::size_t a = 0; a < all.size(); ++a)
        for (std::size_t b = a + 1; b < all.size(); ++b)
        {
            double largestDifference = 0.0;
            // Runs over the shorter length, since some cabinets are one sample shorter than the
            // rest.
            for (std::size_t i = 0; i < std::min (all[a].size(), all[b].size()); ++i)
                largestDifference = std::max (largestDifference, (double) std::abs (all[a][i] - all[b][i]));
            EXPECT_GT (largestDifference, 0.01) << "Zelvo " << a + 1 << " and Zelvo " << b + 1;
        }
}

//==============================================================================
struct ImageCase
{
    const char* name;
    int width;
    int height;
    bool turns; // drawn rotated: everything outside the knob's circle must be clear
};

// Width and height are the exact pixel sizes expected for each image. Paired images (on and off,
// plain and hover) share one size, so either can be drawn in the same bounds.
const ImageCase images[] = {
    { "background_png", 980, 980, false },        { "bglight_png", 980, 980, false },
    { "buttonbig_png", 406, 409, false },         { "buttonbigir_png", 406, 409, false },
    { "rotary_png", 57, 58, false },              { "buttonbigdial_png", 499, 500, true },
    { "rotarydial_png", 55, 55, true },           { "resize_png", 56, 55, false },
    { "resizehover_png", 56, 55, false },         { "settingsgear_png", 53, 52, false },
    { "settingsgearhover_png", 53, 52, false },   { "tuner_png", 49, 42, false },
    { "tunerhover_png", 49, 42, false },          { "buttongainon_png", 108, 69, false },
    { "buttongainoff_png", 108, 69, false },      { "buttongateon_png", 104, 63, false },
    { "buttongateoff_png", 104, 63, false },      { "button_eq_on_png", 105, 66, false },
    { "button_eq_off_png", 105, 66, false },      { "button_ir_on_png", 106, 64, false },
    { "button_ir_off_png", 106, 64, false },      { "button_fx_on_png", 108, 67, false },
    { "button_fx_off_png", 108, 67, false },      { "button_P1_on_png", 108, 69, false },
    { "button_P1_off_png", 108, 69, false },      { "button_P2_on_png", 104, 63, false },
    { "button_P2_off_png", 104, 63, false },      { "button_P3_on_png", 105, 66, false },
    { "button_P3_off_png", 105, 66, false },      { "button_P4_on_png", 106, 64, false },
    { "button_P4_off_png", 106, 64, false },      { "button_P5_on_png", 108, 67, false },
    { "button_P5_off_png", 108, 67, false },
};

class WindowImage : public ::testing::TestWithParam<ImageCase>
{
};

// JUCE picks the decoder from the bytes themselves. The size must match exactly, not just in
// proportion.
TEST_P (WindowImage, DecodesAtItsLayoutSize)
{
    const auto& c = GetParam();
    const auto r = find (c.name);
    ASSERT_NE (r.data, nullptr) << c.name;
    ASSERT_GT (r.size, 0);

    const auto image = juce::ImageFileFormat::loadFrom (r.data, static_cast<size_t> (r.size));
    ASSERT_TRUE (image.isValid()) << c.name << " does not decode";
    EXPECT_EQ (image.getWidth(), c.width) << c.name;
    EXPECT_EQ (image.getHeight(), c.height) << c.name;

    // The corners are the pixels farthest from the centre, so they are the first to fall outside
    // the knob's circle.
    if (c.turns)
    {
        // A knob picture is turned about its centre: an opaque corner would sweep round.
        for (auto [x, y] : { std::pair { 0, 0 }, { c.width - 1, 0 }, { 0, c.height - 1 }, { c.width - 1, c.height - 1 } })
            EXPECT_EQ ((int) image.getPixelAt (x, y).getAlpha(), 0) << c.name << " at " << x << ", " << y;
    }
}

// The resource name serves as the test name, which works because embedded names hold only letters,
// digits and '_'.
INSTANTIATE_TEST_SUITE_P (Content, WindowImage, ::testing::ValuesIn (images),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Samples every seventh pixel in each direction (a 140 by 140 grid on the 980 by 980 image)
// instead of all 960,400 pixels, and stops at the first one that is not fully opaque.
TEST (WindowImages, BackgroundCoversTheWholeWindow)
{
    const auto r = find ("background_png");
    ASSERT_NE (r.data, nullptr);
    const auto image = juce::ImageFileFormat::loadFrom (r.data, static_cast<size_t> (r.size));
    ASSERT_TRUE (image.isValid());
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            ASSERT_EQ ((int) image.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;
}
} // namespace
