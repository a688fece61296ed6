// Sweep test of the resampling container's filter: each direction on its own, with sine
// tones across the whole input band. Passband: gain within 0.05 dB up to 20 kHz.
// Rejection: nothing but the tone within 0-20 kHz of the output, 100 dB down or more.

#include "SpectrumAnalysis.h"
#include "dsp/ResamplingContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// Runs a ResamplingContainer with a 48 kHz rendering rate, one sine tone per run. In one direction
// the tone is fed in at the host rate and captured inside the callback; in the other it is
// generated inside the callback and captured from the host output. Each run collects somewhat more
// than 32768 frames, keeps only the last 32768 and hands them to measureTone. Across the sweep it
// keeps the largest gain error up to 20 kHz and the loudest spurious component. The parameterised
// suite repeats both directions and a latency bound for 44.1, 96 and 88.2 kHz hosts.
constexpr double pi = 3.14159265358979323846;
constexpr double renderRate = 48000.0;
constexpr double amplitude = 0.5;
constexpr size_t analysisFrames = 32768;
constexpr size_t blockFrames = 512;
constexpr double passbandHz = 20000.0;

struct SweepResult
{
    // Ripple is a magnitude in dB, so 0 is the best a sweep can report; spurious starts at the
    // same floor ToneMeasurement uses.
    double worstRippleDb = 0.0;
    double worstSpuriousDb = -400.0;
};

std::vector<double> sweepFrequencies (double nyquist)
{
    // Irregular steps so no tone sits on a simple ratio of the rates.
    std::vector<double> frequencies;
    // The step is nyquist / 47.3. For a 44.1 kHz host that is about 466.2 Hz, giving 48 tones from
    // 31.7 Hz up to about 21942 Hz.
    for (double f = 31.7; f < nyquist - 10.0; f += nyquist / 47.3)
        frequencies.push_back (f);
    // These add tones at the passband edge and 37 Hz below Nyquist, where the filter's transition
    // band is hardest on it; for 44.1 kHz the last is 22013 Hz.
    for (double f : { 19000.3, 19950.1, nyquist - 37.0 })
        frequencies.push_back (f);
    return frequencies;
}

// Host rate to the rendering rate: the tone enters as the host signal and is read where
// the callback receives it.
SweepResult sweepIntoRenderRate (double hostRate)
{
    SweepResult result;
    for (double tone : sweepFrequencies (0.5 * hostRate))
    {
        // A fresh container per tone keeps one tone's filter history out of the next measurement.
        dsp::ResamplingContainer container (renderRate);
        container.Reset (hostRate);
        std::vector<double> rendered;
        std::vector<double> in (blockFrames), out (blockFrames);
        size_t n = 0;
        // Frames reach the callback at the rendering rate in amounts that depend on the ratio, so
        // the loop runs on collected length rather than block count. At least 4096 extra frames
        // are dropped to skip filter start-up.
        while (rendered.size() < analysisFrames + 4096)
        {
            for (auto& x : in)
                x = amplitude * std::sin (2.0 * pi * tone * static_cast<double> (n++) / hostRate);
            double* inputs[] = { in.data() };
            double* outputs[] = { out.data() };
            // Copying input to output keeps the way back to the host fed; only the up-converted
            // side is measured here.
            container.ProcessBlock (inputs, outputs, blockFrames, [&] (double** i, double** o, int frames) {
                rendered.insert (rendered.end(), i[0], i[0] + frames);
                std::copy (i[0], i[0] + frames, o[0]);
            });
        }
        const std::vector<double> steady (rendered.end() - analysisFrames, rendered.end());
        // For a 96 kHz or 88.2 kHz host many tones lie above 24 kHz. measureTone then fits no tone
        // and only checks that nothing they leave lands in 0-20 kHz at the rendering rate.
        const auto m = zelvo::test::measureTone (steady, renderRate, tone, amplitude, passbandHz);
        // Gain error is only counted up to 20 kHz; tones above it are judged on spurious content
        // alone.
        if (tone <= passbandHz)
            result.worstRippleDb = std::max (result.worstRippleDb, std::abs (m.gainDb));
        result.worstSpuriousDb = std::max (result.worstSpuriousDb, m.spuriousDb);
    }
    return result;
}

// Rendering rate back to the host rate: the callback ignores its input and plays the tone.
SweepResult sweepFromRenderRate (double hostRate)
{
    SweepResult result;
    // This sweep covers the rendering band. For a 44.1 kHz host, tones above 22050 Hz must be
    // removed, and measureTone judges them on spurious level only.
    for (double tone : sweepFrequencies (0.5 * renderRate))
    {
        dsp::ResamplingContainer container (renderRate);
        container.Reset (hostRate);
        std::vector<double> hostOutput;
        std::vector<double> in (blockFrames, 0.0), out (blockFrames);
        size_t n = 0;
        while (hostOutput.size() < analysisFrames + 4096)
        {
            double* inputs[] = { in.data() };
            double* outputs[] = { out.data() };
            container.ProcessBlock (inputs, outputs, blockFrames, [&] (double**, double** o, int frames) {
                for (int i = 0; i < frames; ++i)
                    o[0][i] = amplitude * std::sin (2.0 * pi * tone * static_cast<double> (n++) / renderRate);
            });
            // The host-side output buffer is what this direction measures; the callback's input is
            // ignored.
            hostOutput.insert (hostOutput.end(), out.begin(), out.end());
        }
        const std::vector<double> steady (hostOutput.end() - analysisFrames, hostOutput.end());
        const auto m = zelvo::test::measureTone (steady, hostRate, tone, amplitude, passbandHz);
        if (tone <= passbandHz)
            result.worstRippleDb = std::max (result.worstRippleDb, std::abs (m.gainDb));
        result.worstSpuriousDb = std::max (result.worstSpuriousDb, m.spuriousDb);
    }
    return result;
}

class ResamplerQuality : public testing::TestWithParam<double>
{
};

void report (const char* direction, double hostRate, const SweepResult& result)
{
    std::printf ("[ quality  ] %.0f Hz %s: ripple %.5f dB to 20 kHz, strongest alias or image in 0-20 kHz %.1f dB\n", hostRate, direction,
                 result.worstRippleDb, result.worstSpuriousDb);
}

TEST_P (ResamplerQuality, IntoRenderRateIsFlatAndImageFree)
{
    const auto result = sweepIntoRenderRate (GetParam());
    report ("to 48 kHz", GetParam(), result);
    EXPECT_LE (result.worstRippleDb, 0.05);
    EXPECT_LE (result.worstSpuriousDb, -100.0);
}

TEST_P (ResamplerQuality, FromRenderRateIsFlatAndAliasFree)
{
    const auto result = sweepFromRenderRate (GetParam());
    report ("from 48 kHz", GetParam(), result);
    EXPECT_LE (result.worstRippleDb, 0.05);
    EXPECT_LE (result.worstSpuriousDb, -100.0);
}

TEST_P (ResamplerQuality, RoundTripLatencyIsWithinTwoMilliseconds)
{
    dsp::ResamplingContainer container (renderRate);
    container.Reset (GetParam());
    // Latency is in host-rate samples, so dividing by the host rate gives seconds. At 44.1 kHz the
    // 2 ms bound is 88.2 samples.
    EXPECT_LE (static_cast<double> (container.getLatency()) / GetParam(), 0.002);
}

INSTANTIATE_TEST_SUITE_P (HostRates, ResamplerQuality, testing::Values (44100.0, 96000.0, 88200.0));

} // namespace
