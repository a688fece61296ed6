#pragma once

#include "dsp/WindowedSinc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp
{
/** Streaming rational sample-rate converter (one channel, doubles) on a polyphase table.

    Output j is the kernel centred at input position (j * down - delay) / up, where delay
    is an integer in units of 1 / up input samples, so the whole path stays exact integer
    arithmetic and the converter's delay is known to the sample. Inputs before the first
    one count as silence. prepare() allocates; push(), pull() and reset() do not. */
class PolyphaseResampler
{
public:
    /** up / down is output rate over input rate; maxPush is the largest push() to come. */
    void prepare (int64_t up, int64_t down, const WindowedSinc& kernel, int64_t delay, size_t maxPush);

    void reset() noexcept;

    /** False when the kept input history holds a NaN or an infinity. */
    bool isHistoryFinite() const noexcept;

    /** Appends numFrames input samples. */
    void push (const double* input, size_t numFrames) noexcept;

    /** Writes every output that the inputs so far determine, at most maxFrames; returns
        how many it wrote. */
    size_t pull (double* output, size_t maxFrames) noexcept;

    /** Number of outputs that n inputs in total determine. */
    int64_t outputsAfter (int64_t numInputs) const noexcept;

    int halfTaps() const noexcept { return kernelHalfTaps; }

private:
    int64_t up = 1, down = 1, delay = 0;
    int kernelHalfTaps = 1;
    std::vector<double> table;
    std::vector<double> history;
    int64_t historyStart = 0; // input index held at history[0]
    size_t historySize = 0;
    int64_t nextOutput = 0;
    // Position of the next output, floor((nextOutput * down - delay) / up) and the rest,
    // stepped without division.
    int64_t nextBase = 0, nextPhase = 0;
    int64_t baseStep = 0, phaseStep = 0;
};

} // namespace dsp
