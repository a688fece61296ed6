// Convolution with 24,001-tap responses at 48 kHz, block sizes 32 to 2048: the kit's
// ImpulseResponse (planned for the block size, as the engine prepares it) against
// juce::dsp::Convolution in both of its zero-latency modes (uniform partitions, and
// non-uniform at every head size tried, the one with the cheapest mean in the main
// table) and, for one channel, a plain direct-form FIR; one channel with one response
// (the engine's cabinet) and two channels with a response each. Prints the mean cost per
// sample, the dearest block position's cost, the ratios, each JUCE mode's difference
// from our output and our deviation from an exact (double precision) convolution.

#include "dsp/ImpulseResponse.h"
#include "dsp/PartitionedConvolver.h"

#if ZELVO_BENCH_WITH_JUCE
 #include <juce_dsp/juce_dsp.h>
 #include <thread>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr size_t responseLength = 24001;
constexpr size_t inputFrames = 10 * 48000;  // ten seconds of input
constexpr size_t passFrames = 24000;        // a pass: at most half a second, whole schedule cycles
constexpr int passes = 150;                 // about fifty seconds of audio per engine and block size
constexpr size_t directFrames = 24000;      // the direct form is slow: half a second,
constexpr int directPasses = 3;             // three times
constexpr size_t checkFrames = 30000;       // compared with the exact convolution

using Clock = std::chrono::steady_clock;

std::vector<float> makeResponse (unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> noise;
    std::vector<double> h (responseLength);
    double energy = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
    {
        h[i] = noise (random) * std::exp (-6.0 * static_cast<double> (i) / static_cast<double> (h.size()));
        energy += h[i] * h[i];
    }
    std::vector<float> response (h.size());
    for (size_t i = 0; i < h.size(); ++i)
        response[i] = static_cast<float> (h[i] / std::sqrt (energy));
    return response;
}

std::vector<double> makeInput (size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> sample (-1.0, 1.0);
    std::vector<double> x (length);
    for (auto& v : x)
        v = sample (random);
    return x;
}

/** A plain direct-form FIR in single precision: the history is stored twice so that every
    output is one contiguous, vectorised dot product. */
class DirectFir
{
public:
    explicit DirectFir (const std::vector<float>& h) : reversed (h.rbegin(), h.rend()), history (2 * h.size(), 0.0f) {}

    void process (const double* input, double* output, size_t n)
    {
        const size_t taps = reversed.size();
        for (size_t i = 0; i < n; ++i)
        {
            const auto x = static_cast<float> (input[i]);
            history[position] = x;
            history[position + taps] = x;
            position = (position + 1) % taps;
            const float* window = history.data() + position;
            // Eight four-lane vector sums (a plain reduction loop would stay scalar).
            using Vector = float __attribute__ ((vector_size (16)));
            Vector sums[8] = {};
            size_t k = 0;
            for (; k + 32 <= taps; k += 32)
                for (size_t v = 0; v < 8; ++v)
                {
                    Vector a, b;
                    std::memcpy (&a, reversed.data() + k + 4 * v, sizeof a);
                    std::memcpy (&b, window + k + 4 * v, sizeof b);
                    sums[v] += a * b;
                }
            const Vector sum = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
            float total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
            for (; k < taps; ++k)
                total += reversed[k] * window[k];
            output[i] = static_cast<double> (total);
        }
    }

    void reset()
    {
        std::fill (history.begin(), history.end(), 0.0f);
        position = 0;
    }

private:
    std::vector<float> reversed, history;
    size_t position = 0;
};

struct Timing
{
    double nanosecondsPerSample = 0.0;
    double worstBlockPerSample = 0.0; // the dearest block position, ns per sample of its block
    double threadCpuPerSample = 0.0;  // thread CPU time over all passes, ns per sample
};

double threadNanoseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return 1.0e9 * static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec);
}

/** One engine: processes frames [start, start + n) of its input into its own output. */
using Process = std::function<void (size_t start, size_t n)>;

/** An engine under test: its block call, how to bring it back to its state right after
    preparation, and the length in samples after which its work pattern repeats when it
    starts from that state (the least common multiple of its partition periods). */
struct Engine
{
    Process process;
    std::function<void()> reset;
    size_t period = 1;
};

