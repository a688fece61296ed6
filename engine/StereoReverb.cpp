#include "engine/StereoReverb.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr std::array<std::uint16_t, StereoReverb::numCombs> combLengths { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr std::array<std::uint16_t, StereoReverb::numDelayStages> delayStageLengths { 556, 441, 341, 225 };

// A comb's state held in registers while a stretch of samples runs through it.
struct CombRun
{
    explicit CombRun (StereoReverb::Comb& c) noexcept
        : comb (c), buffer (c.buffer.get()), size (c.size), index (c.index),
          keep (1.0f - c.damp), damp (c.damp), feedback (c.feedback), store (c.filterStore)
    {
    }

    ~CombRun() noexcept
    {
        comb.index = index;
        comb.filterStore = store;
    }

    /** Samples left before the line wraps. */
    int untilWrap() const noexcept { return size - index; }

    /** Step k of a run that stays short of the wrap: no wrap test per sample. */
    float step (float input, int k) noexcept
    {
        float& slot = buffer[index + k];
        const float output = slot;
        store = keep * output + damp * store;
        slot = store * feedback + input;
        return output;
    }

    void advance (int count) noexcept
    {
        index += count;
        if (index >= size)
            index = 0;
    }

    StereoReverb::Comb& comb;
    float* buffer;
    int size, index;
    float keep, damp, feedback, store;
};

// Two combs of each side at once: their recurrences are independent, so the processor
// overlaps them, and each side's sum still adds its combs in table order. The samples
// run in stretches that end where one of the lines wraps.
static_assert (StereoReverb::numCombs % 2 == 0, "combs run in pairs");

void runCombPairs (StereoReverb::Comb& left0, StereoReverb::Comb& left1, StereoReverb::Comb& right0, StereoReverb::Comb& right1,
                   const float* input, float* sumLeft, float* sumRight, int n) noexcept
{
    CombRun a (left0), b (left1), c (right0), d (right1);
    for (int start = 0; start < n;)
    {
        const int count = std::min ({ n - start, a.untilWrap(), b.untilWrap(), c.untilWrap(), d.untilWrap() });
        for (int k = 0; k < count; ++k)
        {
            const int i = start + k;
            const float x = input[i];
            const float outA = a.step (x, k);
            const float outB = b.step (x, k);
            const float outC = c.step (x, k);
            const float outD = d.step (x, k);
            sumLeft[i] = (sumLeft[i] + outA) + outB;
            sumRight[i] = (sumRight[i] + outC) + outD;
        }
        for (auto* comb : { &a, &b, &c, &d })
            comb->advance (count);
        start += count;
    }
}

// A plain delay of the stage's length, in place over n samples: no feedback, no gain.
// Each sample trades places with the one the line held, a stretch up to the wrap at a time.
void runDelayStage (StereoReverb::Stage& stage, float* samples, int n) noexcept
{
    float* buffer = stage.buffer.get();
    const int size = stage.size;
    int index = stage.index;
    for (int start = 0; start < n;)
    {
        const int count = std::min (n - start, size - index);
        std::swap_ranges (samples + start, samples + start + count, buffer + index);
        index += count;
        if (index >= size)
            index = 0;
        start += count;
    }
    stage.index = index;
}
} // namespace

float* StereoReverb::allocateZeroedBuffer (std::size_t n) noexcept
{
    return new (std::nothrow) float[n]();
}

void StereoReverb::init (float newWidth, float newWet, float damping, float newRoomSize, BufferAllocator allocate) noexcept
{
    release();

    wet = newWet * 3.0f;
    width = newWidth;
    roomSize = newRoomSize;
    wet1 = (width + 1.0f) * wet * 0.5f;
    wet2 = (1.0f - width) * wet * 0.5f;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto spread = (std::uint16_t) (ch * rightChannelSpread);

        for (int j = 0; j < numCombs; ++j)
        {
            auto& comb = combs[(size_t) ch][(size_t) j];
            comb.damp = damping * 0.4f;
            comb.feedback = roomSize * 0.28f + 0.7f;
            comb.filterStore = 0.0f;
            comb.index = 0;
            comb.size = (std::uint16_t) (combLengths[(size_t) j] + spread);
            comb.buffer.reset (allocate (comb.size));
            // Without a line the reverb stays silent rather than ending the host.
            if (comb.buffer == nullptr)
                return release();
        }

        for (int j = 0; j < numDelayStages; ++j)
        {
            auto& stage = allPasses[(size_t) ch][(size_t) j];
            stage.size = (std::uint16_t) (delayStageLengths[(size_t) j] + spread);
            stage.index = 0;
            stage.buffer.reset (allocate (stage.size));
            if (stage.buffer == nullptr)
                return release();
        }
    }

    tuneOutputFilters (44100.0f);
    ready = true;
}

