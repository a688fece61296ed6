#pragma once

#include "engine/OnePoleFilter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

/** The reverb: per channel eight damped comb filters in parallel, four plain delay
    stages in series and a 300 Hz high-pass / 6000 Hz low-pass on the output. It
    scales the dry signal in place and writes the wet signal into ring buffers that
    the caller reads back later (the pre-delay).

    All buffers are allocated by init(); when one cannot be had, the reverb releases
    everything and stays inert (isReady() false): process() then leaves the dry signal
    and the rings untouched, so the host keeps running without a reverb. */
class StereoReverb
{
public:
    static constexpr int numCombs = 8;
    static constexpr int numDelayStages = 4;
    static constexpr int rightChannelSpread = 23;

    /** Returns a zero-filled array of n floats made with new[], or null. Tests pass a
        failing one; the default uses nothrow new. */
    using BufferAllocator = float* (*) (std::size_t n);
    static float* allocateZeroedBuffer (std::size_t n) noexcept;

    /** Sets the fields and allocates every comb and delay-stage line, zeroed, with the
        output filters tuned for 44100 Hz. wet is stored scaled by 3. */
    void init (float width, float wet, float damping, float roomSize,
               BufferAllocator allocate = &allocateZeroedBuffer) noexcept;

    /** Empties every line, clears filter stores and output filter states and retunes
        the output filters for the rate. Lengths, damping and feedback stay. */
    void setSampleRate (float rate) noexcept;

    /** Processes n samples. inL and inR (the same buffer in the one-channel call) are
        scaled in place by 1 - wet / 3; the wet signal goes to outL[position] and
        outR[position] (rings of ringLength), position advancing and wrapping. With
        channels 1, outL receives the average of both sides. Audio thread. */
    void process (float* inL, float* inR, float* outL, float* outR, int& position, int n, int channels) noexcept;

    /** Empties every line and clears the filters' memory; tuning stays. No allocation. */
    void clear() noexcept;

    /** False once a line, a comb's filter store or an output filter holds a NaN or an
        infinity. */
    bool isStateFinite() const noexcept;

    /** Frees every line; the reverb is inert afterwards. */
    void release() noexcept;

    /** True when init() got every buffer. */
    bool isReady() const noexcept { return ready; }

    static constexpr int ringLength = 8192;

    float wet = 0.0f;
    float width = 1.0f;
    float roomSize = 0.9f;

    struct Comb
    {
        std::unique_ptr<float[]> buffer;
        std::uint16_t size = 0;
        int index = 0;
        float damp = 0.0f;
        float feedback = 0.0f;
        float filterStore = 0.0f;
    };

    struct Stage
    {
        std::unique_ptr<float[]> buffer;
        std::uint16_t size = 0;
        int index = 0;
    };

    std::array<std::array<Comb, numCombs>, 2> combs;
    std::array<std::array<Stage, numDelayStages>, 2> allPasses;
    float wet1 = 0.0f, wet2 = 0.0f;
    std::array<OnePoleFilter, 2> highPass, lowPass;

private:
    void tuneOutputFilters (float rate) noexcept;

    bool ready = false;
};