// Runs each engine over the input in blocks of blockSize, in passes that alternate
// between the engines. Every engine is reset before each of its passes and a pass is a
// whole number of cycles, the cycle being a multiple of every engine's period: block
// position k of a cycle is then the same point of each engine's schedule in every cycle
// of every pass, so keeping each position's fastest time over all cycles removes the
// other processes' interference but keeps the periodic partition work where it falls.
// The mean is the mean position; the dearest block is the dearest position.
// Beside them, the thread CPU time of all passes (every block, none dropped, other
// processes' time slices left out). That one keeps the interference the machine's load
// brings (caches refilled after other processes ran), which changes from second to
// second: many short passes in turn give every engine the same share of it. Before each
// timed pass the engine runs one cycle untimed and is reset again, so that no engine
// pays for refilling caches that the previous engine's pass emptied.
std::vector<Timing> timeBlocks (size_t passLength, int numPasses, size_t blockSize, const std::vector<Engine>& engines)
{
    size_t cycle = blockSize;
    for (const auto& engine : engines)
        cycle = std::lcm (cycle, engine.period);
    if (cycle > inputFrames)
    {
        std::fprintf (stderr, "a schedule cycle of %zu samples does not fit the input of %zu\n", cycle, inputFrames);
        std::exit (1);
    }
    const size_t frames = std::min (std::max<size_t> (1, passLength / cycle), inputFrames / cycle) * cycle;
    const size_t positions = cycle / blockSize;
    const size_t blocksPerPass = frames / blockSize;
    std::vector<std::vector<double>> fastest (engines.size(), std::vector<double> (positions, 1.0e300));
    std::vector<double> cpu (engines.size(), 0.0);
    for (int pass = 0; pass < numPasses; ++pass)
        for (size_t e = 0; e < engines.size(); ++e)
        {
            const auto& engine = engines[e];
            engine.reset();
            for (size_t block = 0; block < positions; ++block)
                engine.process (block * blockSize, blockSize);
            engine.reset();
            const double cpuStart = threadNanoseconds();
            for (size_t block = 0; block < blocksPerPass; ++block)
            {
                const auto blockStart = Clock::now();
                engine.process (block * blockSize, blockSize);
                const double t = std::chrono::duration<double, std::nano> (Clock::now() - blockStart).count();
                fastest[e][block % positions] = std::min (fastest[e][block % positions], t);
            }
            cpu[e] += threadNanoseconds() - cpuStart;
        }
    std::vector<Timing> timings;
    for (size_t e = 0; e < engines.size(); ++e)
    {
        const auto& times = fastest[e];
        double sum = 0.0;
        for (double t : times)
            sum += t;
        const double mean = sum / static_cast<double> (positions);
        const double worst = *std::max_element (times.begin(), times.end());
        timings.push_back ({ mean / static_cast<double> (blockSize), worst / static_cast<double> (blockSize),
                             cpu[e] / static_cast<double> (static_cast<size_t> (numPasses) * frames) });
    }
    return timings;
}

/** Our convolver's period from reset: every level's partition (a level's transforms come
    once per partition length, its multiply-adds spread over that period) and the tick. */
size_t ourPeriod (size_t taps, size_t expectedBlockSize)
{
    const size_t tick = taps <= dsp::PartitionedConvolver::headSize ? dsp::PartitionedConvolver::headSize
                                                                     : dsp::PartitionedConvolver::chooseTickSize (expectedBlockSize);
    size_t period = tick;
    for (const auto& level : dsp::PartitionedConvolver::planLevels (taps, tick))
        period = std::lcm (period, level.partitionSize);
    return period;
}

/** Runs a process from its start over checkFrames in blocks of blockSize. */
void runFromStart (const Process& process, size_t blockSize)
{
    for (size_t done = 0; done < checkFrames; done += blockSize)
        process (done, std::min (blockSize, checkFrames - done));
}

double maxDeviationFromExact (const std::vector<double>& input, const std::vector<float>& h, const std::vector<double>& output)
{
    double worst = 0.0;
    for (size_t n = 0; n < checkFrames; ++n)
    {
        double exact = 0.0;
        for (size_t k = 0; k <= std::min (n, h.size() - 1); ++k)
            exact += static_cast<double> (h[k]) * input[n - k];
        worst = std::max (worst, std::abs (output[n] - exact));
    }
    return worst;
}

