// The whole engine with its embedded models and cabinets and the factory default
// settings, at 44.1, 48 and 96 kHz and blocks of 32, 128 and 512: the share of one core
// the chain takes, in total and per stage, and what a host sees of the same engine through
// the built VST3.
//
// The total is the real processBlock, twice: each block position's fastest time over the
// rounds (the best case) and the mean thread CPU time per block over all rounds. The
// stages are timed in a second pass over the same engine that calls the chain's own stage
// functions in processBlock's order; "rest" is the best total less the stages (gains, mono
// sum, meters, fades). Cycles of both kinds alternate on one pinned core.
//
// The plug-in path is the built VST3 bundle loaded through JUCE's VST3 hosting in a helper
// process (PluginPathRenderer.cpp) on the same core, a fresh instance at its defaults
// rendering the same input one cycle per round between the engine's cycles: its mean
// thread CPU time per block over the whole render.
//
// On a processor with AVX-512 a second engine, whose models were built with the AVX2
// kernels, runs its whole cycles interleaved with the first: the total an AVX2-only
// processor would see, and its models' share, side by side with the AVX-512 figures.
#include "engine/EqAudioProcessor.h"
#include "nam/simd/Kernels.h"
#include "PluckedInput.h"
#include "ThreadTime.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

enum Stage { gate, boost, amp, tone, cabinet, delay, reverb, numStages };
const char* const stageNames[numStages] = { "gate", "boost", "amp", "tone", "cabinet", "delay", "reverb" };

double nanosecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::nano> (Clock::now() - start).count();
}
} // namespace

/** Reaches into the engine to time its stages one by one (this executable's own friend). */
struct EqAudioProcessorTestAccess
{
    /** One block through the chain's stages in processBlock's order, adding each stage's
        time to stageTimes. Gains, meters and fades are left out: they are the rest. */
    static void processTimed (EqAudioProcessor& engine, juce::AudioBuffer<float>& buffer, double* stageTimes)
    {
        juce::ScopedNoDenormals noDenormals;
        const int n = buffer.getNumSamples();
        const auto* left = buffer.getReadPointer (0);
        const auto* right = buffer.getReadPointer (1);
        for (int k = 0; k < n; ++k)
            engine.monoBuffer[(size_t) k] = (left[k] + right[k]) * 0.5f;

        auto start = Clock::now();
        engine.runNoiseGate (n);
        stageTimes[gate] += nanosecondsSince (start);

        const double* ampOutput = engine.stageBuffer.data();
        start = Clock::now();
        if (engine.isGain2Value->load() > 0.5f)
        {
            engine.runModel (engine.boostModel.get(), engine.boostResampler, engine.monoBuffer.data(), engine.stageBuffer.data(), n);
            stageTimes[boost] += nanosecondsSince (start);
            start = Clock::now();
            engine.runAmpStage (engine.stageBuffer.data(), engine.monoBuffer.data(), n);
            ampOutput = engine.monoBuffer.data();
        }
        else
        {
            engine.runAmpStage (engine.monoBuffer.data(), engine.stageBuffer.data(), n);
        }
        stageTimes[amp] += nanosecondsSince (start);

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* out = buffer.getWritePointer (channel);
            for (int k = 0; k < n; ++k)
                out[k] = (float) ampOutput[k];
        }

        start = Clock::now();
        engine.toneStage.process (buffer, 2, engine.eq1Value->load(), engine.eq2Value->load());
        stageTimes[tone] += nanosecondsSince (start);

        start = Clock::now();
        engine.runCabinetStage (buffer, n);
        stageTimes[cabinet] += nanosecondsSince (start);

        start = Clock::now();
        engine.delayStage.process (buffer, 2, delayTempo (engine.getPlayHead(), false), engine.delayMixValue->load());
        stageTimes[delay] += nanosecondsSince (start);

        start = Clock::now();
        engine.reverbStage.process (buffer, 2, engine.reverbValue->load());
        stageTimes[reverb] += nanosecondsSince (start);
    }
};

