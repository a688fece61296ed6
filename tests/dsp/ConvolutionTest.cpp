/*
 * Checks the partitioned convolution behind ImpulseResponse against a direct sum in doubles: for
 * many response lengths, prepared block sizes and irregular host block sequences, the output must
 * stay within 1e-6 of the exact result. Other tests cover the tick size chosen for each prepared
 * size, the level plan of partitions, building and playing on two threads, allocation in Process,
 * edge responses (empty, non-finite, overlong, no rate) and resampling that keeps gain and peak
 * time. Helpers make seeded noise, so every run sees the same numbers.
 */
#include "AllocationGuard.h"
#include "dsp/ImpulseResponse.h"
#include "dsp/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// A cabinet-like response: decaying noise, scaled to unit energy.
std::vector<float> makeResponse (size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> noise;
    std::vector<double> h (length);
    double energy = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        // The envelope falls to e^-6, about 0.0025, by the last tap; max with 1 keeps the divisor
        // nonzero.
        h[i] = noise (random) * std::exp (-6.0 * static_cast<double> (i) / static_cast<double> (std::max<size_t> (length, 1)));
        energy += h[i] * h[i];
    }
    std::vector<float> response (length);
    // Dividing by the square root of the energy makes the squares of the taps sum to 1; the floor
    // keeps the divisor positive.
    for (size_t i = 0; i < length; ++i)
        response[i] = static_cast<float> (h[i] / std::sqrt (std::max (energy, 1e-30)));
    return response;
}

std::vector<double> makeInput (size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> sample (-1.0, 1.0);
    std::vector<double> x (length);
    for (auto& v : x)
        v = sample (random);
    return x;
}

std::vector<double> directConvolution (const std::vector<double>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        // Samples before 0 count as silence, as in a freshly reset convolver: n = 2 uses only
        // h[0], h[1] and h[2].
        const size_t taps = std::min (h.size(), n + 1);
        for (size_t k = 0; k < taps; ++k)
            sum += static_cast<double> (h[k]) * x[n - k];
        y[n] = sum;
    }
    return y;
}

std::vector<size_t> randomBlocks (size_t total, unsigned seed)
{
    std::mt19937 random (seed);
    // 63, 64 and 65 sit on either side of 64; 8192 is the largest size the 8192-sample buffer in
    // runImpulseResponse can hold.
    const std::vector<size_t> sizes { 1, 2, 7, 17, 31, 63, 64, 65, 128, 500, 1024, 4096, 8192 };
    std::uniform_int_distribution<size_t> pick (0, sizes.size() - 1);
    std::vector<size_t> blocks;
    for (size_t done = 0; done < total;)
    {
        // The last block is cut to what remains: with 10 samples left and 500 picked, the block is
        // 10.
        const size_t size = std::min (sizes[pick (random)], total - done);
        blocks.push_back (size);
        done += size;
    }
    return blocks;
}

std::vector<double> runImpulseResponse (dsp::ImpulseResponse& ir, const std::vector<double>& x, const std::vector<size_t>& blocks)
{
    std::vector<double> y (x.size());
    // No block generator here yields more than 8192, so the copy into the buffer never runs past
    // it.
    std::vector<double> buffer (8192);
    size_t position = 0;
    for (size_t size : blocks)
    {
        std::copy_n (x.begin() + static_cast<std::ptrdiff_t> (position), size, buffer.begin());
        double* channels[] = { buffer.data() };
        // The result is read from the returned channel pointers, channel 0, for size samples.
        double** out = ir.Process (channels, 1, size);
        std::copy_n (out[0], size, y.begin() + static_cast<std::ptrdiff_t> (position));
        position += size;
    }
    return y;
}

double maxDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

class ConvolutionLength : public testing::TestWithParam<size_t>
{
};

