/*
 * Measures one tone in a steady signal in two separate ways. A least-squares fit of a cosine and a
 * sine at the tone frequency gives its gain against the given amplitude. A Kaiser-windowed FFT,
 * computed with FFTW, gives the strongest bin up to bandHz outside a guard band around the tone.
 * That bin is expressed relative to the peak a tone of the given amplitude would reach.
 */
#include "SpectrumAnalysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace zelvo::test
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    // This is the power series of I0, where each term is the previous one times x² / (4k²). It
    // stops once a term falls below 1e-18 of the sum; for x = 20 the terms peak near k = 10 and
    // then shrink quickly.
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 300; ++k)
        {
            term *= x * x / (4.0 * k * k);
            sum += term;
            if (term < sum * 1e-18)
                break;
        }
        return sum;
    }
} // namespace

ToneMeasurement measureTone (const std::vector<double>& signal, double rate, double toneHz, double amplitude, double bandHz)
{
    const size_t n = signal.size();
    ToneMeasurement result;

    // Least-squares fit of a cosine and a sine at the tone's frequency.
    if (toneHz < 0.5 * rate)
    {
        // These are the normal equations for y ≈ a·cos + b·sin, solved below by Cramer's rule.
        // When toneHz is at or above rate / 2, the fit is skipped and gainDb stays 0.
        double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
        for (size_t i = 0; i < n; ++i)
        {
            const double phase = 2.0 * pi * toneHz * static_cast<double> (i) / rate;
            const double c = std::cos (phase), s = std::sin (phase);
            cc += c * c;
            ss += s * s;
            cs += c * s;
            yc += signal[i] * c;
            ys += signal[i] * s;
        }
        const double determinant = cc * ss - cs * cs;
        const double a = (yc * ss - ys * cs) / determinant, b = (ys * cc - yc * cs) / determinant;
        result.gainDb = 20.0 * std::log10 (std::hypot (a, b) / amplitude);
    }

    // Kaiser window with beta 20: side lobes far below 150 dB, main lobe about 7 bins wide each side.
    constexpr double beta = 20.0;
    constexpr double guardBins = 12.0;
    std::vector<double> windowed (n);
    double windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // r runs from -1 at the first sample to +1 at the last, so n must be at least 2.
        const double r = 2.0 * static_cast<double> (i) / static_cast<double> (n - 1) - 1.0;
        const double w = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        windowed[i] = signal[i] * w;
        windowSum += w;
    }
    std::vector<std::complex<double>> spectrum (n / 2 + 1);
    auto* plan = fftw_plan_dft_r2c_1d (static_cast<int> (n), windowed.data(), reinterpret_cast<fftw_complex*> (spectrum.data()), FFTW_ESTIMATE);
    fftw_execute (plan);
    fftw_destroy_plan (plan);

    // A windowed sine of amplitude A peaks at A · Σw / 2 in its own bin, so spuriousDb is in dB
    // relative to the input amplitude.
    const double reference = amplitude * windowSum / 2.0;
    const double binHz = rate / static_cast<double> (n);
    double strongest = 0.0;
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        const double frequency = static_cast<double> (k) * binHz;
        if (frequency > bandHz)
            break;
        // Twelve bins on each side of the tone are skipped, wider than the window's main lobe, so
        // the tone's own skirt is not counted as spurious.
        if (toneHz < 0.5 * rate && std::abs (frequency - toneHz) <= guardBins * binHz)
            continue;
        if (std::abs (spectrum[k]) > strongest)
        {
            strongest = std::abs (spectrum[k]);
            result.spuriousHz = frequency;
        }
    }
    // The floor keeps log10 finite when every bin in band is exactly zero.
    result.spuriousDb = 20.0 * std::log10 (std::max (strongest, 1e-300) / reference);
    return result;
}

} // namespace zelvo::test
