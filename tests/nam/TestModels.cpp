/*
 * Helpers shared by the model tests: they locate the model folders, read raw float fixtures, load
 * models from files or JSON text after registering the architectures, and play a signal through a
 * model in blocks whose sizes cycle through a pattern.
 */
#include "TestModels.h"

#include "nam/ArchitectureRegistry.h"
#include "nam/ModelFactory.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelvo::test
{
// Both folders come from macros defined at build time.
std::filesystem::path publicModelsDir() { return ZELVO_NAM_MODELS_DIR; }
std::filesystem::path fixturesDir() { return ZELVO_NAM_FIXTURES_DIR; }

std::vector<std::filesystem::path> publicModelFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator (publicModelsDir()))
        if (entry.path().extension() == ".nam")
            files.push_back (entry.path());
    // Sorted because directory_iterator order is unspecified; tests then visit models in a stable
    // order.
    std::sort (files.begin(), files.end());
    return files;
}

std::vector<float> readFloats (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw std::runtime_error ("cannot open " + path.string());
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // Trailing bytes that do not fill a float are dropped: a 10-byte file gives 2 values.
    std::vector<float> values (bytes.size() / sizeof (float));
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float));   // fixtures are little-endian, as is x86-64
    return values;
}

std::unique_ptr<nam::DSP> loadModel (const std::filesystem::path& path)
{
    // Registered on every load, so whichever test runs first finds the architectures in place.
    nam::registerDefaultArchitectures();
    return nam::get_dsp (nam::loadModelFile (path));
}

std::unique_ptr<nam::DSP> modelFromText (const std::string& text)
{
    nam::registerDefaultArchitectures();
    return nam::get_dsp (nam::parseModelText (text));
}

std::vector<float> render (nam::DSP& model, const std::vector<float>& input, const std::vector<int>& blockPattern)
{
    // Widened to double because process takes double channel pointers; output starts zeroed.
    std::vector<double> in (input.begin(), input.end()), out (input.size(), 0.0);
    std::size_t start = 0;
    for (std::size_t block = 0; start < in.size(); ++block)
    {
        // The last block is clipped to what remains: 10 samples with pattern { 4 } play as 4, 4,
        // 2. Empty input plays no block and returns empty.
        const int frames = (int) std::min<std::size_t> ((std::size_t) blockPattern[block % blockPattern.size()], in.size() - start);
        double* inPointer = in.data() + start;
        double* outPointer = out.data() + start;
        model.process (&inPointer, &outPointer, frames);
        start += (std::size_t) frames;
    }
    // Narrowed back to float to compare with the float fixtures.
    return std::vector<float> (out.begin(), out.end());
}
} // namespace zelvo::test
