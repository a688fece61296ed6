// The tone stage, stereo, 128-sample blocks, at 44.1, 48 and 96 kHz: today's stage
// against the stage as first built (bench/engine/ToneStageAsFirstBuilt.h), in
// interleaved rounds of one run, on the same input. Prints ns per sample frame (best
// round) and the ratio, and checks that both give the same samples bit for bit.

#include "engine/ToneStage.h"
#include "ToneStageAsFirstBuilt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int blockSize = 128;
constexpr int rounds = 7;
constexpr double secondsPerRound = 1.0;

struct Case
{
    const char* name;
    float eq1Start, eq2Start;
    float eq1End, eq2End; // targets alternate between start and end every 0.25 s when they differ
    bool sameInBoth = false; // both channels carry the same signal, as the engine feeds them
};

constexpr Case cases[] {
    { "default controls, at rest", 4.9f, 2.7f, 4.9f, 2.7f },
    { "treble down (low-pass), at rest", -3.0f, -3.0f, -3.0f, -3.0f },
    { "both controls moving", 4.9f, 2.7f, -4.0f, -5.0f },
    { "default controls, at rest, same signal in both channels", 4.9f, 2.7f, 4.9f, 2.7f, true },
};

std::vector<float> makeInput (size_t length)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = noise (random) + 0.4f * (float) std::sin (2.0 * std::numbers::pi * 196.0 * (double) i / 48000.0);
    return x;
}

// Runs one stage over the input (both channels from the same samples) and returns the
// wall time; the output stays in left and right.
template <typename Stage>
double runStage (Stage& stage, const Case& c, double rate, const std::vector<float>& input,
                 std::vector<float>& left, std::vector<float>& right)
{
    std::copy (input.begin(), input.end(), left.begin());
    std::transform (input.begin(), input.end(), right.begin(), [&c] (float x) { return c.sameInBoth ? x : 0.8f * x; });
    const int total = (int) input.size();
    const int switchEvery = (int) (0.25 * rate);

    const auto start = Clock::now();
    for (int position = 0; position < total; position += blockSize)
    {
        const bool atEnd = (position / switchEvery) % 2 == 1;
        const float eq1 = atEnd ? c.eq1End : c.eq1Start;
        const float eq2 = atEnd ? c.eq2End : c.eq2Start;
        float* channels[2] { left.data() + position, right.data() + position };
        stage.process (channels, 2, std::min (blockSize, total - position), eq1, eq2);
    }
    return std::chrono::duration<double> (Clock::now() - start).count();
}

template <typename Stage>
void prepared (Stage& stage, const Case& c, double rate)
{
    stage.process (nullptr, 0, 0, c.eq1Start, c.eq2Start);
    stage.prepare (rate);
}
} // namespace

int main()
{
    std::printf ("tone stage, stereo, %d-sample blocks, best of %d interleaved rounds of %.0f s\n\n", blockSize, rounds,
                 secondsPerRound);
    std::printf ("| rate | case | first built ns/frame | today ns/frame | speed-up | same samples |\n");
    std::printf ("|---|---|---|---|---|---|\n");

    bool allSame = true;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto frames = (size_t) (secondsPerRound * rate) / blockSize * blockSize;
        const auto input = makeInput (frames);
        std::vector<float> oldLeft (frames), oldRight (frames), newLeft (frames), newRight (frames);

        for (const auto& c : cases)
        {
            double bestOld = 1e30, bestNew = 1e30;
            bool same = true;
            for (int round = 0; round < rounds; ++round)
            {
                firstbuilt::ToneStage oldStage;
                ToneStage newStage;
                prepared (oldStage, c, rate);
                prepared (newStage, c, rate);
                bestOld = std::min (bestOld, runStage (oldStage, c, rate, input, oldLeft, oldRight));
                bestNew = std::min (bestNew, runStage (newStage, c, rate, input, newLeft, newRight));
                same = same && std::memcmp (oldLeft.data(), newLeft.data(), frames * sizeof (float)) == 0
                       && std::memcmp (oldRight.data(), newRight.data(), frames * sizeof (float)) == 0;
            }
            allSame = allSame && same;
            const double oldNs = bestOld * 1e9 / (double) frames, newNs = bestNew * 1e9 / (double) frames;
            std::printf ("| %.1f kHz | %s | %.1f | %.1f | %.2fx | %s |\n", rate / 1000.0, c.name, oldNs, newNs, oldNs / newNs,
                         same ? "yes" : "NO");
        }
    }
    return allSame ? 0 : 1;
}