namespace
{
/** The helper process that runs the built VST3 (see PluginPathRenderer.cpp), spoken to
    through a pipe each way. Started after this process pinned itself, so it inherits
    the core. */
class PluginPath
{
public:
    PluginPath()
    {
        // A helper that died must not take this process with it on the next request.
        std::signal (SIGPIPE, SIG_IGN);
        int toChild[2], fromChild[2];
        if (pipe (toChild) != 0 || pipe (fromChild) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], STDOUT_FILENO);
        for (int fd : { toChild[0], toChild[1], fromChild[0], fromChild[1] })
            posix_spawn_file_actions_addclose (&actions, fd);
        char program[] = ZELVO_BENCH_PLUGIN_PATH_RENDERER;
        char* arguments[] = { program, nullptr };
        const bool started = posix_spawn (&child, program, &actions, nullptr, arguments, environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        close (toChild[0]);
        close (fromChild[1]);
        requests = fdopen (toChild[1], "w");
        answers = fdopen (fromChild[0], "r");
        if (! started)
            child = -1;
        ready = started && requests != nullptr && answers != nullptr && answer() == "ready";
    }

    ~PluginPath()
    {
        if (requests != nullptr)
        {
            std::fprintf (requests, "quit\n");
            std::fclose (requests);
        }
        if (answers != nullptr)
            std::fclose (answers);
        if (child > 0)
            waitpid (child, nullptr, 0);
    }

    bool isReady() const { return ready; }

    void prepare (double rate, int blockSize)
    {
        if (! ready)
            return;
        std::fprintf (requests, "prepare %.1f %d\n", rate, blockSize);
        std::fflush (requests);
        ready = answer() == "ok";
    }

