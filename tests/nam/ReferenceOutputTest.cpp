// Compares the kit with outputs the independent NumPy reference computed
// (tests/nam/reference/make_fixtures.py), for every kernel variant this processor
// runs and for block sizes that cut the signal in different places.
#include "TestModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

namespace zelvo::test
{
namespace
{
// One row of cases.json: the model file, the expected-output file matching input.f32 sample for
// sample, which folder holds the model, the prewarm and slimmable settings applied before Reset,
// and the block size Reset is given.
struct ReferenceCase
{
    std::string name, model, expected;
    bool isPublic = false, prewarm = true;
    // Empty when the manifest's "slim" is null; then SetSlimmableSize is never called and the
    // model keeps the size it loaded with.
    std::optional<double> slim;
    int maxBlock = 64;
};

// Runs once, while INSTANTIATE_TEST_SUITE_P builds the parameter list; every key is read with
// at(), so a row missing one throws then rather than inside a test.
std::vector<ReferenceCase> loadCases()
{
    std::ifstream file (fixturesDir() / "cases.json");
    const auto manifest = nlohmann::json::parse (file);
    std::vector<ReferenceCase> cases;
    for (const auto& entry : manifest)
    {
        ReferenceCase c;
        c.name = entry.at ("name");
        c.model = entry.at ("model");
        c.expected = entry.at ("expected");
        c.isPublic = entry.at ("public");
        c.prewarm = entry.at ("prewarm");
        if (! entry.at ("slim").is_null())
            c.slim = entry.at ("slim").get<double>();
        c.maxBlock = entry.at ("max_block");
        cases.push_back (c);
    }
    return cases;
}

struct BlockPattern
{
    const char* name;
    std::vector<int> sizes;
};

// Sizes cycle in render, so { 1 } feeds every sample alone. With maxBlock 64 the last pattern
// gives 197 and then 428, both beyond what Reset was told, and the odd sizes put block edges away
// from multiples of 64.
std::vector<BlockPattern> blockPatterns (int maxBlock)
{
    return { { "blocks of maxBlock", { maxBlock } },
             { "one-sample blocks", { 1 } },
             { "odd blocks", { 7, 13, 1, 29, 3, 64, 5 } },
             { "blocks larger than maxBlock", { 3 * maxBlock + 5, 2 * maxBlock + 300 } } };
}

// Lets gtest print the case name instead of a byte dump of the struct.
void PrintTo (const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class ReferenceOutputTest : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P (ReferenceOutputTest, MatchesIndependentReference)
{
    const auto& c = GetParam();
    const auto input = readFloats (fixturesDir() / "input.f32");
    const auto expected = readFloats (fixturesDir() / c.expected);
    ASSERT_EQ (input.size(), expected.size());

    // Starts at 1, so the tolerance never drops below 1e-5 for quiet references; a peak of 3.2
    // gives 3.2e-5.
    float peak = 1.0f;
    for (float v : expected)
        peak = std::max (peak, std::abs (v));
    const float tolerance = 1e-5f * peak;

    // Each kernel table is forced while the model is built, so every variant is held to the same
    // reference.
    for (int k = 0; k < nam::simd::availableKernelCount(); ++k)
    {
        const auto& kernels = nam::simd::availableKernels (k);
        ScopedKernels scoped (kernels);
        for (const auto& pattern : blockPatterns (c.maxBlock))
        {
            SCOPED_TRACE (std::string (kernels.name) + ", " + pattern.name);
            // A fresh model for every pattern, so no history from an earlier pattern reaches this
            // one.
            auto model = loadModel ((c.isPublic ? publicModelsDir() : fixturesDir()) / c.model);
            model->SetPrewarmEnabled (c.prewarm);
            if (c.slim)
                model->SetSlimmableSize (*c.slim);
            model->Reset (48000.0, c.maxBlock);
            const auto output = render (*model, input, pattern.sizes);
            float worst = 0.0f;
            std::size_t worstIndex = 0;
            for (std::size_t i = 0; i < output.size(); ++i)
                if (! (std::abs (output[i] - expected[i]) <= worst))
                {
                    worst = std::abs (output[i] - expected[i]);
                    worstIndex = i;
                }
            EXPECT_LE (worst, tolerance) << "largest error at sample " << worstIndex << ": got " << output[worstIndex] << ", expected "
                                         << expected[worstIndex];
        }
    }
}

std::string caseName (const ::testing::TestParamInfo<ReferenceCase>& info)
{
    std::string name = info.param.name;
    // Test names take only letters, digits and underscores; "lstm-h16.a" becomes "lstm_h16_a".
    std::replace_if (name.begin(), name.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P (Fixtures, ReferenceOutputTest, ::testing::ValuesIn (loadCases()), caseName);
} // namespace
} // namespace zelvo::test
