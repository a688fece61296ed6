#include "engine/StereoReverb.h"

#include <algorithm>
#include <new>

namespace
{
constexpr std::array<std::uint16_t, StereoReverb::numCombs> combLengths { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr std::array<std::uint16_t, StereoReverb::numDelayStages> delayStageLengths { 556, 441, 341, 225 };

// The feedback follows the room size; process() sets it once per call.
float runComb (StereoReverb::Comb& comb, float input) noexcept
{
    const float output = comb.buffer[(size_t) comb.index];
    comb.filterStore = (1.0f - comb.damp) * output + comb.damp * comb.filterStore;
    comb.buffer[(size_t) comb.index] = comb.filterStore * comb.feedback + input;
    // A compare, not a modulo: 24 divisions per sample were most of the reverb's cost.
    if (++comb.index >= comb.size)
        comb.index = 0;
    return output;
}

// A plain delay of the stage's length: no feedback, no gain.
float runDelayStage (StereoReverb::Stage& stage, float input) noexcept
{
    const float output = stage.buffer[(size_t) stage.index];
    stage.buffer[(size_t) stage.index] = input;
    if (++stage.index >= stage.size)
        stage.index = 0;
    return output;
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

    tuneOutputFilters (rate);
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

    for (int i = 0; i < n; ++i)
    {
        const int p = position;
        const float x = (inL[i] + inR[i]) * 0.015f;

        float sumL = 0.0f, sumR = 0.0f;
        for (int j = 0; j < numCombs; ++j)
        {
            sumL += runComb (combs[0][(size_t) j], x);
            sumR += runComb (combs[1][(size_t) j], x);
        }

        float dL = sumL, dR = sumR;
        for (int j = 0; j < numDelayStages; ++j)
        {
            dL = runDelayStage (allPasses[0][(size_t) j], dL);
            dR = runDelayStage (allPasses[1][(size_t) j], dR);
        }

        // One-channel calls pass the same buffer twice: scale it once, so a mono
        // output keeps the same dry level as each side of a stereo one.
        inL[i] = dryGain * inL[i];
        if (inR != inL)
            inR[i] = dryGain * inR[i];

        const float mL = (wet1 * dL + wet2 * dR) * wet;
        const float mR = (wet1 * dR + wet2 * dL) * wet;
        outL[p] = lowPass[0].process (highPass[0].process (mL));
        outR[p] = lowPass[1].process (highPass[1].process (mR));

        if (channels == 1)
            outL[p] = 0.5f * outL[p] + 0.5f * outR[p];

        position = p + 1 < ringLength ? p + 1 : 0;
    }
}
