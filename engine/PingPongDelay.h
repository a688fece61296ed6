#pragma once

#include "engine/OnePoleFilter.h"

#include <vector>

/** The stereo echo: the mono sum enters the left line, and every echo crosses to the
    other side before it is fed back, so repeats alternate left, right, left. Each
    side's echoes pass a 150 Hz high-pass and a 5000 Hz low-pass.

    Lines of up to 3 s are sized in the constructor and in prepare(); process() runs on
    the audio thread and neither allocates nor locks. */
class PingPongDelay
{
public:
    /** Lines of 3 s at the rate, zeroed. */
    explicit PingPongDelay (double sampleRate);

    /** Empties both lines and sizes them to 3 s at the new rate; rewinds the positions
        and retunes the filters. */
    void prepare (double sampleRate);

    /** In place on n samples of each side: echo after delaySamples (capped at the
        lines, nothing when below 1), mixed in with wet, fed back crosswise. */
    void process (float* left, float* right, int n, int delaySamples, float wet, float feedback) noexcept;

    int getMaxDelay() const noexcept { return maxDelay; }

    /** Empties both lines and the filters' memory; no allocation, for the audio thread. */
    void clear() noexcept;

    /** False once a line or a filter holds a NaN or an infinity. */
    bool isStateFinite() const noexcept;

    float outputGain = 1.0f;

private:
    void tuneFilters() noexcept;

    std::vector<float> lineL, lineR;
    int readL = 0, writeL = 0, readR = 0, writeR = 0;
    int maxDelay = 0;
    double sampleRate = 48000.0;
    OnePoleFilter highPassL, lowPassL, highPassR, lowPassR;
};
