/*
 * Drives every model's chunked processing. Reset clears, prewarms and snapshots the state, and
 * ResetFromSnapshot copies that snapshot back. process and processFloat cut host blocks into
 * chunks of at most kMaxChunkFrames and pass them to processChunk through the shared input and
 * output buffers. Each of these paths holds a FlushDenormals while the model runs.
 */
#include "nam/DSP.h"

#include <algorithm>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace nam
{
namespace
{
// Denormals from decaying state would slow the kernels a hundredfold; flushing them
// changes nothing audible. The caller's mode is restored on exit.
class FlushDenormals
{
public:
#if defined(__SSE__)
    // Saves the control register and sets extra bits for this scope only. Without SSE the class is
    // empty and changes nothing.
    FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }

private:
    unsigned int saved;
#endif
};

constexpr int kDefaultPrewarmBlock = 4096;
} // namespace

void DSP::Reset (double sampleRate, int maxBlock)
{
    currentSampleRate = sampleRate;
    currentMaxBlock = maxBlock;
    hasBeenReset = true;
    clearHistory();
    if (prewarmEnabled)
        prewarm (maxBlock);
    // The snapshot is taken last, after prewarming, so ResetFromSnapshot returns to the settled
    // state rather than to cleared history.
    saveSnapshot();
}

void DSP::ResetFromSnapshot() noexcept
{
    // Before any Reset no snapshot has been saved, so the history is only cleared.
    if (hasBeenReset)
        restoreSnapshot();
    else
        clearHistory();
}

void DSP::prewarm (int maxBlock)
{
    const int samples = PrewarmSamples();
    if (samples <= 0)
        return;
    const long long block = maxBlock > 0 ? maxBlock : kDefaultPrewarmBlock;
    // Rounds up to whole blocks. For example, 8 samples with maxBlock 512 feed 512, and 24000
    // samples with 512 feed 47 blocks, which is 24064 samples.
    long long remaining = (samples + block - 1) / block * block;
    FlushDenormals flush;
    // Zeroes the input buffer, padding included. The output of prewarming is discarded.
    inputChunk.fill (0.0f);
    while (remaining > 0)
    {
        // Even inside one block, each call stays within kMaxChunkFrames.
        const int frames = (int) std::min<long long> (remaining, kMaxChunkFrames);
        processChunk (inputChunk.data(), outputChunk.data(), frames);
        remaining -= frames;
    }
}

void DSP::process (double** input, double** output, int frames)
{
    FlushDenormals flush;
    const double* in = input[0];
    double* out = output[0];
    for (int done = 0; done < frames;)
    {
        // For example, 600 frames run as 256, 256 and 88, and zero frames run nothing.
        const int n = std::min (frames - done, kMaxChunkFrames);
        for (int t = 0; t < n; ++t)
            inputChunk[(std::size_t) t] = (float) in[done + t];
        processChunk (inputChunk.data(), outputChunk.data(), n);
        for (int t = 0; t < n; ++t)
            out[done + t] = outputChunk[(std::size_t) t];
        done += n;
    }
}

void DSP::processFloat (const float* input, float* output, int frames)
{
    FlushDenormals flush;
    for (int done = 0; done < frames;)
    {
        const int n = std::min (frames - done, kMaxChunkFrames);
        std::copy (input + done, input + done + n, inputChunk.begin());
        processChunk (inputChunk.data(), outputChunk.data(), n);
        std::copy (outputChunk.begin(), outputChunk.begin() + n, output + done);
        done += n;
    }
}

void DSP::SetMetadata (std::optional<double> loudnessDb, std::optional<double> inputDbu, std::optional<double> outputDbu)
{
    loudness = loudnessDb;
    inputLevelDbu = inputDbu;
    outputLevelDbu = outputDbu;
}
} // namespace nam
