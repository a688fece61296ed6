// dsp-render: the DSP kit on raw mono float32 little-endian files.
//
//   dsp-render conv IR IN.f32 OUT.f32 --rate R [--blocks 64,17,128]
//       Convolves IN (at rate R) with IR, built for rate R. IR is a WAV file or the
//       factory layout: an 8-byte little-endian double rate, then float32 samples.
//       Block sizes are cycled in the order given (default 128).
//   dsp-render resample IN.f32 OUT.f32 --host-rate R [--block N]
//       A round trip through ResamplingContainer (rendering rate 48000) with a callback
//       that copies its input; prints the latency in samples on standard error.
//
// OUT has the same length as IN. Any error: a one-line message and exit status 1.

#include "dsp/ImpulseResponse.h"
#include "dsp/ResamplingContainer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Thrown for every usage and input error; main catches it like any std::exception, prints its
// message on one line and returns 1.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// An empty file gives an empty vector, not an error; the callers decide whether that length is
// acceptable.
std::vector<unsigned char> readBytes (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw Failure ("cannot open " + path);
    return { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
}

// Assembles the bits least significant byte first, so the file is read as little-endian on any
// host; for example bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
float floatAt (const unsigned char* bytes)
{
    const uint32_t bits = uint32_t (bytes[0]) | uint32_t (bytes[1]) << 8 | uint32_t (bytes[2]) << 16 | uint32_t (bytes[3]) << 24;
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// The same for eight bytes: the loop starts at the last byte so that it ends up in the top bits.
double doubleAt (const unsigned char* bytes)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | bytes[i];
    double value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

// Samples are widened to double for the DSP kit; an empty file is accepted, and both commands then
// write an empty output.
std::vector<double> readRaw (const std::string& path)
{
    const auto bytes = readBytes (path);
    if (bytes.size() % 4 != 0)
        throw Failure (path + " is not raw float32: its size is not a multiple of 4");
    std::vector<double> samples (bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = floatAt (bytes.data() + 4 * i);
    return samples;
}

// Narrows each sample back to float32 and lays out its bytes low first, the inverse of floatAt;
// the stream state is checked only after the write, so a failed open and a failed write both end
// in Failure.
void writeRaw (const std::string& path, const std::vector<double>& samples)
{
    std::vector<unsigned char> bytes (4 * samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const auto value = static_cast<float> (samples[i]);
        uint32_t bits;
        std::memcpy (&bits, &value, sizeof bits);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + static_cast<size_t> (b)] = static_cast<unsigned char> (bits >> (8 * b));
    }
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    if (! file)
        throw Failure ("cannot write " + path);
}

// When stod throws, used stays 0, so the one check below rejects unparsable text, trailing
// characters such as 48k, zero, negatives, infinity and NaN (NaN fails rate > 0).
double parseRate (const std::string& text)
{
    size_t used = 0;
    double rate = 0.0;
    try
    {
        rate = std::stod (text, &used);
    }
    catch (const std::exception&)
    {
    }
    if (used != text.size() || ! (rate > 0.0) || ! std::isfinite (rate))
        throw Failure ("not a sample rate: " + text);
    return rate;
}

size_t parseBlock (const std::string& text)
{
    size_t used = 0;
    long long value = 0;
    try
    {
        value = std::stoll (text, &used);
    }
    catch (const std::exception&)
    {
    }
    // The upper bound is ImpulseResponse::maxBlockFrames, which is also the size of the scratch
    // buffer in convolve.
    if (used != text.size() || value < 1 || value > static_cast<long long> (dsp::ImpulseResponse::maxBlockFrames))
        throw Failure ("not a block size from 1 to 8192: " + text);
    return static_cast<size_t> (value);
}

// For the last piece find returns npos, and substr clamps the overflowing length to the end of the
// text; an empty piece, as in 64,,17 or a trailing comma, fails in parseBlock.
std::vector<size_t> parseBlocks (const std::string& text)
{
    std::vector<size_t> blocks;
    size_t start = 0;
    while (true)
    {
        const size_t comma = text.find (',', start);
        blocks.push_back (parseBlock (text.substr (start, comma - start)));
        if (comma == std::string::npos)
            return blocks;
        start = comma + 1;
    }
}

// Positional arguments and --name value options.
struct Arguments
{
    std::vector<std::string> positional;
    // Keyed by the full option text including the dashes; a repeated option keeps its last value.
    std::map<std::string, std::string> options;

    Arguments (int argc, char** argv, const std::vector<std::string>& known)
    {
        // Starts at argv[2], past the program name and the command word; an option always takes
        // the next argument as its value, even one that begins with --.
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            if (argument.rfind ("--", 0) == 0)
            {
                if (std::find (known.begin(), known.end(), argument) == known.end())
                    throw Failure ("unknown option " + argument);
                if (i + 1 >= argc)
                    throw Failure ("option " + argument + " needs a value");
                options[argument] = argv[++i];
            }
            else
            {
                positional.push_back (argument);
            }
        }
    }

    // An empty fallback marks the option as required, so no option can default to an empty string.
    std::string option (const std::string& name, const std::string& fallback) const
    {
        const auto found = options.find (name);
        if (found != options.end())
            return found->second;
        if (fallback.empty())
            throw Failure ("missing " + name);
        return fallback;
    }
};

std::unique_ptr<dsp::ImpulseResponse> loadImpulseResponse (const std::string& path, double rate)
{
    const auto bytes = readBytes (path);
    // The first four bytes decide the format: RIFF or RF64 means a WAV file, anything else must be
    // the factory layout.
    const bool audioFile = bytes.size() >= 4 && (std::memcmp (bytes.data(), "RIFF", 4) == 0 || std::memcmp (bytes.data(), "RF64", 4) == 0);
    if (audioFile)
    {
       #if ZELVO_DSP_RENDER_WAV
        auto ir = std::make_unique<dsp::ImpulseResponse> (path.c_str(), rate);
        // An empty raw audio buffer is the only sign checked here that the WAV file could not be
        // read.
        if (ir->getRawAudio().empty())
            throw Failure ("cannot read the WAV file " + path);
        return ir;
       #else
        throw Failure ("this build reads no WAV files (build with JUCE): " + path);
       #endif
    }

    // What follows the 8-byte rate must be whole float32 samples; for example 20 bytes give a rate
    // and 3 samples, while 18 bytes are rejected.
    if (bytes.size() < 8 || (bytes.size() - 8) % 4 != 0)
        throw Failure (path + " is neither a WAV file nor the factory layout (8-byte rate, float32 samples)");
    dsp::ImpulseResponse::IRData data;
    data.mRawAudioSampleRate = doubleAt (bytes.data());
    if (! (data.mRawAudioSampleRate > 0.0) || ! std::isfinite (data.mRawAudioSampleRate))
        throw Failure (path + " has no valid sample rate in its first 8 bytes");
    data.mRawAudio.resize ((bytes.size() - 8) / 4);
    for (size_t i = 0; i < data.mRawAudio.size(); ++i)
        data.mRawAudio[i] = floatAt (bytes.data() + 8 + 4 * i);
    // Both the IR's own rate and the processing rate go to ImpulseResponse.
    return std::make_unique<dsp::ImpulseResponse> (data, rate);
}

int convolve (int argc, char** argv)
{
    const Arguments arguments (argc, argv, { "--rate", "--blocks" });
    if (arguments.positional.size() != 3)
        throw Failure ("usage: dsp-render conv IR IN.f32 OUT.f32 --rate R [--blocks 64,17,128]");
    const double rate = parseRate (arguments.option ("--rate", ""));
    const auto blocks = parseBlocks (arguments.option ("--blocks", "128"));
    auto ir = loadImpulseResponse (arguments.positional[0], rate);
    auto signal = readRaw (arguments.positional[1]);

    // Sized for the largest block parseBlock accepts and reused for every block.
    std::vector<double> buffer (dsp::ImpulseResponse::maxBlockFrames);
    size_t next = 0;
    // next moves on once per block and wraps, cycling the sizes; for example 300 samples with
    // 64,17,128 run as blocks of 64, 17, 128, 64 and a last 27.
    for (size_t done = 0; done < signal.size(); next = (next + 1) % blocks.size())
    {
        const size_t n = std::min (blocks[next], signal.size() - done);
        std::copy_n (signal.begin() + static_cast<std::ptrdiff_t> (done), n, buffer.begin());
        double* channels[] = { buffer.data() };
        // Only channel 0 of the result is used; it is copied back over the samples just processed,
        // which is why OUT keeps IN's length.
        const double* out = ir->Process (channels, 1, n)[0];
        std::copy_n (out, n, signal.begin() + static_cast<std::ptrdiff_t> (done));
        done += n;
    }
    writeRaw (arguments.positional[2], signal);
    return 0;
}

int resample (int argc, char** argv)
{
    const Arguments arguments (argc, argv, { "--host-rate", "--block" });
    if (arguments.positional.size() != 2)
        throw Failure ("usage: dsp-render resample IN.f32 OUT.f32 --host-rate R [--block N]");
    const double hostRate = parseRate (arguments.option ("--host-rate", ""));
    const size_t block = parseBlock (arguments.option ("--block", "128"));
    auto signal = readRaw (arguments.positional[0]);

    // Constructed with the rendering rate, then Reset to the host rate given on the command line.
    dsp::ResamplingContainer container (48000.0);
    container.Reset (hostRate);
    std::vector<double> in (block), out (block);
    for (size_t done = 0; done < signal.size();)
    {
        const size_t n = std::min (block, signal.size() - done);
        std::copy_n (signal.begin() + static_cast<std::ptrdiff_t> (done), n, in.begin());
        double* inputs[] = { in.data() };
        double* outputs[] = { out.data() };
        // The callback copies its input to its output, so any change from IN to OUT comes from the
        // container's two rate conversions and its latency.
        container.ProcessBlock (inputs, outputs, n, [] (double** i, double** o, int frames) { std::copy (i[0], i[0] + frames, o[0]); });
        std::copy_n (out.begin(), n, signal.begin() + static_cast<std::ptrdiff_t> (done));
        done += n;
    }
    writeRaw (arguments.positional[1], signal);
    std::fprintf (stderr, "latency %zu samples\n", container.getLatency());
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    try
    {
        // argv[1] selects the subcommand; a missing or unknown one throws the combined usage,
        // which is reported like any other error.
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "conv")
            return convolve (argc, argv);
        if (command == "resample")
            return resample (argc, argv);
        throw Failure ("usage: dsp-render conv IR IN.f32 OUT.f32 --rate R [--blocks 64,17,128] | resample IN.f32 OUT.f32 --host-rate R [--block N]");
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "dsp-render: %s\n", error.what());
        return 1;
    }
}
