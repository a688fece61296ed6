#pragma once

#include "dsp/PolyphaseResampler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp
{
/** Runs a block callback at a fixed rendering rate inside a stream at another rate
    (one channel, doubles).

    ProcessBlock converts the block to the rendering rate, hands the converted samples to
    the callback, converts its output back and writes exactly as many samples as came in,
    delayed by getLatency() samples of the input rate. The delay is exact: for a callback
    that copies its input, a band-limited signal comes out shifted by that integer count.

    Both conversions use one Kaiser-windowed sinc, applied as an exact rational polyphase
    filter. Its passband ends at 20 kHz (or 0.45 of the lower rate when that is less);
    its stopband starts at the lower rate minus the passband edge, so nothing the
    conversion folds or images lands in the passband, at 120 dB down or more. The round
    trip's latency stays under 2 ms from 44.1 kHz up, which rules out a stopband at the
    lower Nyquist frequency: content between 20 kHz and that frequency may fold within
    the same ultrasonic band. Below 44.1 kHz the band edges scale with the rate and the
    latency grows. When the input rate equals the rendering rate, the callback runs on
    the block directly with no delay.

    Reset() allocates; ProcessBlock neither allocates nor locks. */
class ResamplingContainer
{
public:
    static constexpr size_t defaultMaxBlockFrames = 8192;

    /** The callback sees at most this many frames per call. */
    static constexpr size_t maxCallbackFrames = 8192;

    explicit ResamplingContainer (double renderingRate = 48000.0);

    /** Prepares for the given input rate and blocks of up to maxBlockFrames; does nothing
        when neither changed, so the stream carries on undisturbed. */
    void Reset (double inputRate, size_t maxBlockFrames = defaultMaxBlockFrames);

    /** Converts one block through the callback, which is called as
        callback (double** inputs, double** outputs, int numFrames) at the rendering rate,
        as often as needed (possibly not at all for a very short block).
        @throws std::length_error when numFrames exceeds what Reset prepared for. */
    template <typename Callback>
    void ProcessBlock (double** inputs, double** outputs, size_t numFrames, Callback&& callback)
    {
        checkBlockSize (numFrames);
        if (passThrough)
        {
            if (numFrames > 0)
                callback (inputs, outputs, static_cast<int> (numFrames));
            return;
        }

        const size_t rendered = toRenderingRate (inputs[0], numFrames);
        for (size_t done = 0; done < rendered;)
        {
            const size_t count = std::min (maxCallbackFrames, rendered - done);
            double* callbackInput[1] = { renderInput.data() + done };
            double* callbackOutput[1] = { renderOutput.data() + done };
            callback (callbackInput, callbackOutput, static_cast<int> (count));
            done += count;
        }
        fromRenderingRate (rendered, outputs[0], numFrames);
    }

    /** Forgets the stream so far, as a Reset to new rates would: the next block starts
        from silence. Allocation-free, for the audio thread. */
    void clearHistory() noexcept;

    /** False when the stream's history holds a NaN or an infinity, which every later
        block would carry on. */
    bool isHistoryFinite() const noexcept;

    /** Delay of ProcessBlock's output, in samples of the input rate. */
    size_t getLatency() const noexcept { return latency; }

    double getRenderingRate() const noexcept { return renderingRate; }
    double getInputRate() const noexcept { return inputRate; }
    size_t getMaxBlockFrames() const noexcept { return maxBlockFrames; }

    /** Largest number of rendering-rate frames one block can produce. */
    size_t getMaxRenderFrames() const noexcept { return renderInput.size(); }

private:
    void checkBlockSize (size_t numFrames) const;
    size_t toRenderingRate (const double* input, size_t numFrames) noexcept;
    void fromRenderingRate (size_t rendered, double* output, size_t numFrames) noexcept;

    double renderingRate;
    double inputRate = 0.0;
    size_t maxBlockFrames = 0;
    bool passThrough = true;
    size_t latency = 0;
    PolyphaseResampler toRender, fromRender;
    std::vector<double> renderInput, renderOutput;
};

} // namespace dsp