/** The kit's convolver as the engine's cabinet runs it: one ImpulseResponse per channel. */
struct OurConvolution
{
    OurConvolution (const std::vector<std::vector<float>>& responses, const std::vector<std::vector<double>>& in, size_t blockSize)
        : input (in), output (in.size(), std::vector<double> (in[0].size()))
    {
        for (const auto& h : responses)
            channels.push_back (std::make_unique<dsp::ImpulseResponse> (dsp::ImpulseResponse::IRData { h, rate }, rate, blockSize));
    }

    void process (size_t start, size_t n)
    {
        for (size_t c = 0; c < channels.size(); ++c)
        {
            double* source[] = { const_cast<double*> (input[c].data() + start) };
            const double* result = channels[c]->Process (source, 1, n)[0];
            std::copy (result, result + n, output[c].data() + start);
        }
    }

    void reset()
    {
        for (auto& channel : channels)
            channel->reset();
    }

    std::vector<std::unique_ptr<dsp::ImpulseResponse>> channels;
    const std::vector<std::vector<double>>& input;
    std::vector<std::vector<double>> output;
};

#if ZELVO_BENCH_WITH_JUCE
double maxDifference (const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b)
{
    double worst = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t n = 0; n < checkFrames; ++n)
            worst = std::max (worst, std::abs (a[c][n] - b[c][n]));
    return worst;
}

/** juce::dsp::Convolution, zero latency, in one of its two partitionings: uniform (head
    size 0) or non-uniform with the given head. Several channels take a response each
    (Stereo::yes), as a stereo cabinet would. */
struct JuceConvolution
{
    JuceConvolution (const std::vector<std::vector<float>>& responses, const std::vector<std::vector<double>>& in, size_t maxBlock,
                     int headSize)
        : convolution (juce::dsp::Convolution::NonUniform { headSize }), // head 0: the default, uniform partitions
          period (schedulePeriod (maxBlock, headSize, responses[0].size())),
          input (in),
          output (in.size(), std::vector<double> (in[0].size()))
    {
        const auto numChannels = static_cast<int> (responses.size());
        convolution.prepare ({ rate, static_cast<juce::uint32> (maxBlock), static_cast<juce::uint32> (numChannels) });
        juce::AudioBuffer<float> response (numChannels, static_cast<int> (responses[0].size()));
        for (int c = 0; c < numChannels; ++c)
            std::copy (responses[(size_t) c].begin(), responses[(size_t) c].end(), response.getWritePointer (c));
        convolution.loadImpulseResponse (std::move (response), rate,
                                         numChannels > 1 ? juce::dsp::Convolution::Stereo::yes : juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        buffer.setSize (numChannels, static_cast<int> (maxBlock));
        // A background thread builds the engine and the audio thread takes it over and fades
        // it in: feed silence until the new engine reports the full length, then past the
        // fade (a few blocks; 200 is far more), and clear what that left.
        juce::dsp::AudioBlock<float> block (buffer);
        for (int waited = 0; convolution.getCurrentIRSize() != static_cast<int> (responses[0].size()); ++waited)
        {
            if (waited > 20000)
            {
                std::fprintf (stderr, "juce Convolution did not load its response\n");
                std::exit (1);
            }
            buffer.clear();
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int i = 0; i < 200; ++i)
        {
            buffer.clear();
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
        convolution.reset();
    }

    /** JUCE's engines work in uniform partitions of their block: the head's block is the
        largest block rounded up to a power of two, and the non-uniform tail's is the head
        size, rounded the same way and at least 64; each repeats after its block. */
    static size_t schedulePeriod (size_t maxBlock, int headSize, size_t taps)
    {
        const auto headBlock = static_cast<size_t> (juce::nextPowerOfTwo (static_cast<int> (maxBlock)));
        if (headSize <= 0)
            return headBlock;
        const auto tailBlock = static_cast<size_t> (std::max (64, juce::nextPowerOfTwo (headSize)));
        return tailBlock < taps ? std::lcm (headBlock, tailBlock) : headBlock;
    }

    /** Clears the engines' history and the dry/wet and crossfade state. It keeps the
        loaded engine and starts no new load or fade (Convolution::reset() resets the
        engines it holds and leaves the crossfade finished), so the engine timed after a
        reset is the fully loaded one, from the start of its schedule. */
    void reset() { convolution.reset(); }

    void process (size_t start, size_t n)
    {
        for (size_t c = 0; c < input.size(); ++c)
        {
            float* channel = buffer.getWritePointer (static_cast<int> (c));
            for (size_t i = 0; i < n; ++i)
                channel[i] = static_cast<float> (input[c][start + i]);
        }
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), input.size(), n);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        for (size_t c = 0; c < input.size(); ++c)
        {
            const float* channel = buffer.getReadPointer (static_cast<int> (c));
            for (size_t i = 0; i < n; ++i)
                output[c][start + i] = channel[i];
        }
    }

