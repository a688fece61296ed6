/*
 * Checks ResamplingContainer as a wrapper that converts each host block to the rendering rate,
 * runs a callback there and converts back. With a copying callback, the output must be the input
 * delayed by exactly getLatency() samples for any host rate and any block pattern. The callback's
 * frame counts must add up to the rate ratio and stay within maxCallbackFrames. Equal rates must
 * pass straight through, oversized blocks must throw, and ProcessBlock and clearHistory must pass
 * AllocationGuard. Helpers build seeded band-limited signals and random block patterns, and
 * roundTrip feeds a signal through block by block.
 */
#include "AllocationGuard.h"
#include "dsp/ResamplingContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// A band-limited test signal: random sines below 0.4 of the lower rate (at most 19 kHz).
std::vector<double> bandLimitedNoise (size_t length, double rate, double topHz, unsigned seed)
{
    // A fixed seed makes each signal reproducible, so a failure reruns identically.
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> frequency (20.0, topHz), phase (0.0, 2.0 * pi);
    std::vector<double> signal (length, 0.0);
    // Forty sines of amplitude 0.02 each keep every sample within ±0.8.
    for (int s = 0; s < 40; ++s)
    {
        const double f = frequency (random), p = phase (random);
        for (size_t i = 0; i < length; ++i)
            signal[i] += 0.02 * std::sin (2.0 * pi * f * static_cast<double> (i) / rate + p);
    }
    return signal;
}

std::vector<size_t> randomBlockSizes (size_t total, size_t maxBlock, unsigned seed)
{
    std::mt19937 random (seed);
    // Typical sizes mix the extremes 1 and maxBlock with odd sizes such as 441 and 1000 that line
    // up with no resampling period.
    const std::vector<size_t> typical { 1, 2, 3, 17, 64, 127, 128, 441, 512, 1000, 4096, maxBlock };
    std::uniform_int_distribution<size_t> pick (0, typical.size() - 1), any (1, maxBlock);
    std::vector<size_t> sizes;
    for (size_t done = 0; done < total;)
    {
        // About one block in four is drawn uniformly from 1 to maxBlock instead.
        size_t size = (random() % 4 == 0) ? any (random) : typical[pick (random)];
        // The last block is clamped so the sizes add up exactly to total. For example, with done =
        // 44000 of 44100, a pick of 512 becomes 100.
        size = std::min (size, total - done);
        sizes.push_back (size);
        done += size;
    }
    return sizes;
}

// Runs the signal through the container in blocks of the given sizes, callback copying.
std::vector<double> roundTrip (dsp::ResamplingContainer& container, const std::vector<double>& input, const std::vector<size_t>& blocks)
{
    std::vector<double> output (input.size());
    // The staging buffer has the container's maximum block size, so each block size must not
    // exceed getMaxBlockFrames().
    std::vector<double> in (container.getMaxBlockFrames());
    size_t position = 0;
    for (size_t size : blocks)
    {
        std::copy_n (input.begin() + static_cast<std::ptrdiff_t> (position), size, in.begin());
        double* inputs[] = { in.data() };
        // Output is written straight into the result at the block's position, so blocks line up
        // with their input.
        double* outputs[] = { output.data() + position };
        container.ProcessBlock (inputs, outputs, size, [] (double** i, double** o, int frames) { std::copy (i[0], i[0] + frames, o[0]); });
        position += size;
    }
    return output;
}

