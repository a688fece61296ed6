#pragma once

#include "engine/OnePoleFilter.h"

#include <vector>

/** The echo for a one-channel output: a line of up to 3 s whose echoes pass a 150 Hz
    high-pass and a 5000 Hz low-pass before they are heard and fed back.

    The line is sized in the constructor and in prepare(); process() runs on the audio
    thread and neither allocates nor locks. */
class MonoDelay
{
public:
    /** Line of 3 s at the rate, zeroed; feedback -0.4 until the stage sets it. */
    explicit MonoDelay (double sampleRate);

    /** Resizes the line to 3 s at the new rate without emptying what it keeps,
        rewinds the positions and retunes the filters. */
    void prepare (double sampleRate);

    /** In place on n samples: echo after delaySamples (capped at the line, nothing
        when below 1), mixed in with wet, fed back with the feedback field. */
    void process (float* buffer, int n, int delaySamples, float wet) noexcept;

    int getMaxDelay() const noexcept { return maxDelay; }

    /** Empties the line and the filters' memory; no allocation, for the audio thread. */
    void clear() noexcept;

    /** False once the line or a filter holds a NaN or an infinity. */
    bool isStateFinite() const noexcept;

    float outputGain = 1.0f;
    float feedback = -0.4f;

private:
    void tuneFilters() noexcept;

    int maxDelay = 0;
    std::vector<float> line;
    int read = 0, write = 0;
    double sampleRate = 48000.0;
    OnePoleFilter highPass, lowPass;
};
