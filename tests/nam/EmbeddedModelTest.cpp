// The product's own amp models: every embedded file loads as the shape the engine
// expects, one of them reproduces the training framework's output on held-out audio, and
// along the gain series distortion rises while loudness holds, at both sizes.
#include "nam/DSP.h"
#include "nam/ModelFactory.h"
#include "nam/ArchitectureRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Reads the whole file as raw floats in the machine's byte order; the count is the file size
// divided by four, so a trailing partial float is dropped.
std::vector<float> readFloats (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<float> samples (fs::file_size (path) / sizeof (float));
    in.read (reinterpret_cast<char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    return samples;
}

// Runs the input through the model in chunks of blockSize, converting to double and back; 1000
// samples at a block size of 512 go in as 512 then 488.
std::vector<float> render (nam::DSP& model, const std::vector<float>& input, int blockSize)
{
    // Resetting first makes each call start from the same state, so two renders of one model with
    // different block sizes can be held to the same expected output.
    model.Reset (48000.0, blockSize);
    std::vector<double> in (input.begin(), input.end()), out (input.size());
    for (size_t start = 0; start < in.size(); start += (size_t) blockSize)
    {
        double* inputs[1] = { in.data() + start };
        double* outputs[1] = { out.data() + start };
        model.process (inputs, outputs, (int) std::min ((size_t) blockSize, in.size() - start));
    }
    return { out.begin(), out.end() };
}
/** Magnitude of a one-second spectrum at one bin (bins 1 Hz apart at 48 kHz). */
double binMagnitude (const std::vector<double>& samples, int bin)
{
    // A single-bin DFT: the phasor turns by -2π·bin/N each sample, so with a one-second buffer at
    // 48 kHz bin 220 reads the 220 Hz content, the second harmonic of a 110 Hz tone.
    const auto step = std::polar (1.0, -2.0 * std::numbers::pi * bin / (double) samples.size());
    std::complex<double> phasor (1.0, 0.0), sum (0.0, 0.0);
    for (const auto sample : samples)
    {
        sum += sample * phasor;
        phasor *= step;
    }
    return std::abs (sum);
}

struct SteadyTone
{
    // thd is a plain ratio, not decibels; levelDb is mean power in dB relative to a constant
    // signal of 1.0.
    double thd = 0.0, levelDb = 0.0;
};

/** A 110 Hz sine at -12 dBFS for 1.5 s; THD (harmonics 2 to 40 over the fundamental,
    each the largest of five bins around it) from the last second, level over it all,
    measured as the model tools measure it. */
SteadyTone measureSteadyTone (nam::DSP& model)
{
    constexpr int rate = 48000;
    constexpr double frequency = 110.0;
    std::vector<float> sine ((size_t) (1.5 * rate));
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = (float) (std::pow (10.0, -12.0 / 20.0) * std::sin (2.0 * std::numbers::pi * frequency * (double) n / rate));
    const auto output = render (model, sine, 512);

    SteadyTone tone;
    double power = 0.0;
    for (const auto sample : output)
        power += (double) sample * sample;
    // The level covers all 72000 samples, the start included; the 1e-30 keeps log10 finite when
    // the output is silent, giving -300 dB.
    tone.levelDb = 10.0 * std::log10 (power / (double) output.size() + 1e-30);

    std::vector<double> windowed (rate);
    // Only the last 48000 samples, so the first half-second has settled before THD is measured;
    // the Hann curve below limits leakage between bins.
    const auto* last = output.data() + output.size() - rate;
    for (int n = 0; n < rate; ++n)
        windowed[(size_t) n] = last[n] * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / (rate - 1)));

    double fundamental = 0.0, harmonics = 0.0;
    for (int k = 1; k <= 40; ++k)
    {
        // Harmonic k sits at k·110 Hz, an exact bin since bins are 1 Hz apart; for k = 40 the
        // search covers bins 4398 to 4402.
        const auto centre = (int) std::lround (k * frequency);
        double peak = 0.0;
        for (int bin = centre - 2; bin <= centre + 2; ++bin)
            peak = std::max (peak, binMagnitude (windowed, bin));
        if (k == 1)
            fundamental = peak;
        else
            harmonics += peak * peak;
    }
    // For example, harmonic peaks of 0.1 and 0.05 over a fundamental of 1 give sqrt(0.0125), about
    // 0.112.
    tone.thd = std::sqrt (harmonics) / fundamental;
    return tone;
}
} // namespace