struct RoundTripCase
{
    double hostRate;
    double topHz;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P (RoundTrip, ReturnsTheInputDelayedByTheReportedLatency)
{
    const auto [hostRate, topHz] = GetParam();
    dsp::ResamplingContainer container (48000.0);
    container.Reset (hostRate);
    const size_t latency = container.getLatency();
    // With unequal rates the delay must be positive; the comparison below shifts by it.
    ASSERT_GT (latency, 0u);

    // One second of signal at the host rate.
    const auto input = bandLimitedNoise (static_cast<size_t> (hostRate), hostRate, topHz, 7);
    // Blocks go up to 8192, the largest size the default Reset accepts.
    const auto output = roundTrip (container, input, randomBlockSizes (input.size(), 8192, 11));

    // Skip the filters' start-up; then every sample must match its delayed input.
    double worst = 0.0;
    // Output sample i is compared with input sample i - latency. Start-up is skipped for 2000
    // samples past the latency, and 2e-5 is tiny against the signal's 0.8 peak.
    for (size_t i = latency + 2000; i < input.size(); ++i)
        worst = std::max (worst, std::abs (output[i] - input[i - latency]));
    EXPECT_LT (worst, 2.0e-5) << "latency " << latency;
}

// The top frequency is cut for low rates to stay under 0.4 of the host rate: 12800 Hz for 32 kHz
// and 8820 Hz for 22.05 kHz. 44056 Hz has no simple ratio to 48 kHz.
INSTANTIATE_TEST_SUITE_P (HostRates, RoundTrip,
                          testing::Values (RoundTripCase { 44100.0, 19000.0 }, RoundTripCase { 96000.0, 19000.0 },
                                           RoundTripCase { 88200.0, 19000.0 }, RoundTripCase { 192000.0, 19000.0 },
                                           RoundTripCase { 32000.0, 12000.0 }, RoundTripCase { 22050.0, 8000.0 },
                                           RoundTripCase { 44056.0, 19000.0 }));

TEST (ResamplingContainer, LatencyDoesNotDependOnBlockSizes)
{
    // A single impulse must come out at the same place whatever the block pattern.
    for (unsigned seed : { 1u, 2u, 3u })
    {
        dsp::ResamplingContainer container (48000.0);
        container.Reset (44100.0);
        std::vector<double> input (20000, 0.0);
        input[5000] = 1.0;
        const auto output = roundTrip (container, input, randomBlockSizes (input.size(), 8192, seed));
        // The peak is taken by magnitude so ringing on either side of the delayed impulse cannot
        // win.
        const auto peak = std::max_element (output.begin(), output.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); });
        // The impulse at 5000 must peak at 5000 + latency under each seed's block pattern.
        EXPECT_EQ (static_cast<size_t> (peak - output.begin()), 5000 + container.getLatency());
    }
}

TEST (ResamplingContainer, CallbackRunsAtTheRenderingRateInBoundedChunks)
{
    dsp::ResamplingContainer container (48000.0);
    // The ratio 48000 / 22050 is about 2.177, so the callback sees more frames than the host
    // supplies.
    container.Reset (22050.0);
    std::vector<double> in (8192, 0.0), out (8192);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    size_t rendered = 0, largest = 0;
    const int blocks = 20;
    for (int b = 0; b < blocks; ++b)
        container.ProcessBlock (inputs, outputs, 8192, [&] (double**, double**, int frames) {
            rendered += static_cast<size_t> (frames);
            largest = std::max (largest, static_cast<size_t> (frames));
        });
    EXPECT_LE (largest, dsp::ResamplingContainer::maxCallbackFrames);
    // 20 × 8192 host frames × 48000 / 22050 ≈ 356658.5 rendered frames. The 2-frame tolerance
    // allows for frames still held in the container.
    const double expected = blocks * 8192.0 * 48000.0 / 22050.0;
    EXPECT_NEAR (static_cast<double> (rendered), expected, 2.0);
}

TEST (ResamplingContainer, EqualRatesPassStraightThroughTheCallback)
{
    dsp::ResamplingContainer container (48000.0);
    container.Reset (48000.0);
    // Equal rates report no latency, and the callback's output reaches the host unchanged.
    EXPECT_EQ (container.getLatency(), 0u);
    std::vector<double> in { 1.0, 2.0, 3.0 }, out (3);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    container.ProcessBlock (inputs, outputs, 3, [] (double** i, double** o, int frames) {
        for (int k = 0; k < frames; ++k)
            o[0][k] = 2.0 * i[0][k];
    });
    EXPECT_EQ (out, (std::vector<double> { 2.0, 4.0, 6.0 }));
}