    /** The thread CPU time the helper spent on the blocks, in nanoseconds. */
    double render (int blocks)
    {
        if (! ready)
            return 0.0;
        std::fprintf (requests, "render %d\n", blocks);
        std::fflush (requests);
        const auto text = answer();
        ready = ! text.empty();
        return ready ? std::atof (text.c_str()) : 0.0;
    }

private:
    std::string answer()
    {
        char line[128];
        if (std::fgets (line, sizeof line, answers) == nullptr)
            return {};
        std::string text (line);
        while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    pid_t child = -1;
    FILE* requests = nullptr;
    FILE* answers = nullptr;
    bool ready = false;
};

struct Figures
{
    double total = 0.0, meanTotal = 0.0;
    double stages[numStages] {};
    double avx2Total = 0.0, avx2MeanTotal = 0.0, avx2Models = 0.0; // 0 without the AVX2-kernel engine
    double plugin = 0.0;                                           // 0 without the plug-in path
    double meanMicros = 0.0, pluginMicros = 0.0;                   // per block
};

/** Mean thread CPU time per block over whole cycles. */
struct MeanCost
{
    double nanoseconds = 0.0;
    int64_t blocks = 0;
    void add (double ns, int64_t count)
    {
        nanoseconds += ns;
        blocks += count;
    }
    double perBlock() const { return blocks > 0 ? nanoseconds / (double) blocks : 0.0; }
};

/** Each block position's fastest time over the rounds, summed over the cycle. */
struct FastestPerPosition
{
    explicit FastestPerPosition (int positions) : times ((size_t) positions, 1.0e300) {}
    void add (int position, double nanoseconds) { times[(size_t) position] = std::min (times[(size_t) position], nanoseconds); }
    void clear() { std::fill (times.begin(), times.end(), 1.0e300); }
    double sum() const
    {
        double total = 0.0;
        for (double t : times)
            total += t;
        return total;
    }
    std::vector<double> times;
};

/** Shares of one core, in percent. The chain's work repeats within a cycle of 16384
    samples (the cabinet's largest partition divides it), so each block position of the
    cycle keeps its fastest time over the rounds: what a burst from another process adds
    to one round drops out, and the sum over the cycle is the cost of the cycle at best.
    Beside it, the mean: thread CPU time over all rounds' whole cycles, what a host pays
    on average (preemption left out, cache and core sharing left in). */
Figures measure (EqAudioProcessor& engine, EqAudioProcessor* avx2Engine, PluginPath* plugin, double rate, int blockSize, int rounds)
{
    engine.prepareToPlay (rate, blockSize);
    if (plugin != nullptr)
        plugin->prepare (rate, blockSize);
    const PluckedInput input (rate);
    if (avx2Engine != nullptr)
        avx2Engine->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    constexpr int cycle = 16384;
    const int positions = std::max (1, cycle / blockSize);
    const double cycleNanoseconds = 1.0e9 * positions * blockSize / rate;

    FastestPerPosition whole (positions), avx2Whole (positions), avx2Models (positions);
    MeanCost wholeMean, avx2WholeMean, pluginMean;
    std::vector<FastestPerPosition> staged (numStages, FastestPerPosition (positions));

    // Each engine plays one continuous input, on through the whole and staged cycles; a
    // block's position in the cycle follows from its place in that input.
    int64_t frame = 0, avx2Frame = 0;
    auto positionOf = [&] (int64_t at) { return (int) ((at / blockSize) % positions); };
    // Untimed blocks before the cycles of the engine that did not run last, so that they
    // do not pay for the caches the other engine filled.
    const EqAudioProcessor* lastEngine = &engine;
    auto warmUp = [&] (EqAudioProcessor& e, int64_t& at) {
        if (&e == lastEngine)
            return;
        lastEngine = &e;
        for (int k = 0; k < std::max (1, 2048 / blockSize); ++k, at += blockSize)
        {
            input.fill (buffer, at);
            e.processBlock (buffer, midi);
        }
    };
    auto wholeCycle = [&] (EqAudioProcessor& e, int64_t& at, FastestPerPosition& fastest, MeanCost& mean) {
        warmUp (e, at);
        const double cpuStart = threadNanoseconds();
        for (int k = 0; k < positions; ++k, at += blockSize)
        {
            input.fill (buffer, at);
            const auto start = Clock::now();
            e.processBlock (buffer, midi);
            fastest.add (positionOf (at), nanosecondsSince (start));
        }
        mean.add (threadNanoseconds() - cpuStart, positions);
    };
    auto stagedCycle = [&] (EqAudioProcessor& e, int64_t& at, std::vector<FastestPerPosition>& fastest,
                            FastestPerPosition* models) {
        warmUp (e, at);
        for (int k = 0; k < positions; ++k, at += blockSize)
        {
            input.fill (buffer, at);
            double times[numStages] {};
            EqAudioProcessorTestAccess::processTimed (e, buffer, times);
            const int p = positionOf (at);
            for (int s = 0; s < (int) fastest.size(); ++s)
                fastest[(size_t) s].add (p, times[s]);
            if (models != nullptr)
                models->add (p, times[boost] + times[amp]);
        }
    };
    std::vector<FastestPerPosition> unusedStages;
    auto round = [&] {
        wholeCycle (engine, frame, whole, wholeMean);
        stagedCycle (engine, frame, staged, nullptr);
        if (avx2Engine != nullptr)
        {
            wholeCycle (*avx2Engine, avx2Frame, avx2Whole, avx2WholeMean);
            stagedCycle (*avx2Engine, avx2Frame, unusedStages, &avx2Models);
        }
        if (plugin != nullptr && plugin->isReady())
        {
            pluginMean.add (plugin->render (positions), positions);
            lastEngine = nullptr; // the helper's blocks went through the same caches
        }
    };

    // Warm-up: the staged model and cabinet are taken over and the caches filled.
    round();
    for (auto* fastest : { &whole, &avx2Whole, &avx2Models })
        fastest->clear();
    for (auto& fastest : staged)
        fastest.clear();
    wholeMean = avx2WholeMean = pluginMean = MeanCost {};

    for (int r = 0; r < rounds; ++r)
        round();

    const double toShare = 100.0 / cycleNanoseconds;
    const double blockNanoseconds = 1.0e9 * blockSize / rate;
    Figures figures;
    figures.total = whole.sum() * toShare;
    figures.meanTotal = 100.0 * wholeMean.perBlock() / blockNanoseconds;
    figures.meanMicros = 1.0e-3 * wholeMean.perBlock();
    if (plugin != nullptr && plugin->isReady() && pluginMean.blocks > 0)
    {
        figures.plugin = 100.0 * pluginMean.perBlock() / blockNanoseconds;
        figures.pluginMicros = 1.0e-3 * pluginMean.perBlock();
    }
    for (int s = 0; s < numStages; ++s)
        figures.stages[s] = staged[(size_t) s].sum() * toShare;
    if (avx2Engine != nullptr)
    {
        figures.avx2Total = avx2Whole.sum() * toShare;
        figures.avx2MeanTotal = 100.0 * avx2WholeMean.perBlock() / blockNanoseconds;
        figures.avx2Models = avx2Models.sum() * toShare;
    }
    return figures;
}

/** Runs on the core this process started on, so that timings do not migrate. */
int pinToOneCore()
{
    const int core = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO (&set);
    CPU_SET (core, &set);
    return sched_setaffinity (0, sizeof set, &set) == 0 ? core : -1;
}

/** Keeps the engine's prepare log line out of the table. */
struct SilentLogger : juce::Logger
{
    void logMessage (const juce::String&) override {}
};

/** The engine (and the plug-in path's instance) write their factory presets below HOME:
    give them a fresh one. */
void isolateHome()
{
    char pattern[] = "/tmp/zelvo-chain-bench-XXXXXX";
    if (const char* directory = mkdtemp (pattern))
    {
        const std::string home (directory);
        setenv ("HOME", home.c_str(), 1);
        setenv ("TMPDIR", home.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv ("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
    }
}
} // namespace

/** The second engine, its models built with the AVX2 kernels, when the processor has
    AVX-512 (so that the first engine runs those). */
std::unique_ptr<EqAudioProcessor> makeAvx2Engine()
{
    if (nam::simd::availableKernelCount() < 3 || std::getenv ("ZELVO_BENCH_NO_AVX2_ENGINE") != nullptr)
        return {};
    nam::simd::forceKernels (&nam::simd::availableKernels (1));
    auto engine = std::make_unique<EqAudioProcessor>();
    nam::simd::forceKernels (nullptr);
    return engine;
}

/** zelvo_engine_bench_chain [rounds [rate block]]: all rates and blocks, or one pair. */
int main (int argc, char** argv)
{
    isolateHome();
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 25;
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    std::vector<int> blockSizes { 32, 128, 512 };
    if (argc > 3)
    {
        rates = { std::atof (argv[2]) };
        blockSizes = { std::clamp (std::atoi (argv[3]), 1, 8192) };
    }
    const int core = pinToOneCore();

    juce::ScopedJuceInitialiser_GUI juce;
    SilentLogger silentLogger;
    juce::Logger::setCurrentLogger (&silentLogger);
    EqAudioProcessor engine;
    const auto avx2Engine = makeAvx2Engine();
    std::unique_ptr<PluginPath> plugin;
    if (std::getenv ("ZELVO_BENCH_NO_PLUGIN_PATH") == nullptr)
    {
        plugin = std::make_unique<PluginPath>();
        if (! plugin->isReady())
        {
            std::fprintf (stderr, "the plug-in path (%s) did not start: left out\n", ZELVO_BENCH_PLUGIN_PATH_RENDERER);
            plugin.reset();
        }
    }

    double load[3] {};
    getloadavg (load, 3);
    std::printf ("Whole chain, factory default settings, share of one core in %% (%d rounds, core %d, load average %.1f %.1f %.1f); "
                 "models on the %s kernels%s%s\n",
                 rounds, core, load[0], load[1], load[2], nam::simd::activeKernels().name,
                 avx2Engine != nullptr ? ", and the same engine with AVX2 model kernels interleaved" : "",
                 plugin != nullptr ? "; the built VST3 through JUCE's VST3 hosting interleaved" : "");
    std::printf ("best: each block position's fastest time over the rounds; mean: thread CPU time over all rounds' whole cycles\n");
    std::printf ("%6s %5s %7s %7s %8s %7s %8s", "rate", "block", "best", "mean", "us/block", "VST3", "us/block");
    for (const auto* name : stageNames)
        std::printf (" %7s", name);
    std::printf (" %7s", "rest");
    if (avx2Engine != nullptr)
        std::printf (" %9s %9s %11s", "AVX2 best", "AVX2 mean", "AVX2 models");
    std::printf ("\n");

    for (double rate : rates)
        for (int blockSize : blockSizes)
        {
            const auto figures = measure (engine, avx2Engine.get(), plugin.get(), rate, blockSize, rounds);
            double stageSum = 0.0;
            std::printf ("%6.0f %5d %7.3f %7.3f %8.2f %7.3f %8.2f", rate, blockSize, figures.total, figures.meanTotal, figures.meanMicros,
                         figures.plugin, figures.pluginMicros);
            for (double share : figures.stages)
            {
                std::printf (" %7.3f", share);
                stageSum += share;
            }
            std::printf (" %7.3f", figures.total - stageSum);
            if (avx2Engine != nullptr)
                std::printf (" %9.3f %9.3f %11.3f", figures.avx2Total, figures.avx2MeanTotal, figures.avx2Models);
            std::printf ("\n");
            std::fflush (stdout);
        }
    getloadavg (load, 3);
    std::printf ("load average at the end: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