    juce::dsp::Convolution convolution;
    const size_t period;
    const std::vector<std::vector<double>>& input;
    std::vector<std::vector<double>> output;
    juce::AudioBuffer<float> buffer;
};

// Head sizes tried for JUCE's non-uniform mode; the cheapest mean at each block size counts.
constexpr int juceHeadSizes[] = { 128, 256, 512, 1024, 2048, 4096, 8192 };
// Heads whose mean is within this factor of the cheapest count as equally cheap: their
// order changes from run to run.
constexpr double nearCheapest = 1.05;
#endif

void printLoad (const char* when)
{
    double load[3] {};
    getloadavg (load, 3);
    std::printf ("load average %s: %.1f %.1f %.1f\n", when, load[0], load[1], load[2]);
}

void printRatio (double anchor, double ours)
{
    if (anchor > 0.0)
        std::printf (" %6.2fx", anchor / ours);
    else
        std::printf (" %7s", "-");
}

/** One table: the kit against JUCE's two modes (and, for one channel, against the plan
    for an unknown block size and a direct FIR) at every block size. */
void compare (const std::vector<std::vector<float>>& responses, const std::vector<std::vector<double>>& input)
{
    const size_t numChannels = responses.size();
    const bool mono = numChannels == 1;
    std::printf ("\n%s: ns per %s, mean (dearest block position); each position of the schedule's cycle at its fastest over "
                 "150 alternating passes, every engine reset before each pass\n",
                 mono ? "One channel, one response (the engine's cabinet)" : "Two channels, a different response each",
                 mono ? "sample" : "stereo frame (both channels)");
    std::printf ("%6s %5s %15s %15s %15s %5s | %15s %15s | %19s %19s | %9s %9s %9s\n", "block", "tick", "ImpulseResponse",
                 "juce uniform", "juce non-unif.", "head", "64-sample ticks", "direct FIR", "uniform/ours m, w", "non-unif/ours m, w",
                 "vs exact", "vs unif.", "vs n-u");
    for (size_t blockSize : { 32, 64, 128, 256, 512, 1024, 2048 })
    {
        OurConvolution ours (responses, input, blockSize);
        const size_t convolvedLength = ours.channels[0]->getResponse().size();
        std::vector<Engine> engines { { [&] (size_t start, size_t n) { ours.process (start, n); }, [&] { ours.reset(); },
                                        ourPeriod (convolvedLength, blockSize) } };
        // The plan for an unknown block size (64-sample ticks), which every block size had
        // before the plan followed the host's.
        std::unique_ptr<OurConvolution> unplanned;
        if (mono)
        {
            unplanned = std::make_unique<OurConvolution> (responses, input, 0);
            engines.push_back ({ [&] (size_t start, size_t n) { unplanned->process (start, n); }, [&] { unplanned->reset(); },
                                 ourPeriod (convolvedLength, 0) });
        }
       #if ZELVO_BENCH_WITH_JUCE
        std::vector<std::unique_ptr<JuceConvolution>> juce;
        juce.push_back (std::make_unique<JuceConvolution> (responses, input, blockSize, 0));
        for (int head : juceHeadSizes)
            juce.push_back (std::make_unique<JuceConvolution> (responses, input, blockSize, head));
        const size_t firstJuce = engines.size();
        for (auto& engine : juce)
            engines.push_back ({ [e = engine.get()] (size_t start, size_t n) { e->process (start, n); }, [e = engine.get()] { e->reset(); },
                                 engine->period });
       #endif
        const auto timings = timeBlocks (passFrames, passes, blockSize, engines);
        const Timing& ourTiming = timings[0];
        const Timing unplannedTiming = mono ? timings[1] : Timing {};
        Timing uniform {}, nonUniform {}, nonUniformByCpu {};
        int bestHead = 0, bestHeadByCpu = 0;
        double uniformDifference = 0.0, nonUniformDifference = 0.0;
        std::string headMeans;

        ours.reset();
        runFromStart (engines[0].process, blockSize);
       #if ZELVO_BENCH_WITH_JUCE
        uniform = timings[firstJuce];
        size_t best = 1, bestByCpu = 1;
        for (size_t j = 1; j < juce.size(); ++j)
        {
            const auto& t = timings[firstJuce + j];
            if (t.nanosecondsPerSample < timings[firstJuce + best].nanosecondsPerSample)
                best = j;
            if (t.threadCpuPerSample < timings[firstJuce + bestByCpu].threadCpuPerSample)
                bestByCpu = j;
        }
        // Heads within a few per cent of each other on the mean differ about twice on their
        // dearest block, so which head is cheapest flips between runs and the dearest block
        // of that one head with it: every head's figures, and the dearest block's range over
        // the heads near the cheapest mean.
        double nearLeast = 1.0e300, nearMost = 0.0, allLeast = 1.0e300, allMost = 0.0;
        for (size_t j = 1; j < juce.size(); ++j)
        {
            const auto& t = timings[firstJuce + j];
            const double dearest = t.worstBlockPerSample / ourTiming.worstBlockPerSample;
            allLeast = std::min (allLeast, dearest);
            allMost = std::max (allMost, dearest);
            if (t.nanosecondsPerSample <= nearCheapest * timings[firstJuce + best].nanosecondsPerSample)
            {
                nearLeast = std::min (nearLeast, dearest);
                nearMost = std::max (nearMost, dearest);
            }
            char text[96];
            std::snprintf (text, sizeof text, "\n%15s head %4d: %7.1f (%6.1f) %6.2fx (%5.2fx), thread CPU %7.1f (%5.2fx)", "",
                           juceHeadSizes[j - 1], t.nanosecondsPerSample, t.worstBlockPerSample, t.nanosecondsPerSample / ourTiming.nanosecondsPerSample,
                           dearest, t.threadCpuPerSample, t.threadCpuPerSample / ourTiming.threadCpuPerSample);
            headMeans += text;
        }
        char range[160];
        std::snprintf (range, sizeof range, "\n%15s dearest block / ours over every head %.2f-%.2fx, over the heads within %.0f %% of the "
                       "cheapest mean %.2f-%.2fx", "", allLeast, allMost, (nearCheapest - 1.0) * 100.0, nearLeast, nearMost);
        headMeans += range;
        nonUniform = timings[firstJuce + best];
        nonUniformByCpu = timings[firstJuce + bestByCpu];
        bestHead = juceHeadSizes[best - 1];
        bestHeadByCpu = juceHeadSizes[bestByCpu - 1];
        // Both compute the same convolution: each mode's output against ours.
        for (size_t j : { size_t (0), best })
        {
            juce[j]->reset();
            runFromStart (engines[firstJuce + j].process, blockSize);
        }
        uniformDifference = maxDifference (ours.output, juce[0]->output);
        nonUniformDifference = maxDifference (ours.output, juce[best]->output);
       #endif

        Timing direct {};
        double deviation = 0.0;
        if (mono)
        {
            DirectFir fir (responses[0]);
            std::vector<double> firOutput (directFrames);
            direct = timeBlocks (directFrames, directPasses, blockSize,
                                 { { [&] (size_t start, size_t n) { fir.process (input[0].data() + start, firOutput.data() + start, n); },
                                     [&] { fir.reset(); }, 1 } })[0];
            deviation = maxDeviationFromExact (input[0], responses[0], ours.output[0]);
        }

        std::printf ("%6zu %5zu %7.1f (%5.1f) %7.1f (%5.1f) %7.1f (%5.1f) %5d |", blockSize, dsp::PartitionedConvolver::chooseTickSize (blockSize),
                     ourTiming.nanosecondsPerSample, ourTiming.worstBlockPerSample, uniform.nanosecondsPerSample, uniform.worstBlockPerSample,
                     nonUniform.nanosecondsPerSample, nonUniform.worstBlockPerSample, bestHead);
        if (mono)
            std::printf (" %7.1f (%5.1f) %15.1f |", unplannedTiming.nanosecondsPerSample, unplannedTiming.worstBlockPerSample,
                         direct.nanosecondsPerSample);
        else
            std::printf (" %15s %15s |", "-", "-");
        printRatio (uniform.nanosecondsPerSample, ourTiming.nanosecondsPerSample);
        printRatio (uniform.worstBlockPerSample, ourTiming.worstBlockPerSample);
        std::printf ("    ");
        printRatio (nonUniform.nanosecondsPerSample, ourTiming.nanosecondsPerSample);
        printRatio (nonUniform.worstBlockPerSample, ourTiming.worstBlockPerSample);
        if (mono)
            std::printf (" | %9.1e", deviation);
        else
            std::printf (" | %9s", "-");
        std::printf (" %9.1e %9.1e\n", uniformDifference, nonUniformDifference);
        std::printf ("%13s thread CPU mean: ours %.1f, uniform %.1f (%.2fx), non-uniform %.1f at head %d (%.2fx); non-uniform by head, "
                     "mean (dearest), over ours:%s\n",
                     "", ourTiming.threadCpuPerSample, uniform.threadCpuPerSample, uniform.threadCpuPerSample / ourTiming.threadCpuPerSample,
                     nonUniformByCpu.threadCpuPerSample, bestHeadByCpu, nonUniformByCpu.threadCpuPerSample / ourTiming.threadCpuPerSample,
                     headMeans.c_str());
       #if ZELVO_BENCH_WITH_JUCE
        // The two measures should rank the engines alike once every position is the same
        // point of each schedule: each JUCE mode's ratio to ours by the fastest positions
        // over its ratio by thread CPU (1 when they agree).
        const auto agreement = [&] (const Timing& fastestSide, const Timing& cpuSide) {
            return (fastestSide.nanosecondsPerSample / ourTiming.nanosecondsPerSample)
                 / (cpuSide.threadCpuPerSample / ourTiming.threadCpuPerSample);
        };
        std::printf ("%13s ratio by fastest positions / ratio by thread CPU: uniform %.2f, non-uniform %.2f (each measure's cheapest "
                     "head), %.2f (head %d for both); thread CPU at head %d: %.1f (%.2fx)\n",
                     "", agreement (uniform, uniform), agreement (nonUniform, nonUniformByCpu), agreement (nonUniform, nonUniform), bestHead,
                     bestHead, nonUniform.threadCpuPerSample, nonUniform.threadCpuPerSample / ourTiming.threadCpuPerSample);
       #endif
        if (mono)
            std::printf ("%13s thread CPU mean, 64-sample ticks: %.1f\n", "", unplannedTiming.threadCpuPerSample);
        std::fflush (stdout);
    }
}

} // namespace

