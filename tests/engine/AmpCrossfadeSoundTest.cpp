// The sound of the 0.2 s amp-model crossfade: with gain-only models the previous and the
// current model's outputs are known, so every blended sample can be worked out from the
// blend law (a low-passed mix of the two that ends as the plain current model).
#include "EngineFaultAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Access = EqAudioProcessorFaultAccess;

/** The blend of one fade, sample by sample, in the engine's 32-bit arithmetic. */
struct ExpectedCrossfade
{
    explicit ExpectedCrossfade (double rate)
        : length ((int) (rate * 0.2))
    {
        const auto k = (float) std::tan (3.14159265358979323846 * 3000.0 / rate);
        b = k / (k + 1.0f);
        a1 = (k - 1.0f) / (k + 1.0f);
    }

    double next (double previous, double current)
    {
        if (position >= length)
            return current;
        const float a = (float) position / (float) length;
        const float x = (float) ((double) (1.0f - a) * previous + (double) a * current);
        const float y = b * x1 + b * x - a1 * y1;
        x1 = x;
        y1 = y;
        ++position;
        return (double) ((1.0f - a) * y + a * x);
    }

    int length;
    int position = 0;
    float b = 0.0f, a1 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

void setParameter (EqAudioProcessor& engine, const char* id, float value)
{
    auto* parameter = engine.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

TEST (AmpCrossfadeSound, FollowsTheLowPassedBlendFromThePreviousToTheCurrentModel)
{
    // Gain model k multiplies by (k + 1) / 100: the 1.0 model (0.01) fades to the 8.0 model (0.15).
    constexpr float previousGain = 0.01f, currentGain = 0.15f;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    EqAudioProcessor engine;
    Access::useGainModels (engine);
    setParameter (engine, "amp gain", 8.0f); // a half step: the change asks for a crossfade
    engine.prepareToPlay (rate, blockSize);

    ExpectedCrossfade expected (rate);
    ASSERT_EQ (expected.length, 9600);

    // A 1 kHz and a 6 kHz tone: a 3 kHz low-pass keeps the one and damps the other.
    std::vector<double> input ((size_t) blockSize), output ((size_t) blockSize);
    int sample = 0;
    double largestError = 0.0;
    for (int block = 0; block < 24; ++block) // past the fade's 9600 samples
    {
        for (int k = 0; k < blockSize; ++k, ++sample)
        {
            const double t = sample / rate;
            input[(size_t) k] = 0.5 * std::sin (2.0 * 3.14159265358979323846 * 1000.0 * t)
                                + 0.3 * std::sin (2.0 * 3.14159265358979323846 * 6000.0 * t);
        }
        const auto heard = input;
        Access::runAmpStage (engine, input.data(), output.data(), blockSize);

        for (int k = 0; k < blockSize; ++k)
        {
            const auto x = heard[(size_t) k];
            const auto want = expected.next ((double) (previousGain * (float) x), (double) (currentGain * (float) x));
            const auto error = std::abs (output[(size_t) k] - want);
            if (error > largestError)
                largestError = error;
            ASSERT_NEAR (output[(size_t) k], want, 1e-5) << "sample " << sample - blockSize + k;
        }
    }
    EXPECT_LT (largestError, 1e-5);
}
