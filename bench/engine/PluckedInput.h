#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

/** Plucked notes at a playing level with quiet gaps, the kind of signal the gate and the
    models see in use: seven seconds computed once at the rate (the notes' pattern
    repeats after 28 notes), then copied into each block, so that a timed render spends
    next to nothing on its input. Both channels get the same signal. */
class PluckedInput
{
public:
    explicit PluckedInput (double rate) : samples ((size_t) (7.0 * rate))
    {
        for (size_t k = 0; k < samples.size(); ++k)
        {
            const double t = (double) k / rate;
            const int note = (int) (t / 0.25);
            const double sinceOnset = t - note * 0.25;
            const double frequency = 82.41 * std::pow (2.0, (note % 7) * 5.0 / 12.0);
            const double level = (note % 4 == 3) ? 0.0 : 0.3;
            samples[k] = (float) (level * std::exp (-8.0 * sinceOnset) * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t));
        }
    }

    void fill (juce::AudioBuffer<float>& buffer, int64_t firstFrame) const
    {
        const auto length = (int64_t) samples.size();
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            for (int k = 0; k < buffer.getNumSamples(); ++k)
                out[k] = samples[(size_t) ((firstFrame + k) % length)];
        }
    }

private:
    std::vector<float> samples;
};