void StereoReverb::tuneOutputFilters (float rate) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        highPass[(size_t) ch].setHighPass (300.0f, rate);
        lowPass[(size_t) ch].setLowPass (6000.0f, rate);
        highPass[(size_t) ch].resetState();
        lowPass[(size_t) ch].resetState();
    }
}

void StereoReverb::setSampleRate (float rate) noexcept
{
    clear();
    tuneOutputFilters (rate);
}

void StereoReverb::clear() noexcept
{
    for (auto& channel : combs)
        for (auto& comb : channel)
        {
            if (comb.buffer != nullptr)
                std::fill_n (comb.buffer.get(), comb.size, 0.0f);
            comb.index = 0;
            comb.filterStore = 0.0f;
        }

    for (auto& channel : allPasses)
        for (auto& stage : channel)
        {
            if (stage.buffer != nullptr)
                std::fill_n (stage.buffer.get(), stage.size, 0.0f);
            stage.index = 0;
        }

    for (auto* filters : { &highPass, &lowPass })
        for (auto& filter : *filters)
            filter.resetState();
}

bool StereoReverb::isStateFinite() const noexcept
{
    const auto isFinite = [] (float x) { return std::isfinite (x); };
    for (const auto& channel : combs)
        for (const auto& comb : channel)
            if (! std::isfinite (comb.filterStore)
                || (comb.buffer != nullptr && ! std::all_of (comb.buffer.get(), comb.buffer.get() + comb.size, isFinite)))
                return false;
    for (const auto& channel : allPasses)
        for (const auto& stage : channel)
            if (stage.buffer != nullptr && ! std::all_of (stage.buffer.get(), stage.buffer.get() + stage.size, isFinite))
                return false;
    for (const auto* filters : { &highPass, &lowPass })
        for (const auto& filter : *filters)
            if (! std::isfinite (filter.x1) || ! std::isfinite (filter.y1))
                return false;
    return true;
}

void StereoReverb::release() noexcept
{
    ready = false;
    for (auto& channel : combs)
        for (auto& comb : channel)
            comb.buffer.reset();
    for (auto& channel : allPasses)
        for (auto& stage : channel)
            stage.buffer.reset();
}

void StereoReverb::process (float* inL, float* inR, float* outL, float* outR, int& position, int n, int channels) noexcept
{
    if (! ready)
        return;

    const float dryGain = 1.0f - wet / 3.0f;
    const float combFeedback = roomSize * 0.28f + 0.7f;
    for (auto& channel : combs)
        for (auto& comb : channel)
            comb.feedback = combFeedback;
    wet1 = (width + 1.0f) * wet * 0.5f;
    wet2 = (1.0f - width) * wet * 0.5f;

    // Stage by stage over stretches of samples rather than sample by sample through all
    // stages: each comb and delay stage depends only on its own past, so the order of
    // the arithmetic, and every result, stays the same.
    constexpr int stretch = 256;
    float input[stretch], sums[2][stretch];
    for (int start = 0; start < n; start += stretch)
    {
        const int m = std::min (stretch, n - start);
        float* left = inL + start;
        float* right = inR + start;
        for (int i = 0; i < m; ++i)
        {
            input[i] = (left[i] + right[i]) * 0.015f;
            sums[0][i] = 0.0f;
            sums[1][i] = 0.0f;
        }

        for (size_t j = 0; j < (size_t) numCombs; j += 2)
            runCombPairs (combs[0][j], combs[0][j + 1], combs[1][j], combs[1][j + 1], input, sums[0], sums[1], m);

        for (size_t ch = 0; ch < 2; ++ch)
            for (auto& stage : allPasses[ch])
                runDelayStage (stage, sums[ch], m);

        for (int i = 0; i < m; ++i)
        {
            const int p = position;
            const float dL = sums[0][i], dR = sums[1][i];

            // One-channel calls pass the same buffer twice: scale it once, so a mono
            // output keeps the same dry level as each side of a stereo one.
            left[i] = dryGain * left[i];
            if (inR != inL)
                right[i] = dryGain * right[i];

            const float mL = (wet1 * dL + wet2 * dR) * wet;
            const float mR = (wet1 * dR + wet2 * dL) * wet;
            outL[p] = lowPass[0].process (highPass[0].process (mL));
            outR[p] = lowPass[1].process (highPass[1].process (mR));

            if (channels == 1)
                outL[p] = 0.5f * outL[p] + 0.5f * outR[p];

            position = p + 1 < ringLength ? p + 1 : 0;
        }
    }
}
