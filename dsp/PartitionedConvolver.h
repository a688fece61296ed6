#pragma once

#include "dsp/Fft.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace dsp
{
/** Zero-latency convolution of one channel with a fixed response, for any block length.

    Work happens at ticks, every tickSize samples; the tick follows the block size the
    host is expected to send (chooseTickSize), so that large blocks pay for few, large
    transforms. Below 128-sample blocks the tick is 64 samples and the first 64 taps run
    as a direct-form filter, as does a whole response of at most 64 taps at any block
    size. From 128 on the tick is the block size (a power of two, up to 2048) and the
    first FFT level is a head: at every call it transforms the tick's input
    so far (later samples as zeros), multiplies by the first partition, adds the older
    partitions' sum prepared at the last tick and transforms back, which answers every
    sample at once, whatever the call's length.
    The rest of the response is split into levels of uniform FFT partitions (overlap-save
    with a frequency-domain delay line) whose size grows from level to level (64, 512,
    1024 for a 24,001-tap response at 64-sample ticks). With 64-sample ticks the first
    FFT level answers at once at each of its boundaries. Every later level starts at least
    two of its partitions into the response, so its result is due a whole period after
    its input is complete: it runs its forward transform at one tick in the middle of the
    period and the inverse at the next (ticks that no other level uses for its
    transforms) and spreads the multiply-adds of its older partitions over all ticks. No
    block therefore costs much more than another. Arithmetic is single precision.

    Construction plans and allocates everything; process() and reset() neither allocate,
    lock nor free. */
class PartitionedConvolver
{
public:
    static constexpr size_t headSize = 64;

    /** Size and partition count of each FFT level, in order; the planner's choice for a
        response of the given length. */
    struct Level
    {
        size_t partitionSize;
        size_t numPartitions;
        size_t offset; // first tap the level covers
    };
    static std::vector<Level> planLevels (size_t responseLength, size_t tickSize = headSize);

    /** The tick for blocks of expectedBlockSize (0 when unknown): 64 below 128, else the
        largest power of two not above the block size, at most 2048. */
    static size_t chooseTickSize (size_t expectedBlockSize) noexcept;

    /** Plans for blocks of expectedBlockSize; blocks of any other length work as well. */
    PartitionedConvolver (const float* response, size_t length, size_t expectedBlockSize = 0);
    ~PartitionedConvolver();

    size_t getLength() const noexcept { return length; }
    size_t getTickSize() const noexcept { return tickSize; }

    /** Clears all history; the next sample starts from silence. */
    void reset() noexcept;

    /** Convolves numFrames samples; input and output may be the same array. */
    void process (const double* input, double* output, size_t numFrames) noexcept;

private:
    struct FftLevel;
    struct FftHead;

    void processWithDirectHead (const double* input, double* output, size_t numFrames) noexcept;
    void processWithFftHead (const double* input, double* output, size_t numFrames) noexcept;
    void runTick() noexcept;
    /** Writes head + the later partitions' tail for count samples from position on, and
        clears those tail samples for the ring's next turn. */
    void mixTail (const float* head, double* output, size_t count) noexcept;
    void runLevelPhase (FftLevel&, size_t phase) noexcept;

    size_t length, tickSize;
    std::unique_ptr<FftHead> fftHead; // ticks above headSize only
    std::vector<float> headTaps; // reversed, so the head is a plain dot product per sample
    std::vector<float> headWindow;
    std::vector<std::unique_ptr<FftLevel>> levels;
    std::vector<float> inputRing, outputRing;
    size_t inputMask = 0, outputMask = 0;
    size_t position = 0; // samples processed since the last reset
};

} // namespace dsp
