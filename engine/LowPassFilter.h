#pragma once

/** A second-order low-pass (bilinear, resonance set by q) that the tone stage blends
    in when the treble control is turned down. Its coefficients follow from the cutoff
    at every sample, so it has no cache. Keeps separate state for two channels. */
class LowPassFilter
{
public:
    /** Sets rate and cutoff; q 0.707, state cleared. */
    void init (float newSampleRate, float newCutoffHz) noexcept;

    /** Takes a new rate and re-derives the angular cutoff. State is kept. */
    void setSampleRate (float rate) noexcept;

    void setQ (float newQ) noexcept        { q = newQ; }
    float getQ() const noexcept            { return q; }
    float getCutoff() const noexcept       { return cutoffHz; }
    float getSampleRate() const noexcept   { return sampleRate; }

    /** Filters one sample of channel 0 or 1. Audio thread. */
    float process (float x, int channel) noexcept;

private:
    void updateOmega() noexcept;

    float sampleRate = 48000.0f, cutoffHz = 1000.0f;
    float x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
    float q = 0.707f;
    float omega = 0.0f;
};