TEST_P (ConvolutionLength, EqualsDirectConvolutionForAnyBlockSequence)
{
    const size_t length = GetParam();
    const auto h = makeResponse (length, 5);
    dsp::ImpulseResponse ir ({ h, 48000.0 }, 48000.0);
    ASSERT_EQ (ir.getResponse(), h);

    // Input is at least three times the response and at least 30000 samples, e.g. 72003 for 24001
    // taps, so the tail runs well past the response.
    const auto x = makeInput (std::max<size_t> (3 * length, 30000), 9);
    const auto expected = directConvolution (x, h);
    for (unsigned seed : { 1u, 2u, 3u })
    {
        // Each pattern starts from silent history, as the direct convolution assumes.
        ir.reset();
        EXPECT_LT (maxDifference (runImpulseResponse (ir, x, randomBlocks (x.size(), seed)), expected), 1.0e-6)
            << "length " << length << ", block pattern " << seed;
    }
}

// From a single tap to just over half a second at 48 kHz, with 63, 64 and 65 on either side of 64.
INSTANTIATE_TEST_SUITE_P (ResponseLengths, ConvolutionLength, testing::Values (1, 50, 63, 64, 65, 300, 1000, 1100, 5000, 24001));

/** Blocks of the prepared size, then sizes that change from call to call: smaller ones,
    ones that straddle the tick, and blocks larger than the tick. */
std::vector<size_t> hostBlocks (size_t total, size_t preparedBlock, unsigned seed)
{
    preparedBlock = std::max<size_t> (preparedBlock, 64); // 0: the host did not say
    std::mt19937 random (seed);
    // Prepared 512 gives 1, 3, 257, 511, 512, 512, 2055 and 8192; listing the prepared size twice
    // makes it twice as likely.
    const std::vector<size_t> sizes { 1, 3, preparedBlock / 2 + 1, preparedBlock - 1, preparedBlock, preparedBlock,
                                      std::min<size_t> (4 * preparedBlock + 7, 8192), 8192 };
    std::uniform_int_distribution<size_t> pick (0, sizes.size() - 1);
    std::vector<size_t> blocks;
    for (size_t done = 0; done < total;)
    {
        // The first third runs at the prepared size, as a steady host would, and only then do the
        // sizes change.
        const size_t size = std::min (done < total / 3 ? preparedBlock : sizes[pick (random)], total - done);
        blocks.push_back (size);
        done += size;
    }
    return blocks;
}

struct PlanCase
{
    size_t preparedBlock;
    size_t tickSize;
};

class ConvolutionForBlockSize : public testing::TestWithParam<PlanCase>
{
};

// The error table: every prepared block size against the exact convolution, through the
// prepared size and through block sizes that change between calls.
TEST_P (ConvolutionForBlockSize, StaysWithinOneMillionthOfTheExactConvolution)
{
    const auto [preparedBlock, tickSize] = GetParam();
    const auto x = makeInput (40000, 12);
    // The longest response brings later levels behind every head size.
    for (size_t length : { size_t (300), size_t (2049), size_t (24001), size_t (50000) })
    {
        const auto h = makeResponse (length, 11);
        dsp::ImpulseResponse ir ({ h, 48000.0 }, 48000.0, preparedBlock);
        // The exact convolution is dear: once per response for the whole table.
        static std::map<size_t, std::vector<double>> exact;
        if (exact.count (length) == 0)
            exact[length] = directConvolution (x, h);
        const auto& expected = exact[length];
        for (unsigned seed : { 1u, 2u })
        {
            ir.reset();
            const double error = maxDifference (runImpulseResponse (ir, x, hostBlocks (x.size(), preparedBlock, seed)), expected);
            EXPECT_LT (error, 1.0e-6) << "prepared for " << preparedBlock << ", " << length << " taps, pattern " << seed;
        }
    }
    // The pairs below give 64 for sizes under 128, then the largest power of two not above the
    // prepared size, up to 2048: 480 gives 256 and 8192 gives 2048.
    EXPECT_EQ (dsp::PartitionedConvolver::chooseTickSize (preparedBlock), tickSize);
}

INSTANTIATE_TEST_SUITE_P (PreparedBlockSizes, ConvolutionForBlockSize,
                          testing::Values (PlanCase { 0, 64 }, PlanCase { 32, 64 }, PlanCase { 127, 64 }, PlanCase { 128, 128 }, PlanCase { 255, 128 },
                                           PlanCase { 256, 256 }, PlanCase { 480, 256 }, PlanCase { 512, 512 },
                                           PlanCase { 1024, 1024 }, PlanCase { 2048, 2048 }, PlanCase { 8192, 2048 }));

