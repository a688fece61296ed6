// Behaviour small enough to check by hand: tap order, LSTM state, prewarm, the
// container's choice of submodel.
#include "TestModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zelvo::test
{
namespace
{
using nlohmann::json;

std::unique_ptr<nam::DSP> loadFixture (const std::string& name) { return loadModel (fixturesDir() / name); }

TEST (HandComputed, LinearFirstWeightMultipliesTheCurrentSample)
{
    auto model = modelFromText (R"({"version": "0.7.0", "architecture": "Linear", "sample_rate": 48000,
        "config": {"receptive_field": 3, "bias": true}, "weights": [0.5, -0.25, 0.125, 0.01]})");
    model->Reset (48000.0, 4);
    const auto y = render (*model, { 1.0f, 2.0f, 3.0f, 4.0f }, { 4 });
    // Weights 0.5, -0.25 and 0.125 apply to the current sample and the two before it, and 0.01 is
    // the bias: the third output is 0.5·3 - 0.25·2 + 0.125·1 + 0.01 = 1.135, and the first sees
    // zeros before it, giving 0.51.
    const float expected[] = { 0.51f, 0.76f, 1.135f, 1.51f };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (y[(std::size_t) i], expected[i], 1e-6f) << i;
}

TEST (HandComputed, IdentityLinearFilePassesTheInputUnchanged)
{
    auto model = loadModel (publicModelsDir() / "trainer_linear_10_identity.nam");
    model->Reset (48000.0, 32);
    const auto input = readFloats (fixturesDir() / "input.f32");
    // Exact equality, not a tolerance: the identity file must return every sample bit for bit.
    EXPECT_EQ (render (*model, input, { 32 }), input);
}

TEST (HandComputed, LstmStepFollowsTheGateEquationsFromTheStoredState)
{
    // Read against the equations below, the sixteen weights are the input and hidden weights for
    // the i, f, g and o gates in that order, then their biases 0.0, 1.0, 0.1 and -0.1, the stored
    // state h = 0.05 and c = 0.2, and finally head weight 1.5 and head bias 0.
    auto model = modelFromText (R"({"version": "0.5.4", "architecture": "LSTM", "sample_rate": 48000,
        "config": {"input_size": 1, "hidden_size": 1, "num_layers": 1},
        "weights": [0.5, 0.1, -0.3, 0.2, 0.8, -0.4, 0.6, 0.3, 0.0, 1.0, 0.1, -0.1, 0.05, 0.2, 1.5, 0.0]})");
    // With prewarm off, the first step starts from the stored h and c rather than from a state
    // that prewarm has already moved.
    model->SetPrewarmEnabled (false);
    model->Reset (48000.0, 1);
    auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
    // h and c carry across iterations, as the model's state does across renders with no Reset
    // between; for x = 1 the step gives c ≈ 0.575, h ≈ 0.325 and an output ≈ 0.487.
    double h = 0.05, c = 0.2;
    for (double x : { 1.0, -0.5, 0.25 })
    {
        const double i = sigmoid (0.5 * x + 0.1 * h), f = sigmoid (-0.3 * x + 0.2 * h + 1.0);
        const double g = std::tanh (0.8 * x - 0.4 * h + 0.1), o = sigmoid (0.6 * x + 0.3 * h - 0.1);
        c = f * c + i * g;
        h = o * std::tanh (c);
        const auto y = render (*model, { (float) x }, { 1 });
        EXPECT_NEAR (y[0], 1.5 * h, 1e-6) << "x = " << x;
    }
}

TEST (HandComputed, ResetKeepsTheLstmStateButClearsConvolutionHistory)
{
    const std::vector<float> loud (500, 0.9f), silence (50, 0.0f);
    for (const char* name : { "lstm_h3.nam", "wavenet_classic.nam" })
    {
        SCOPED_TRACE (name);
        auto fresh = loadFixture (name);
        auto used = loadFixture (name);
        fresh->SetPrewarmEnabled (false);
        used->SetPrewarmEnabled (false);
        fresh->Reset (48000.0, 64);
        used->Reset (48000.0, 64);
        render (*used, loud, { 64 });
        used->Reset (48000.0, 64);
        // Only a name that starts with lstm counts. The LSTM must differ from a fresh copy after
        // Reset, since its state survives, and the WaveNet must match exactly.
        const bool lstm = std::string (name).find ("lstm") == 0;
        EXPECT_EQ (render (*used, silence, { 64 }) == render (*fresh, silence, { 64 }), ! lstm);
    }
}