TEST (ResamplingContainer, BlockLargerThanPreparedThrows)
{
    dsp::ResamplingContainer container (48000.0);
    std::vector<double> in (16384, 0.0), out (16384);
    double* inputs[] = { in.data() };
    double* outputs[] = { out.data() };
    auto copy = [] (double** i, double** o, int frames) { std::copy (i[0], i[0] + frames, o[0]); };

    for (double rate : { 44100.0, 48000.0 })
    {
        container.Reset (rate);
        EXPECT_NO_THROW (container.ProcessBlock (inputs, outputs, 8192, copy));
        // The default limit is 8192 frames with or without resampling; one frame more throws
        // std::length_error.
        EXPECT_THROW (container.ProcessBlock (inputs, outputs, 8193, copy), std::length_error);
    }
    // The second argument to Reset raises the block limit.
    container.Reset (44100.0, 16384);
    EXPECT_NO_THROW (container.ProcessBlock (inputs, outputs, 16384, copy));
}

TEST (ResamplingContainer, ResetWithUnchangedRateKeepsTheStream)
{
    const auto input = bandLimitedNoise (20000, 44100.0, 19000.0, 3);
    // Forty blocks of 500 frames.
    const std::vector<size_t> blocks (input.size() / 500, 500);

    dsp::ResamplingContainer reference (48000.0), interrupted (48000.0);
    reference.Reset (44100.0);
    interrupted.Reset (44100.0);
    const auto expected = roundTrip (reference, input, blocks);

    const std::vector<double> firstHalf (input.begin(), input.begin() + 10000), secondHalf (input.begin() + 10000, input.end());
    // The interrupted container gets the first half, a Reset at the same rate, then the second
    // half. The joined output must match the uninterrupted one exactly, so that Reset keeps the
    // filter state.
    auto output = roundTrip (interrupted, firstHalf, std::vector<size_t> (20, 500));
    interrupted.Reset (44100.0);
    const auto rest = roundTrip (interrupted, secondHalf, std::vector<size_t> (20, 500));
    output.insert (output.end(), rest.begin(), rest.end());
    EXPECT_EQ (output, expected);
}

TEST (ResamplingContainer, ProcessBlockNeitherAllocatesNorLocks)
{
    for (double rate : { 44100.0, 96000.0, 22050.0 })
    {
        dsp::ResamplingContainer container (48000.0);
        container.Reset (rate);
        std::vector<double> in (8192, 0.25), out (8192);
        double* inputs[] = { in.data() };
        double* outputs[] = { out.data() };
        double sum = 0.0;
        auto callback = [&sum] (double** i, double** o, int frames) {
            for (int k = 0; k < frames; ++k)
                sum += (o[0][k] = i[0][k]);
        };
        // The guard covers only the ProcessBlock calls; construction and Reset above may allocate.
        zelvo::test::AllocationGuard guard;
        // Sizes include 1 and the full 8192 twice, so the largest paths run after smaller ones.
        for (size_t size : { 1, 17, 8192, 300, 8192, 64 })
            container.ProcessBlock (inputs, outputs, size, callback);
        EXPECT_TRUE (guard.isClean()) << rate << ": " << guard.describe();
    }
}

TEST (ResamplingContainer, ClearHistoryForgetsANaNAndStartsAsAFreshStream)
{
    dsp::ResamplingContainer used (48000.0), fresh (48000.0);
    used.Reset (44100.0);
    fresh.Reset (44100.0);
    const auto input = bandLimitedNoise (4000, 44100.0, 19000.0, 3);
    auto poisoned = input;
    // A single NaN spreads into the filters' history and stays there.
    poisoned[100] = std::nan ("");
    // The output is discarded; only the poisoned state matters.
    roundTrip (used, poisoned, { 1000 });
    EXPECT_FALSE (used.isHistoryFinite());

    {
        zelvo::test::AllocationGuard guard;
        // clearHistory runs under its own guard, so clearing must not allocate either.
        used.clearHistory();
        EXPECT_TRUE (guard.isClean()) << guard.describe();
    }
    EXPECT_TRUE (used.isHistoryFinite());
    // After clearing, output must match a freshly Reset container exactly, sample for sample.
    EXPECT_EQ (roundTrip (used, input, std::vector<size_t> (8, 500)), roundTrip (fresh, input, std::vector<size_t> (8, 500)));
}

} // namespace
