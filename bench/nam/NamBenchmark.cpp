// Runs the model shapes the product uses and the common user files, block by block,
// and prints real-time factors, per-block times and FLOP rates against the core's peak.
#include "PeakThroughput.h"
#include "nam/ArchitectureRegistry.h"
#include "nam/ModelFactory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <chrono>
#include <memory>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Subject
{
    std::string name;
    nam::dspData data;
    std::optional<double> slim;
    double flopsPerSample = 0.0;
};

// Multiply-adds per sample of one layer array, counted from its config.
double waveNetMacs (const nlohmann::json& config)
{
    double macs = 0.0;
    for (const auto& a : config.at ("layers"))
    {
        const double c = a.at ("channels"), in = a.at ("input_size"), cond = a.at ("condition_size");
        const double b = a.value ("bottleneck", c);
        const auto n = a.at ("dilations").size();
        const bool gated = a.value ("gated", false);
        macs += in * c;
        for (std::size_t l = 0; l < n; ++l)
        {
            const double k = a.contains ("kernel_sizes") ? a.at ("kernel_sizes")[l].get<double>() : a.at ("kernel_size").get<double>();
            const double g = gated ? 2 * b : b;
            macs += g * (c * k + cond) + c * b + b;   // conv, mixin, layer1x1, skip sum
        }
        const bool newHead = a.contains ("head") && ! a.at ("head").is_null();
        const double hout = newHead ? a.at ("head").at ("out_channels").get<double>() : a.at ("head_size").get<double>();
        const double kh = newHead ? a.at ("head").at ("kernel_size").get<double>() : 1.0;
        macs += b * hout * kh;
    }
    return macs;
}

Subject fromFile (const std::string& name, const std::string& file, std::optional<double> slim, int submodel)
{
    Subject s;
    s.name = name;
    s.data = nam::loadModelFile (std::string (ZELVO_NAM_MODELS_DIR) + "/" + file);
    s.slim = slim;
    const auto& config = submodel >= 0 ? s.data.config.at ("submodels")[(std::size_t) submodel].at ("model").at ("config") : s.data.config;
    s.flopsPerSample = 2.0 * waveNetMacs (config);
    return s;
}

Subject lstm (int hidden, int layers)
{
    Subject s;
    s.name = "LSTM " + std::to_string (layers) + "x" + std::to_string (hidden);
    s.data.version = "0.5.4";
    s.data.architecture = "LSTM";
    s.data.config = { { "input_size", 1 }, { "hidden_size", hidden }, { "num_layers", layers } };
    s.data.expected_sample_rate = 48000.0;
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.3f, 0.3f);
    double macs = hidden + 1.0;
    for (int l = 0; l < layers; ++l)
    {
        const int inputs = l == 0 ? 1 : hidden;
        macs += 4.0 * hidden * (inputs + hidden);
        for (int i = 0; i < 4 * hidden * (inputs + hidden) + 4 * hidden + 2 * hidden; ++i)
            s.data.weights.push_back (uniform (random));
    }
    for (int i = 0; i < hidden + 1; ++i)
        s.data.weights.push_back (uniform (random));
    s.flopsPerSample = 2.0 * macs;
    return s;
}

struct Result
{
    double realTime;       // seconds of audio per second of one core, from the median block time
    double medianMicros, tailMicros;
    double meanRealTime;   // the same from the mean block's thread CPU time: what a host pays
    double meanMicros;
    int blocks;
};

// A second of noise, generated once, so that the timed runs do nothing but the model.
const std::vector<double>& noiseInput()
{
    static const std::vector<double> noise = [] {
        std::mt19937 random (1);
        std::normal_distribution<double> gaussian (0.0, 0.3);
        std::vector<double> samples (48000);
        for (auto& x : samples)
            x = gaussian (random);
        return samples;
    }();
    return noise;
}

