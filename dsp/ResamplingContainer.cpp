#include "dsp/ResamplingContainer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dsp
{
namespace
{
    constexpr double passbandEdgeHz = 20000.0;
    constexpr double targetAttenuationDb = 125.0;
    constexpr double minimumAttenuationDb = 110.0;
    // Below 44.1 kHz the narrower transition band needs more than this at 110 dB.
    constexpr double latencyBudgetSeconds = 0.00195;
    // Largest number of polyphase rows; every common rate pair with 48 kHz needs at most 640.
    constexpr int64_t maxPhases = 2048;

    int64_t ceilDivide (int64_t numerator, int64_t denominator) noexcept
    {
        return numerator <= 0 ? 0 : (numerator + denominator - 1) / denominator;
    }
    // The first conversion is delayed by its half length (in input samples), just enough
    // to be causal. The second one's delay makes the total a whole number K of input
    // samples; K is the least for which every output sample is ready when its block
    // ends, whatever the block lengths (the pattern repeats every `down` inputs).
    int64_t roundTripDelay (int64_t up, int64_t down, int64_t firstDelay, int64_t renderHalfTaps) noexcept
    {
        auto renderedAfter = [&] (int64_t inputs) { return ceilDivide (inputs * up, down); };
        auto outputsReady = [&] (int64_t rendered, int64_t total) {
            return ceilDivide ((rendered - renderHalfTaps) * down + (total - firstDelay) * up, up);
        };
        for (int64_t total = firstDelay;; ++total)
        {
            bool ready = true;
            for (int64_t inputs = 1; inputs <= down + 1 && ready; ++inputs)
                ready = outputsReady (renderedAfter (inputs), total) >= inputs;
            if (ready)
                return total;
        }
    }
} // namespace

ResamplingContainer::ResamplingContainer (double rate) : renderingRate (rate)
{
    if (! (rate > 0.0 && std::isfinite (rate)))
        throw std::invalid_argument ("ResamplingContainer: the rendering rate must be positive");
    Reset (rate);
}

void ResamplingContainer::Reset (double newInputRate, size_t newMaxBlockFrames)
{
    if (newInputRate == inputRate && newMaxBlockFrames == maxBlockFrames)
        return;
    if (! (newInputRate > 0.0 && std::isfinite (newInputRate)))
        throw std::invalid_argument ("ResamplingContainer: the input rate must be positive");

    inputRate = newInputRate;
    maxBlockFrames = newMaxBlockFrames;
    passThrough = inputRate == renderingRate;
    latency = 0;
    if (passThrough)
    {
        renderInput = {};
        renderOutput = {};
        return;
    }

    // up / down = rendering rate / input rate.
    const auto ratio = RateRatio::between (inputRate, renderingRate, maxPhases);
    const int64_t up = ratio.up, down = ratio.down;

    const double lowerRate = std::min (inputRate, renderingRate);
    // 20 kHz for rates of 44.1 kHz and up, the same fraction of the rate below.
    const double passband = std::min (passbandEdgeHz, 0.4536 * lowerRate);
    const double stopband = lowerRate - passband;

    // Kaiser's length estimate falls a few dB short at some ratios, so the design aims
    // above 120 dB and gives back only what the latency budget needs.
    WindowedSinc inputKernel, renderKernel;
    int64_t total = 0;
    for (double attenuation = targetAttenuationDb;; attenuation -= 1.0)
    {
        inputKernel = WindowedSinc::design (inputRate, passband, stopband, attenuation);
        renderKernel = WindowedSinc::design (renderingRate, passband, stopband, attenuation);
        total = roundTripDelay (up, down, inputKernel.halfTaps, renderKernel.halfTaps);
        if (static_cast<double> (total) <= latencyBudgetSeconds * inputRate || attenuation <= minimumAttenuationDb)
            break;
    }
    latency = static_cast<size_t> (total);
    const int64_t firstDelay = inputKernel.halfTaps;

    const auto maxRendered = static_cast<size_t> (ceilDivide (static_cast<int64_t> (maxBlockFrames) * up, down) + 2);
    toRender.prepare (up, down, inputKernel, firstDelay * up, maxBlockFrames);
    fromRender.prepare (down, up, renderKernel, (total - firstDelay) * up, maxRendered);
    renderInput.assign (maxRendered, 0.0);
    renderOutput.assign (maxRendered, 0.0);
}

void ResamplingContainer::clearHistory() noexcept
{
    toRender.reset();
    fromRender.reset();
    std::fill (renderInput.begin(), renderInput.end(), 0.0);
    std::fill (renderOutput.begin(), renderOutput.end(), 0.0);
}

bool ResamplingContainer::isHistoryFinite() const noexcept
{
    return toRender.isHistoryFinite() && fromRender.isHistoryFinite();
}

void ResamplingContainer::checkBlockSize (size_t numFrames) const
{
    if (numFrames > maxBlockFrames)
        throw std::length_error ("ResamplingContainer: a block of " + std::to_string (numFrames)
                                 + " frames exceeds the prepared maximum of " + std::to_string (maxBlockFrames));
}

size_t ResamplingContainer::toRenderingRate (const double* input, size_t numFrames) noexcept
{
    toRender.push (input, numFrames);
    return toRender.pull (renderInput.data(), renderInput.size());
}

void ResamplingContainer::fromRenderingRate (size_t rendered, double* output, size_t numFrames) noexcept
{
    fromRender.push (renderOutput.data(), rendered);
    const size_t written = fromRender.pull (output, numFrames);
    // The latency is chosen so that this never happens; silence is the safe answer if it did.
    std::fill (output + written, output + numFrames, 0.0);
}

} // namespace dsp