TEST (Convolution, ProcessNeitherAllocatesNorLocksWithAnFftHead)
{
    // A prepared size of 1024 plans a head with transforms, unlike the default plan tested below.
    dsp::ImpulseResponse ir ({ makeResponse (24001, 3), 48000.0 }, 48000.0, 1024);
    const auto x = makeInput (8192, 4);
    std::vector<double> buffer (x);
    double* channels[] = { buffer.data() };
    zelvo::test::AllocationGuard guard;
    for (int round = 0; round < 20; ++round)
        for (size_t size : { 1024, 1, 31, 1023, 8192, 64, 1000 })
            ir.Process (channels, 1, size);
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}

TEST (Convolution, BuildingAndRunningResponsesOnTwoThreadsAtOnceStaysExact)
{
    // Transforms of a size share their plans: a response built (and run) on one thread
    // while another thread convolves, as a cabinet is built while the audio thread plays
    // one, must leave both exact.
    const auto h = makeResponse (24001, 21);
    const auto x = makeInput (30000, 22);
    const auto expected = directConvolution (x, h);
    double playingError = 0.0, buildingError = 0.0;

    // 60 blocks of 500 cover the 30000 input samples exactly.
    dsp::ImpulseResponse playing ({ h, 48000.0 }, 48000.0, 512);
    std::thread audioThread ([&]
                             {
                                 for (int round = 0; round < 6; ++round)
                                 {
                                     playing.reset();
                                     // playingError is written only on this thread and read after
                                     // join.
                                     playingError = std::max (playingError, maxDifference (runImpulseResponse (playing, x, std::vector<size_t> (60, 500)), expected));
                                 }
                             });
    for (int round = 0; round < 6; ++round)
    {
        // Each round builds a fresh response while the other thread is convolving.
        dsp::ImpulseResponse built ({ h, 48000.0 }, 48000.0, 512);
        buildingError = std::max (buildingError, maxDifference (runImpulseResponse (built, x, std::vector<size_t> (60, 500)), expected));
    }
    audioThread.join();
    EXPECT_LT (playingError, 1.0e-6);
    EXPECT_LT (buildingError, 1.0e-6);
}

TEST (Convolution, ShortResponseGivesTheSameSamplesWhateverTheBlockSizePlannedFor)
{
    // A response that fits the direct head runs there at every plan: no transform, whose
    // measured FFT plans could round differently from process to process.
    const auto h = makeResponse (48, 8);
    const auto x = makeInput (5000, 13);
    const auto blocks = randomBlocks (x.size(), 4);
    dsp::ImpulseResponse unplanned ({ h, 48000.0 }, 48000.0);
    const auto reference = runImpulseResponse (unplanned, x, blocks);
    EXPECT_LT (maxDifference (reference, directConvolution (x, h)), 1.0e-6);
    for (size_t preparedBlock : { size_t (32), size_t (128), size_t (256), size_t (2048) })
    {
        dsp::ImpulseResponse ir ({ h, 48000.0 }, 48000.0, preparedBlock);
        // Exact equality, not a tolerance: the samples must be bit for bit the same.
        EXPECT_EQ (runImpulseResponse (ir, x, blocks), reference) << "prepared for " << preparedBlock;
    }
}

TEST (Convolution, CarriesHistoryAcrossBlocksWithoutLatency)
{
    // An impulse in one block and the response continuing through later, shorter ones.
    const auto h = makeResponse (3000, 2);
    dsp::ImpulseResponse ir ({ h, 48000.0 }, 48000.0);
    std::vector<double> x (4000, 0.0);
    // The impulse falls on the last sample of the first block of 11.
    x[10] = 1.0;
    std::vector<size_t> blocks { 11 };
    // Adds 33s while they fit: 11 + 120 × 33 = 3971, so the last block is 29.
    while (std::accumulate (blocks.begin(), blocks.end(), size_t (0)) + 33 <= x.size())
        blocks.push_back (33);
    blocks.push_back (x.size() - std::accumulate (blocks.begin(), blocks.end(), size_t (0)));
    const auto y = runImpulseResponse (ir, x, blocks);
    // Exact zeros before the impulse: the output has no latency.
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ (y[i], 0.0);
    for (size_t k = 0; k < h.size(); ++k)
        ASSERT_NEAR (y[10 + k], h[k], 1.0e-6) << k;
}

