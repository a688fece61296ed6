#pragma once

#include "nam/DSP.h"
#include "nam/simd/Kernels.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::test
{
std::filesystem::path publicModelsDir();
std::filesystem::path fixturesDir();

/** Every public example model file. */
std::vector<std::filesystem::path> publicModelFiles();

std::vector<float> readFloats (const std::filesystem::path& path);

/** Loads a model file (registering the kit's architectures first). */
std::unique_ptr<nam::DSP> loadModel (const std::filesystem::path& path);

/** Loads a model from JSON text. */
std::unique_ptr<nam::DSP> modelFromText (const std::string& text);

/** Runs input through the model in blocks whose sizes cycle through the pattern. */
std::vector<float> render (nam::DSP& model, const std::vector<float>& input, const std::vector<int>& blockPattern);

/** Makes models built inside its lifetime use one kernel table. */
class ScopedKernels
{
public:
    explicit ScopedKernels (const nam::simd::KernelTable& table) { nam::simd::forceKernels (&table); }
    ~ScopedKernels() { nam::simd::forceKernels (nullptr); }
};
} // namespace zelvo::test
