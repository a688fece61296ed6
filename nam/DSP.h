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
        a model never resamples. Keeps a snapshot of the state it leaves (storage sized
        when the model was built). */
    virtual void Reset (double sampleRate, int maxBlock);

    /** Returns the model to the state its last Reset left by copying back that Reset's
        snapshot: what follows comes out bit for bit as after the Reset. No prewarming,
        no allocation, no lock, so the audio thread may call it. Before any Reset it
        only clears the history.
        The snapshot belongs to the block size of that Reset. Convolutional models
        (WaveNet, ConvNet, Linear) settle to the same state whatever the block size; an
        LSTM's state depends on how much silence it heard, which the block size rounds
        up, so call Reset again for a new block size to match a Reset exactly. */
    virtual void ResetFromSnapshot() noexcept;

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

    /** Copy the state that carries from chunk to chunk into, and back out of, the
        storage the model allocated when it was built. */
    virtual void saveSnapshot() noexcept = 0;
    virtual void restoreSnapshot() noexcept = 0;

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