TEST (Convolution, EmptyResponseGivesSilence)
{
    dsp::ImpulseResponse ir ({ {}, 48000.0 }, 48000.0);
    const auto y = runImpulseResponse (ir, makeInput (1000, 1), { 100, 900 });
    EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double v) { return v == 0.0; }));
}

TEST (Convolution, NonFiniteSamplesCountAsZero)
{
    // NaN and infinite taps; the expected output treats them as zero taps.
    std::vector<float> h { 1.0f, std::nanf (""), 0.5f, INFINITY };
    dsp::ImpulseResponse ir ({ h, 48000.0 }, 48000.0);
    std::vector<double> x (8, 0.0);
    x[0] = 1.0;
    const auto y = runImpulseResponse (ir, x, { 8 });
    EXPECT_EQ (y, (std::vector<double> { 1.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0 }));
}

TEST (Convolution, ProcessNeitherAllocatesNorLocks)
{
    // No prepared size is given, so the default plan runs; 8192 is the largest block.
    dsp::ImpulseResponse ir ({ makeResponse (24001, 3), 48000.0 }, 48000.0);
    const auto x = makeInput (8192, 4);
    std::vector<double> buffer (x);
    double* channels[] = { buffer.data() };
    zelvo::test::AllocationGuard guard;
    for (int round = 0; round < 20; ++round)
        for (size_t size : { 1, 31, 128, 8192, 64, 1000 })
            ir.Process (channels, 1, size);
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}

TEST (Convolution, KeepsRawDataAndLimitsLength)
{
    const auto h = makeResponse (1000, 1);
    dsp::ImpulseResponse ir ({ h, 44100.0 }, 96000.0);
    // The raw data and its own rate are kept as given, apart from the 96000 Hz used to run.
    EXPECT_EQ (ir.getData().mRawAudio, h);
    EXPECT_EQ (ir.getData().mRawAudioSampleRate, 44100.0);

    // Rebuilt from its own data for another rate, as after a change of host rate.
    dsp::ImpulseResponse copy (ir.getData(), 48000.0);
    EXPECT_EQ (copy.getRawAudio(), h);

    // 400000 samples at 8000 Hz are 50 s; the response is cut to maxLengthSeconds at that rate.
    dsp::ImpulseResponse huge ({ std::vector<float> (400000, 0.001f), 8000.0 }, 8000.0);
    EXPECT_EQ (huge.getResponse().size(), static_cast<size_t> (dsp::ImpulseResponse::maxLengthSeconds * 8000.0));
    dsp::ImpulseResponse noRate ({ h, 0.0 }, 48000.0);
    // A raw rate of 0 leaves the taps as they are, without resampling.
    EXPECT_EQ (noRate.getResponse(), h);
}

// The response as a filter: the gain of a resampled response at a frequency must match
// the gain of the raw one.
double gainAt (const std::vector<float>& h, double rate, double hz)
{
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < h.size(); ++k)
    {
        // One bin of a Fourier transform: the real and imaginary parts of the sum of
        // h[k]·e^(−i2πfk/rate), whose magnitude is the gain at hz.
        re += h[k] * std::cos (2.0 * pi * hz * static_cast<double> (k) / rate);
        im -= h[k] * std::sin (2.0 * pi * hz * static_cast<double> (k) / rate);
    }
    return std::hypot (re, im);
}

struct RateCase
{
    double from, to;
};

class ResponseResampling : public testing::TestWithParam<RateCase>
{
};