// Counting the loaded files keeps an empty or wrong directory from passing with no checks run.
TEST (EmbeddedModels, EveryFileIsATwoSizeSlimmableContainerAt48k)
{
    nam::registerDefaultArchitectures();
    int count = 0;
    for (const auto& entry : fs::directory_iterator (ZELVO_EMBEDDED_MODELS_DIR))
    {
        if (entry.path().extension() != ".nam")
            continue;
        SCOPED_TRACE (entry.path().filename().string());
        const auto data = nam::loadModelFile (entry.path());
        EXPECT_EQ (data.version, "0.7.0");
        EXPECT_EQ (data.architecture, "SlimmableContainer");
        EXPECT_EQ (data.expected_sample_rate, 48000.0);
        // ASSERT ends this test at a file without two submodels, so the [0] and [1] lookups below
        // run only when both exist.
        ASSERT_EQ (data.config.at ("submodels").size(), 2u);
        // With these breakpoints, size 0.25 in the gain test selects the first submodel and 1.0
        // the second, as the container test in HandComputedTest shows.
        EXPECT_EQ (data.config["submodels"][0]["max_value"].get<double>(), 0.5);
        EXPECT_EQ (data.config["submodels"][1]["max_value"].get<double>(), 1.0);
        EXPECT_NO_THROW ((void) nam::get_dsp (data));
        ++count;
    }
    EXPECT_GT (count, 0);
}

TEST (EmbeddedModels, FixtureModelMatchesTheTrainerOutput)
{
    nam::registerDefaultArchitectures();
    const fs::path fixtures (ZELVO_MODEL_FIXTURE_DIR);
    std::ifstream description (fixtures / "fixture.json");
    const auto fixture = nlohmann::json::parse (description);
    auto model = nam::get_dsp (nam::loadModelFile (fs::path (ZELVO_EMBEDDED_MODELS_DIR) / fixture["model"].get<std::string>()));
    const auto input = readFloats (fixtures / fixture["input"].get<std::string>());
    const auto expected = readFloats (fixtures / fixture["expected"]["1.0"].get<std::string>());
    ASSERT_EQ (input.size(), expected.size());

    // Only the block size changes between the two runs; each must stay within 1e-4 of the
    // fixture's expected samples at every index.
    for (const int blockSize : { 64, 512 })
    {
        const auto output = render (*model, input, blockSize);
        double worst = 0.0;
        for (size_t k = 0; k < output.size(); ++k)
            worst = std::max (worst, (double) std::abs (output[k] - expected[k]));
        EXPECT_LT (worst, 1e-4) << "block " << blockSize;
    }
}

TEST (EmbeddedModels, DistortionRisesWithGainAndLoudnessHoldsAtBothSizes)
{
    nam::registerDefaultArchitectures();
    // 0.25 and 1.0 lie on either side of the 0.5 breakpoint, so both submodels are measured.
    for (const double size : { 0.25, 1.0 })
    {
        SCOPED_TRACE ("size " + std::to_string (size));
        std::vector<SteadyTone> series;
        for (int step = 0; step <= 18; ++step)
        {
            char name[64];
            // Steps 0 to 18 name 19 files, gains 1.0 to 10.0; step 3 gives AMP1GAIN2.5.wav.nam.
            std::snprintf (name, sizeof (name), "AMP1GAIN%.1f.wav.nam", 1.0 + 0.5 * step);
            auto model = nam::get_dsp (nam::loadModelFile (fs::path (ZELVO_EMBEDDED_MODELS_DIR) / name));
            model->SetSlimmableSize (size);
            series.push_back (measureSteadyTone (*model));
        }

        double meanLevel = 0.0;
        for (const auto& tone : series)
            meanLevel += tone.levelDb / (double) series.size();
        for (size_t k = 0; k < series.size(); ++k)
        {
            const auto gain = 1.0 + 0.5 * (double) k;
            if (k > 0)
            {
                EXPECT_GT (series[k].thd, series[k - 1].thd) << "gain " << gain;
            }
            // Every model must sit within 3 dB of the series mean, whatever its gain, and the
            // check above requires distortion to rise at every step, not only overall.
            EXPECT_LT (std::abs (series[k].levelDb - meanLevel), 3.0) << "gain " << gain;
        }
    }
}
