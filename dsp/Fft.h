#pragma once

#include <cstddef>
#include <memory>

namespace dsp
{
/** Single-precision float storage aligned for FFTW's SIMD code paths; every array handed
    to RealFft must come from here. */
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (size_t size);

    float* data() noexcept { return values.get(); }
    const float* data() const noexcept { return values.get(); }
    size_t size() const noexcept { return count; }
    float& operator[] (size_t i) noexcept { return values[i]; }
    float operator[] (size_t i) const noexcept { return values[i]; }

    void clear() noexcept;

private:
    struct Free
    {
        void operator() (float*) const noexcept;
    };
    std::unique_ptr<float[], Free> values;
    size_t count = 0;
};

/** Real FFT of a fixed power-of-two size with split real and imaginary spectra (size / 2 + 1
    bins each), so spectral multiply-adds vectorise without shuffles. The imaginary part
    of every spectrum handed over must lie exactly spectrumStride() floats after its real
    part (FFTW's plans assume a fixed separation). Unnormalised: an
    inverse after a forward transform scales by size. Planning allocates and may take a
    moment; forward and inverse neither allocate nor lock. */
class RealFft
{
public:
    explicit RealFft (size_t size);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    size_t size() const noexcept { return fftSize; }
    size_t numBins() const noexcept { return fftSize / 2 + 1; }

    /** numBins() rounded up to keep FFTW's alignment. */
    size_t spectrumStride() const noexcept { return (numBins() + 15) & ~size_t (15); }

    void forward (const float* input, float* real, float* imaginary) const noexcept;

    /** Destroys the spectrum it reads. */
    void inverse (float* real, float* imaginary, float* output) const noexcept;

private:
    size_t fftSize;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};

} // namespace dsp
