#pragma once

#include "engine/StereoReverb.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>

/** The reverb stage of the engine: the reverb, the two tail rings it writes into and
    the read position that trails the write position by the 35 ms pre-delay.

    Everything is allocated in the constructor. If any buffer cannot be had, the stage
    stays inert: the dry signal passes unchanged and nothing is added. process() runs
    on the audio thread and neither allocates nor locks. */
class ReverbStage
{
public:
    static constexpr int ringLength = StereoReverb::ringLength;

    /** Sets up the reverb (width 1, wet 0, damping 0.55, room size 0.9) and the two
        zeroed rings; the pre-delay is that of 48000 Hz until prepare(). */
    explicit ReverbStage (StereoReverb::BufferAllocator allocate = &StereoReverb::allocateZeroedBuffer) noexcept;

    /** Empties the reverb's lines and retunes it for the rate; the pre-delay becomes
        (int) (0.035 rate) and the read position 0. The rings keep their contents. */
    void prepare (double sampleRate) noexcept;

    /** In place on the first numOutputChannels channels (one or two). reverbAmount is
        the raw "reverb" value, 0 to 1. */
    void process (juce::AudioBuffer<float>& buffer, int numOutputChannels, float reverbAmount) noexcept;

    /** Empties the reverb's lines and the tail rings; no allocation, for the audio
        thread. */
    void clearState() noexcept;

    /** False once the reverb or a tail ring holds a NaN or an infinity. */
    bool isStateFinite() const noexcept;

    /** False when an allocation failed and the stage passes its input through. */
    bool isActive() const noexcept { return reverb.isReady() && reverbTails[0] != nullptr && reverbTails[1] != nullptr; }

    StereoReverb reverb;
    std::array<std::unique_ptr<float[]>, 2> reverbTails;
    int reverbReadPosition = 0;
    int reverbPreDelay = 0;

private:
    void processChunk (float* out0, float* out1, int n) noexcept;
};
