#pragma once

#include "nam/simd/Kernels.h"

#include <array>
#include <optional>

namespace nam
{
/** Models process in internal chunks of at most this many frames, so every buffer
    is sized when the model is built and a host block of any length is accepted. */
constexpr int kMaxChunkFrames = 256;

/** A loaded model: one channel of audio in, one out, with state carried from call to
    call as one continuous stream.

    Built by get_dsp (allocates); Reset clears the history and prewarms (no
    allocation); process runs on the audio thread and allocates, locks and frees
    nothing. */
class DSP
{
public:
    virtual ~DSP() = default;

    /** Clears the history and, unless prewarming was switched off, feeds silence in
        blocks of maxBlock until the model has settled. The sample rate is only kept:
        a model never resamples. */
    virtual void Reset (double sampleRate, int maxBlock);

    /** Mono: reads input[0], writes output[0]; frames may exceed the Reset block size. */
    void process (double** input, double** output, int frames);

    /** The same on float samples; input and output may not overlap. */
    void processFloat (const float* input, float* output, int frames);

    /** The rate the model was trained at, or a value <= 0 when the file does not say. */
    double GetExpectedSampleRate() const { return expectedSampleRate; }

    /** Samples of silence a reset feeds before the model has settled. */
    virtual int PrewarmSamples() const { return 0; }

    virtual void SetPrewarmEnabled (bool enabled) { prewarmEnabled = enabled; }

    /** Size control of slimmable models (0..1); other models ignore it. May rebuild
        and reset a submodel, so call it off the audio thread. */
    virtual void SetSlimmableSize (double) {}
    virtual bool IsSlimmable() const { return false; }

    /** Metadata the file gives, never applied to the audio. */
    std::optional<double> GetLoudness() const { return loudness; }
    std::optional<double> GetInputLevelDbu() const { return inputLevelDbu; }
    std::optional<double> GetOutputLevelDbu() const { return outputLevelDbu; }
    void SetMetadata (std::optional<double> loudnessDb, std::optional<double> inputDbu, std::optional<double> outputDbu);

    /** Runs at most kMaxChunkFrames frames. Both buffers are padded by
        simd::kRowPadding floats; the output padding may be overwritten. */
    virtual void processChunk (const float* input, float* output, int frames) = 0;

protected:
    explicit DSP (double expectedRate) : expectedSampleRate (expectedRate) {}

    /** Zeroes every history buffer. */
    virtual void clearHistory() = 0;

    /** Feeds whole blocks of zeros until PrewarmSamples() have gone through. */
    void prewarm (int maxBlock);

    double currentSampleRate = 48000.0;
    int currentMaxBlock = 0;
    bool hasBeenReset = false;
    bool prewarmEnabled = true;

private:
    double expectedSampleRate;
    std::optional<double> loudness, inputLevelDbu, outputLevelDbu;
    std::array<float, kMaxChunkFrames + simd::kRowPadding> inputChunk {}, outputChunk {};
};
} // namespace nam
