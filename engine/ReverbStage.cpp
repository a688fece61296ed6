/*
 * Wraps the stereo reverb with two tail rings. The reverb scales the dry signal in place and
 * writes its wet output into the rings at a write position. processChunk() then adds the ring
 * samples at reverbReadPosition back onto the output, so the wet signal arrives a fixed number of
 * samples late. process() cuts the buffer into chunks so that no chunk outruns the rings.
 */
#include "engine/ReverbStage.h"

#include <algorithm>
#include <cmath>

ReverbStage::ReverbStage (StereoReverb::BufferAllocator allocate) noexcept
{
    reverb.init (1.0f, 0.0f, 0.55f, 0.9f, allocate);
    for (auto& ring : reverbTails)
        ring.reset (allocate ((size_t) ringLength));
    // Hosts prepare before they process; until then the pre-delay of 48000 Hz.
    reverbPreDelay = (int) (48000.0 * 0.035);
    reverbReadPosition = 0;
}

void ReverbStage::prepare (double sampleRate) noexcept
{
    reverb.setSampleRate ((float) sampleRate);
    // The rings hold 8192 samples: up to 234 kHz the pre-delay fits; beyond, the
    // longest the rings allow.
    reverbPreDelay = std::min ((int) (sampleRate * 0.035), ringLength - 1);
    reverbReadPosition = 0;
}

void ReverbStage::clearState() noexcept
{
    reverb.clear();
    for (auto& ring : reverbTails)
        if (ring != nullptr)
            std::fill_n (ring.get(), ringLength, 0.0f);
}

bool ReverbStage::isStateFinite() const noexcept
{
    for (const auto& ring : reverbTails)
        if (ring != nullptr && ! std::all_of (ring.get(), ring.get() + ringLength, [] (float x) { return std::isfinite (x); }))
            return false;
    return reverb.isStateFinite();
}

void ReverbStage::process (juce::AudioBuffer<float>& buffer, int numOutputChannels, float reverbAmount) noexcept
{
    // The amount is multiplied by 1.8, so 0.5 gives a wet of 0.9. The value is stored even when
    // the stage then returns, and at a wet of 0 the buffer is left untouched.
    const auto wet = (float) ((double) reverbAmount * 3.0 / 1.6666666666667);
    reverb.wet = wet;
    if (wet <= 0.0f || ! isActive())
        return;

    const int channels = std::min (numOutputChannels, buffer.getNumChannels());
    if (channels < 1)
        return;

    // The reverb writes a whole chunk before the chunk is read back. A chunk longer
    // than the ring minus the pre-delay would overwrite positions not yet read.
    const int chunkLength = ringLength - reverbPreDelay;
    const int n = buffer.getNumSamples();
    for (int start = 0; start < n; start += chunkLength)
    {
        const int length = std::min (chunkLength, n - start);
        float* out0 = buffer.getWritePointer (0, start);
        float* out1 = channels >= 2 ? buffer.getWritePointer (1, start) : nullptr;
        processChunk (out0, out1, length);
    }
}

void ReverbStage::processChunk (float* out0, float* out1, int n) noexcept
{
    const float* left = reverbTails[0].get();
    const float* right = reverbTails[1].get();

    if (out1 != nullptr)
    {
        // reverbPreDelay is passed as the reverb's write position and moves with it. Read and
        // write both advance by n and wrap at ringLength, so the write stays ahead of the read by
        // the distance set in prepare().
        reverb.process (out0, out1, reverbTails[0].get(), reverbTails[1].get(), reverbPreDelay, n, 2);
        for (int k = 0; k < n; ++k)
        {
            out0[k] += left[reverbReadPosition];
            out1[k] += right[reverbReadPosition];
            reverbReadPosition = reverbReadPosition + 1 < ringLength ? reverbReadPosition + 1 : 0;
        }
    }
    else
    {
        // With one channel the buffer serves as both inputs, and the reverb folds its output into
        // the first ring, so only that ring is read.
        reverb.process (out0, out0, reverbTails[0].get(), reverbTails[1].get(), reverbPreDelay, n, 1);
        for (int k = 0; k < n; ++k)
        {
            out0[k] += left[reverbReadPosition];
            reverbReadPosition = reverbReadPosition + 1 < ringLength ? reverbReadPosition + 1 : 0;
        }
    }
}
