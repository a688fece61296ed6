#pragma once

#include <cmath>
#include <numbers>

/** A one-pole section y = b0 x + b1 x1 - a1 y1, used as the gentle high- and low-pass
    that colour the echoes and the reverb's output. */
struct OnePoleFilter
{
    float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f, x1 = 0.0f, y1 = 0.0f;

    /** High-pass: y = p (x - x1 + y1), p = exp(-2 pi f / rate), in single precision. */
    void setHighPass (float cutoffHz, double sampleRate) noexcept
    {
        const float p = std::exp (-2.0f * std::numbers::pi_v<float> * cutoffHz / (float) sampleRate);
        b0 = p;
        b1 = -p;
        a1 = -p;
    }

    /** Low-pass: y = (1 - q) x + q y1, q = exp(-2 pi f / rate), in single precision. */
    void setLowPass (float cutoffHz, double sampleRate) noexcept
    {
        const float q = std::exp (-2.0f * std::numbers::pi_v<float> * cutoffHz / (float) sampleRate);
        b0 = 1.0f - q;
        b1 = 0.0f;
        a1 = -q;
    }

    void resetState() noexcept { x1 = y1 = 0.0f; }

    float process (float x) noexcept
    {
        const float y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};
