// nam-render MODEL.nam IN.f32 OUT.f32 --block N [--no-prewarm] [--slim V]
// Runs a model over raw mono float32 little-endian samples, for checking and timing.
#include "nam/ArchitectureRegistry.h"
#include "nam/ModelFactory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Renders a model over a file of raw mono float32 little-endian samples and writes the result in
// the same format. parseOptions fills Options from the command line. main then loads the model,
// applies the prewarm and slim settings, and reads the input. It widens the samples to double and
// feeds them to the model in blocks of the requested size. Any error is thrown as an exception,
// reported on stderr, and ends the program with status 1.
struct Options
{
    std::string model, input, output;
    int block = 0;
    bool prewarm = true;
    std::optional<double> slim;
};

const char* const usage = "usage: nam-render MODEL.nam IN.f32 OUT.f32 --block N [--no-prewarm] [--slim V]";

// A value is accepted only when std::stod consumes the whole text, so "64x" fails because parsing
// stops after two of three characters. An exception from std::stod resets the consumed count so it
// takes the same error path.
double parseNumber (const std::string& text, const char* what)
{
    std::size_t used = 0;
    double value = 0.0;
    try
    {
        value = std::stod (text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (used != text.size())
        throw std::runtime_error (std::string ("invalid ") + what + " \"" + text + "\"");
    return value;
}

Options parseOptions (int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--block" || arg == "--slim")
        {
            if (i + 1 >= argc)
                throw std::runtime_error (arg + " needs a value");
            const double v = parseNumber (argv[++i], arg == "--block" ? "block size" : "size value");
            if (arg == "--block")
            {
                // The round trip through int rejects fractions: 2.5 becomes 2, and 2.0 differs
                // from 2.5.
                if (v < 1 || v != (double) (int) v)
                    throw std::runtime_error ("the block size must be a whole number of at least 1");
                o.block = (int) v;
            }
            else
                o.slim = v;
        }
        else if (arg == "--no-prewarm")
            o.prewarm = false;
        else if (arg.rfind ("--", 0) == 0)
            throw std::runtime_error ("unknown option " + arg);
        else
            positional.push_back (arg);
    }
    // The --block value is already checked to be at least 1, so a block of 0 here means the option
    // was never given.
    if (positional.size() != 3 || o.block == 0)
        throw std::runtime_error (usage);
    o.model = positional[0];
    o.input = positional[1];
    o.output = positional[2];
    return o;
}

std::vector<float> readSamples (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw std::runtime_error ("cannot open " + path);
    // The whole file is read into memory before any conversion.
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    if (bytes.size() % 4 != 0)
        throw std::runtime_error (path + " is not a whole number of float32 samples");
    std::vector<float> samples (bytes.size() / 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (bytes.data() + 4 * i);
        // Assembling the bits from explicit bytes reads the samples as little-endian whatever the
        // host order. The top byte is cast to unsigned before shifting so it is not shifted into
        // the sign bit of int.
        const unsigned int bits = b[0] | (b[1] << 8) | (b[2] << 16) | ((unsigned int) b[3] << 24);
        static_assert (sizeof (float) == sizeof (unsigned int));
        std::memcpy (&samples[i], &bits, 4);
    }
    return samples;
}

void writeSamples (const std::string& path, const std::vector<float>& samples)
{
    std::vector<unsigned char> bytes (samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        unsigned int bits = 0;
        std::memcpy (&bits, &samples[i], 4);
        // The low byte is written first, mirroring readSamples.
        for (int k = 0; k < 4; ++k)
            bytes[4 * i + (std::size_t) k] = (unsigned char) (bits >> (8 * k));
    }
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
    // A single check here covers both a failed open and a failed write.
    if (! file)
        throw std::runtime_error ("cannot write " + path);
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        const Options options = parseOptions (argc, argv);
        nam::registerDefaultArchitectures();
        auto model = nam::get_dsp (nam::loadModelFile (options.model));
        model->SetPrewarmEnabled (options.prewarm);
        if (options.slim)
        {
            if (! model->IsSlimmable())
                throw std::runtime_error ("--slim: the model is not slimmable");
            model->SetSlimmableSize (*options.slim);
        }
        const auto input = readSamples (options.input);
        std::vector<double> in (input.begin(), input.end()), out (input.size());
        // The rate is fixed at 48000 Hz and the block size is given as the frame count per call.
        // Reset comes after the prewarm and slim settings and before any processing.
        model->Reset (48000.0, options.block);
        for (std::size_t start = 0; start < in.size(); start += (std::size_t) options.block)
        {
            double* inPointer = in.data() + start;
            double* outPointer = out.data() + start;
            // The last block may be shorter: 1000 samples with a block of 256 run as 256, 256, 256
            // and 232 frames.
            const int frames = (int) std::min<std::size_t> ((std::size_t) options.block, in.size() - start);
            // Each pointer is passed by address as a one-entry array of channel pointers, giving
            // one mono channel.
            model->process (&inPointer, &outPointer, frames);
        }
        // The double output is narrowed back to float for writing.
        writeSamples (options.output, std::vector<float> (out.begin(), out.end()));
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "nam-render: %s\n", e.what());
        return 1;
    }
}
