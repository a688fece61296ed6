#pragma once

#include "dsp/Fft.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace dsp
{
/** Zero-latency convolution of one channel with a fixed response, for any block length.

    The first headSize taps run as a direct-form filter. The rest is split into levels of
    uniform FFT partitions (overlap-save with a frequency-domain delay line) whose size
    grows from level to level (64, 512, 1024 for a 24,001-tap response). The first FFT
    level answers at once at each of its
    boundaries. Every later level starts at least two of its partitions into the
    response, so its result is due a whole period after its input is complete: it runs
    its forward transform at one tick in the middle of the period and the inverse at the
    next (ticks that no other level uses for its transforms) and spreads the multiply-adds
    of its older partitions over all ticks. No block therefore costs much more than
    another. Arithmetic is single precision.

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
    static std::vector<Level> planLevels (size_t responseLength);

    PartitionedConvolver (const float* response, size_t length);
    ~PartitionedConvolver();

    size_t getLength() const noexcept { return length; }

    /** Clears all history; the next sample starts from silence. */
    void reset() noexcept;

    /** Convolves numFrames samples; input and output may be the same array. */
    void process (const double* input, double* output, size_t numFrames) noexcept;

private:
    struct FftLevel;

    void runTick() noexcept;
    void runLevelPhase (FftLevel&, size_t phase) noexcept;

    size_t length;
    std::vector<float> headTaps; // reversed, so the head is a plain dot product per sample
    std::vector<float> headWindow;
    std::vector<std::unique_ptr<FftLevel>> levels;
    std::vector<float> inputRing, outputRing;
    size_t inputMask = 0, outputMask = 0;
    size_t position = 0; // samples processed since the last reset
};

} // namespace dsp