// A NaN input sample either leaves the recurrent state finite (kernels whose
// activations clamp) or poisons it; a poisoned state would never recover, so Reset
// brings it back to the file's.
TEST (HandComputed, ResetReturnsAnLstmStateThatWentNaNToTheFilesState)
{
    const std::vector<float> bad { std::nanf ("") }, input (200, 0.3f);
    const auto allFinite = [] (const std::vector<float>& samples)
    { return std::all_of (samples.begin(), samples.end(), [] (float x) { return std::isfinite (x); }); };

    // The case runs once for each kernel set the build reports, since whether activations clamp
    // can differ between them.
    for (int k = 0; k < nam::simd::availableKernelCount(); ++k)
    {
        const auto& kernels = nam::simd::availableKernels (k);
        ScopedKernels scoped (kernels);
        SCOPED_TRACE (kernels.name);
        auto fresh = loadFixture ("lstm_h3.nam");
        auto used = loadFixture ("lstm_h3.nam");
        for (auto* model : { fresh.get(), used.get() })
        {
            model->SetPrewarmEnabled (false);
            model->Reset (48000.0, 64);
        }
        render (*used, bad, { 1 });
        // Poisoned means the NaN still shows in the output after 200 further samples.
        const bool poisoned = ! allFinite (render (*used, input, { 64 }));
        used->Reset (48000.0, 64);
        const auto afterReset = render (*used, input, { 64 });
        EXPECT_TRUE (allFinite (afterReset));
        // A NaN that did not poison still leaves a state changed by the input, which Reset keeps,
        // so in that case only finiteness is checked.
        if (poisoned)
            EXPECT_EQ (afterReset, render (*fresh, input, { 64 }));
    }
}

TEST (HandComputed, PrewarmChangesOnlyTheFirstPMinusOneSamples)
{
    // Receptive field of this model: P = 1 + 1 + 2 = 4.
    auto warm = loadFixture ("wavenet_classic.nam");
    auto cold = loadFixture ("wavenet_classic.nam");
    EXPECT_EQ (warm->PrewarmSamples(), 4);
    cold->SetPrewarmEnabled (false);
    warm->Reset (48000.0, 64);
    cold->Reset (48000.0, 64);
    const auto input = readFloats (fixturesDir() / "input.f32");
    const auto a = render (*warm, input, { 64 });
    const auto b = render (*cold, input, { 64 });
    // Sample 0 must differ, or prewarm would have had no effect to check.
    EXPECT_GT (std::abs (a[0] - b[0]), 1e-3f) << "the biases' settled response is missing without prewarm";
    // Output at t depends on inputs t-3 to t, so from t = 3 on both models see only real input and
    // must agree within 1e-6.
    for (std::size_t t = 3; t < a.size(); ++t)
        ASSERT_NEAR (a[t], b[t], 1e-6f) << t;
}

TEST (HandComputed, ContainerRunsItsLastSubmodelUnlessTheSizeIsBelowABreakpoint)
{
    auto model = modelFromText (R"({"version": "0.7.0", "architecture": "SlimmableContainer", "sample_rate": 48000, "weights": [],
     "config": {"submodels": [
       {"max_value": 0.5, "model": {"version": "0.7.0", "architecture": "Linear", "sample_rate": 48000,
                                    "config": {"receptive_field": 1, "bias": false}, "weights": [0.5]}},
       {"max_value": 1.0, "model": {"version": "0.7.0", "architecture": "Linear", "sample_rate": 48000,
                                    "config": {"receptive_field": 2, "bias": false}, "weights": [1.0, 0.5]}}]}})");
    model->Reset (48000.0, 8);
    // The default is the second submodel: with ones in, the outputs are 1.0·1 and then 1.0·1 +
    // 0.5·1 = 1.5.
    EXPECT_EQ (render (*model, { 1.0f, 1.0f }, { 2 }), (std::vector<float> { 1.0f, 1.5f })) << "default: the last submodel";
    // 0.49 is below the 0.5 breakpoint and picks the first submodel (0.5·1), while 0.5 itself
    // already picks the second. 0.0 picks the first, and 2.0, past every max_value, picks the
    // last.
    const std::pair<double, float> choices[] = { { 0.49, 0.5f }, { 0.5, 1.0f }, { 0.0, 0.5f }, { 2.0, 1.0f } };
    for (const auto& [size, firstOutput] : choices)
    {
        model->SetSlimmableSize (size);   // a newly chosen submodel starts from a reset
        EXPECT_EQ (render (*model, { 1.0f }, { 1 })[0], firstOutput) << size;
    }
}
} // namespace
} // namespace zelvo::test