// Median and 99.9th percentile of one run of per-block (wall-clock) times, and the
// thread CPU time of the whole run.
Result measureOnce (nam::DSP& model, int block, double seconds)
{
    std::vector<double> out ((std::size_t) block);
    const auto& noise = noiseInput();
    const int blocks = std::max (500, (int) (seconds * 48000.0 / block));
    const int blocksInNoise = (int) noise.size() / block;
    std::vector<double> times;
    times.reserve ((std::size_t) blocks);
    const double cpuStart = threadSeconds();
    for (int b = 0; b < blocks; ++b)
    {
        double* i = const_cast<double*> (noise.data()) + (std::size_t) ((b % blocksInNoise) * block);
        double* o = out.data();
        const auto start = std::chrono::steady_clock::now();
        model.process (&i, &o, block);
        times.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    const double cpuSeconds = threadSeconds() - cpuStart;
    std::sort (times.begin(), times.end());
    Result r;
    r.medianMicros = 1e6 * times[times.size() / 2];
    r.tailMicros = 1e6 * times[std::min (times.size() - 1, (std::size_t) (0.999 * (double) times.size()))];
    r.realTime = block / 48000.0 / (1e-6 * r.medianMicros);
    r.meanMicros = 1e6 * cpuSeconds / blocks;
    r.meanRealTime = block / 48000.0 / (1e-6 * r.meanMicros);
    r.blocks = blocks;
    return r;
}

// The median is what a core does between other processes' time slices; of five
// rounds the quietest counts, so a busy shared machine disturbs the figures less. The
// mean is taken over all five rounds' thread CPU time.
class Measurement
{
public:
    Measurement (const Subject& subject, int blockSize, const nam::simd::KernelTable* kernels) : block (blockSize)
    {
        nam::simd::forceKernels (kernels);
        model = nam::get_dsp (subject.data);
        nam::simd::forceKernels (chosenKernels);
        if (subject.slim)
            model->SetSlimmableSize (*subject.slim);
        model->Reset (48000.0, block);
        measureOnce (*model, block, 0.2);   // warm caches and clocks
    }

    void round (double seconds)
    {
        const Result r = measureOnce (*model, block, seconds);
        if (! best || r.medianMicros < best->medianMicros)
            best = r;
        cpuMicros += r.meanMicros * r.blocks;
        totalBlocks += r.blocks;
    }

    Result result() const
    {
        Result r = *best;
        r.meanMicros = cpuMicros / totalBlocks;
        r.meanRealTime = block / 48000.0 / (1e-6 * r.meanMicros);
        return r;
    }

    static inline const nam::simd::KernelTable* chosenKernels = nullptr;

private:
    int block;
    std::unique_ptr<nam::DSP> model;
    std::optional<Result> best;
    double cpuMicros = 0.0, totalBlocks = 0.0;
};

constexpr int rounds = 5;

// The core's peak, in thread CPU time, is measured between the rounds of the models it
// is compared with, and the best over the whole run counts: a share is only ever taken
// of a rate this run reached.
struct PeakTracker
{
    const char* instructionSet = "";
    double best = 0.0;

    void measure (int trials = 3) { best = std::max (best, measurePeakFlops (&instructionSet, trials)); }
};

Result measure (const Subject& subject, int block, double seconds, PeakTracker& peak)
{
    Measurement m (subject, block, Measurement::chosenKernels);
    for (int r = 0; r < rounds; ++r)
    {
        peak.measure();
        m.round (seconds / rounds);
    }
    return m.result();
}

// Every hidden size from 1 to 64 through the kit, beside the plain loop that sizes
// without a fixed kernel used to run (the kit's fallback, forced by a kernel table
// without LSTM kernels), round by round in one process.
void compareLstmSizes (const std::string& only, double seconds)
{
    static nam::simd::KernelTable plainLoop = Measurement::chosenKernels != nullptr ? *Measurement::chosenKernels : nam::simd::activeKernels();
    plainLoop.lstmKernel = [] (int) -> decltype (plainLoop.lstmKernel (0)) { return {}; };
    const int block = 64;
    std::printf ("\nLSTM hidden sizes, 1 layer, %d-sample blocks (ns per sample, median block; RTF of the kit)\n", block);
    std::printf ("%-12s %12s %12s %9s %9s\n", "model", "plain loop", "kit", "speed-up", "RTF kit");
    for (int hidden : { 1, 2, 3, 4, 5, 7, 8, 11, 12, 13, 16, 17, 20, 24, 31, 32, 33, 48, 63, 64 })
    {
        const Subject s = lstm (hidden, 1);
        if (s.name.find (only) == std::string::npos)
            continue;
        Measurement kit (s, block, Measurement::chosenKernels), loop (s, block, &plainLoop);
        for (int r = 0; r < rounds; ++r)
        {
            kit.round (seconds / rounds);
            loop.round (seconds / rounds);
        }
        const double kitNs = 1e3 * kit.result().medianMicros / block, loopNs = 1e3 * loop.result().medianMicros / block;
        std::printf ("%-12s %12.1f %12.1f %8.2fx %8.0fx\n", s.name.c_str(), loopNs, kitNs, loopNs / kitNs, kit.result().realTime);
    }
}
// Starting a model again from silence: a Reset (clear and prewarm, what a model coming
// into use cost on the audio thread) beside ResetFromSnapshot (a copy of the state that
// Reset left), alternated call by call in one process; median of each.
void compareRestarts (const std::vector<Subject>& subjects, const std::string& only)
{
    const int block = 64, calls = 41;
    std::printf ("\nStarting again from silence, %d-sample block (median per call)\n", block);
    std::printf ("%-30s %12s %18s %9s\n", "model", "Reset", "ResetFromSnapshot", "ratio");
    const auto timed = [] (auto&& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
    };
    for (const auto& s : subjects)
    {
        if (s.name.find (only) == std::string::npos)
            continue;
        auto model = nam::get_dsp (s.data);
        if (s.slim)
            model->SetSlimmableSize (*s.slim);
        std::vector<double> resets, restores;
        for (int c = 0; c < calls; ++c)
        {
            resets.push_back (timed ([&] { model->Reset (48000.0, block); }));
            restores.push_back (timed ([&] { model->ResetFromSnapshot(); }));
        }
        std::sort (resets.begin(), resets.end());
        std::sort (restores.begin(), restores.end());
        const double reset = resets[calls / 2], restore = restores[calls / 2];
        std::printf ("%-30s %9.0f us %15.2f us %8.0fx\n", s.name.c_str(), reset, restore, reset / restore);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 20.0;   // audio seconds per measurement
    const std::string only = argc > 2 ? argv[2] : "";                 // run only models whose name contains this
    if (argc > 3)                                                      // kernel variant: baseline, avx2 or avx512
        for (int k = 0; k < nam::simd::availableKernelCount(); ++k)
            if (std::string (nam::simd::availableKernels (k).name) == argv[3])
                Measurement::chosenKernels = &nam::simd::availableKernels (k);
    nam::simd::forceKernels (Measurement::chosenKernels);
    nam::registerDefaultArchitectures();
    PeakTracker peak;
    peak.measure();
    double load[3] {};
    getloadavg (load, 3);
    std::printf ("kernels: %s; core peak (%s) in thread CPU time, measured between every model's rounds, best of the run; "
                 "load average %.1f %.1f %.1f\n\n",
                 nam::simd::activeKernels().name, peak.instructionSet, load[0], load[1], load[2]);

    const std::vector<Subject> subjects = {
        fromFile ("A2 8-channel (amp model)", "A2.nam", 1.0, 1),
        fromFile ("A2 3-channel (amp model)", "A2.nam", 0.0, 0),
        fromFile ("standard 16-channel WaveNet", "wavenet_a1_standard.nam", std::nullopt, -1),
        lstm (16, 1),
    };
    struct Row
    {
        const Subject* subject;
        Result results[4];
    };
    const int blocks[4] = { 32, 64, 128, 512 };
    std::vector<Row> rows;
    for (const auto& s : subjects)
    {
        if (s.name.find (only) == std::string::npos)
            continue;
        Row row { &s, {} };
        for (int i = 0; i < 4; ++i)
            row.results[i] = measure (s, blocks[i], seconds, peak);
        rows.push_back (row);
    }

    // A model's rate above the best peak would mean the peak trials never got the core
    // to themselves: try harder, and if that fails, say so instead of printing the share.
    double highest = 0.0;
    for (const auto& row : rows)
        highest = std::max (highest, row.subject->flopsPerSample * 48000.0 * std::max (row.results[1].realTime, row.results[1].meanRealTime));
    for (int attempt = 0; attempt < 20 && highest > peak.best; ++attempt)
        peak.measure (10);

    std::printf ("%-30s %10s | %13s %13s %13s %13s | %8s %8s %8s | %7s %6s %6s\n", "model", "FLOP/smp", "RTF@32", "RTF@64",
                 "RTF@128", "RTF@512", "med@64", "mean@64", "p99.9@64", "GFLOP/s", "%peak", "mean");
    const auto share = [&] (double flops, char* text, std::size_t size) {
        if (flops <= peak.best)
            std::snprintf (text, size, "%5.1f%%", 100.0 * flops / peak.best);
        else
            std::snprintf (text, size, "%6s", ">peak");
    };
    bool abovePeak = false;
    for (const auto& row : rows)
    {
        std::printf ("%-30s %10.0f |", row.subject->name.c_str(), row.subject->flopsPerSample);
        for (const auto& r : row.results)
            std::printf (" %5.0fx/%5.0fx", r.realTime, r.meanRealTime);
        const Result& at64 = row.results[1];
        const double flops = row.subject->flopsPerSample * 48000.0 * at64.realTime;
        const double meanFlops = row.subject->flopsPerSample * 48000.0 * at64.meanRealTime;
        char medianShare[16], meanShare[16];
        share (flops, medianShare, sizeof medianShare);
        share (meanFlops, meanShare, sizeof meanShare);
        abovePeak = abovePeak || flops > peak.best || meanFlops > peak.best;
        std::printf (" | %6.2fus %6.2fus %6.2fus | %7.1f %6s %6s\n", at64.medianMicros, at64.meanMicros, at64.tailMicros, flops / 1e9,
                     medianShare, meanShare);
    }
    std::printf ("(RTF: from the median block of the quietest round / from the mean block's thread CPU time over all rounds;\n"
                 " peak: %.1f GFLOP/s, the best of the run's peak trials in thread CPU time; %%peak from the median block, mean from\n"
                 " the mean)\n",
                 peak.best / 1e9);
    getloadavg (load, 3);
    std::printf ("load average after the table: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    if (abovePeak)
        std::printf ("A model ran faster than the peak trials reached in this run (\">peak\"): the peak was not measured; no share "
                     "printed.\n");
    compareRestarts (subjects, only);
    compareLstmSizes (only, seconds / 4);
    return 0;
}