int main()
{
    // The left response is the one every earlier run used; the right one is another
    // draw of the same kind, as a stereo cabinet's two microphones would differ.
    const std::vector<float> left = makeResponse (42), right = makeResponse (43);
    const std::vector<std::vector<double>> input { makeInput (inputFrames, 7), makeInput (inputFrames, 8) };

    std::printf ("Convolution, %zu-tap responses at %.0f Hz, zero latency everywhere. juce uniform: juce::dsp::Convolution's "
                 "default partitioning; juce non-unif.: NonUniform { head }, the head of the cheapest mean at that block size.\n"
                 "Ratios: JUCE's cost over ours (mean m, dearest block w). Deviations: ours against an exact double-precision "
                 "convolution (one channel), and the largest difference between our output and each JUCE mode's.\n",
                 left.size(), rate);
    printLoad ("at the start");
    compare ({ left }, { input[0] });
    compare ({ left, right }, input);
    printLoad ("at the end");

    // Accuracy against the exact convolution, with a varying block pattern.
    const std::vector<std::vector<double>> oneChannel { input[0] };
    OurConvolution odd ({ left }, oneChannel, 512);
    runFromStart ([&] (size_t start, size_t n) { odd.process (start, n); }, 37);
    std::printf ("\nmax deviation from exact convolution (input full scale, response of unit energy), blocks of 37 through a "
                 "plan for 512: ImpulseResponse %.2e",
                 maxDeviationFromExact (input[0], left, odd.output[0]));
   #if ZELVO_BENCH_WITH_JUCE
    JuceConvolution uniform ({ left }, oneChannel, 128, 0);
    runFromStart ([&] (size_t start, size_t n) { uniform.process (start, n); }, 128);
    std::printf (", juce Convolution (uniform, blocks of 128) %.2e", maxDeviationFromExact (input[0], left, uniform.output[0]));
   #endif
    std::printf ("\n");
    return 0;
}