TEST_P (ResponseResampling, KeepsTheFrequencyResponseAndTiming)
{
    const auto [from, to] = GetParam();
    // A decaying resonance after 5 ms of silence, as a recorded cabinet starts: the
    // kernel's ringing before the onset stays inside the response.
    std::vector<float> h (static_cast<size_t> (0.05 * from));
    for (size_t k = 0; k < h.size(); ++k)
    {
        const double t = static_cast<double> (k) / from - 0.005;
        h[k] = t < 0.0 ? 0.0f : static_cast<float> (std::exp (-t * 200.0) * std::sin (2.0 * pi * 2000.0 * t) * 0.3);
    }
    const auto resampled = dsp::ImpulseResponse::resample (h, from, to);
    // The length scales with the rate ratio to within one sample: 2400 at 48000 Hz gives about
    // 2205 at 44100 Hz.
    EXPECT_NEAR (static_cast<double> (resampled.size()), h.size() * to / from, 1.0);
    for (double hz : { 0.0, 100.0, 1000.0, 2000.0, 5000.0, 15000.0 })
    {
        const double raw = gainAt (h, from, hz), converted = gainAt (resampled, to, hz);
        // Within 0.01 dB from DC to 15 kHz, below the Nyquist frequency of 22050 Hz at the lowest
        // rate.
        EXPECT_NEAR (20.0 * std::log10 (converted / raw), 0.0, 0.01) << hz << " Hz";
    }
    // Timing: the peak stays at the same time.
    auto peakTime = [] (const std::vector<float>& v, double rate) {
        const auto it = std::max_element (v.begin(), v.end());
        return static_cast<double> (it - v.begin()) / rate;
    };
    // Within 1.5 samples at the lower of the two rates.
    EXPECT_NEAR (peakTime (resampled, to), peakTime (h, from), 1.5 / std::min (from, to));
}

INSTANTIATE_TEST_SUITE_P (Rates, ResponseResampling,
                          testing::Values (RateCase { 48000.0, 44100.0 }, RateCase { 44100.0, 48000.0 }, RateCase { 48000.0, 96000.0 },
                                           RateCase { 96000.0, 48000.0 }, RateCase { 48000.0, 192000.0 }));

TEST (PartitionedConvolver, PlanCoversTheResponseWithGrowingPartitions)
{
    for (size_t length : { size_t (65), size_t (24001), size_t (480000) })
    {
        const auto levels = dsp::PartitionedConvolver::planLevels (length);
        // Without a tick, the levels begin right after the direct head.
        size_t end = dsp::PartitionedConvolver::headSize;
        for (size_t i = 0; i < levels.size(); ++i)
        {
            EXPECT_EQ (levels[i].offset, end);
            // Each level starts on a whole number of its own partitions.
            EXPECT_EQ (levels[i].offset % levels[i].partitionSize, 0u);
            if (i > 0)
            {
                EXPECT_GT (levels[i].partitionSize, levels[i - 1].partitionSize);
                // Each later level's partition size is a power of two.
                EXPECT_EQ (levels[i].partitionSize & (levels[i].partitionSize - 1), 0u);
                // Room for a whole period between the input and the result.
                EXPECT_GE (levels[i].offset, 2 * levels[i].partitionSize);
            }
            end += levels[i].numPartitions * levels[i].partitionSize;
        }
        EXPECT_GE (end, length);
        // The plan covers the response and overshoots by less than one last partition.
        EXPECT_LT (end - length, levels.back().partitionSize);
    }
}

} // namespace

namespace
{
TEST (PartitionedConvolver, PlanWithAnFftHeadStartsAtTheFirstTapAndLetsLaterLevelsSpread)
{
    for (size_t tick : { size_t (128), size_t (256), size_t (512), size_t (1024), size_t (2048) })
        for (size_t length : { size_t (1), size_t (24001), size_t (480000) })
        {
            // With a tick, the first level covers the response from its first tap with partitions
            // the size of the tick.
            const auto levels = dsp::PartitionedConvolver::planLevels (length, tick);
            ASSERT_FALSE (levels.empty());
            EXPECT_EQ (levels[0].offset, 0u);
            EXPECT_EQ (levels[0].partitionSize, tick);
            size_t end = levels[0].numPartitions * tick;
            for (size_t i = 1; i < levels.size(); ++i)
            {
                EXPECT_EQ (levels[i].offset, end);
                // A later level runs its transforms at two different ticks of its period
                // and needs a whole period between its input and its result.
                EXPECT_GE (levels[i].partitionSize, 2 * tick);
                EXPECT_GE (levels[i].offset, 2 * levels[i].partitionSize);
                end += levels[i].numPartitions * levels[i].partitionSize;
            }
            EXPECT_GE (end, length);
            EXPECT_LT (end - length, levels.back().partitionSize);
        }
}
} // namespace
