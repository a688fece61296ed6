// The product's own amp models: every embedded file loads as the shape the engine
// expects, and one of them reproduces the training framework's output on held-out audio.
#include "nam/DSP.h"
#include "nam/ModelFactory.h"
#include "nam/ArchitectureRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::vector<float> readFloats (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<float> samples (fs::file_size (path) / sizeof (float));
    in.read (reinterpret_cast<char*> (samples.data()), (std::streamsize) (samples.size() * sizeof (float)));
    return samples;
}

std::vector<float> render (nam::DSP& model, const std::vector<float>& input, int blockSize)
{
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
} // namespace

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
        ASSERT_EQ (data.config.at ("submodels").size(), 2u);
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

    for (const int blockSize : { 64, 512 })
    {
        const auto output = render (*model, input, blockSize);
        double worst = 0.0;
        for (size_t k = 0; k < output.size(); ++k)
            worst = std::max (worst, (double) std::abs (output[k] - expected[k]));
        EXPECT_LT (worst, 1e-4) << "block " << blockSize;
    }
}
