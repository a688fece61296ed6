// Convolution with a 24,001-tap response at 48 kHz, block sizes 32 to 2048: the kit's
// ImpulseResponse (planned for the block size, as the engine prepares it) against a plain
// direct-form FIR and juce::dsp::Convolution (zero latency, prepared for the block size),
// all in this process with the same response and input. Prints the mean cost per sample,
// the dearest block position's cost, the ratios, and the deviation from an exact (double
// precision) direct convolution.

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
#include <functional>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr size_t responseLength = 24001;
constexpr size_t benchFrames = 10 * 48000;  // ten seconds per engine and block size
constexpr size_t directFrames = 24000;      // the direct form is slow: half a second
constexpr size_t checkFrames = 30000;       // compared with the exact convolution

using Clock = std::chrono::steady_clock;

std::vector<float> makeResponse()
{
    std::mt19937 random (42);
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

std::vector<double> makeInput (size_t length)
{
    std::mt19937 random (7);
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

private:
    std::vector<float> reversed, history;
    size_t position = 0;
};

struct Timing
{
    double nanosecondsPerSample = 0.0;
    double worstBlockOverMean = 0.0;
    double worstBlockPerSample = 0.0; // the dearest block position, ns per sample of its block
};

using Process = std::function<void (const double*, double*, size_t)>;

// Runs each process over the input in blocks of blockSize, in passes that alternate
// between the processes (so a burst of load hits them alike). Every engine here repeats
// its work pattern within 16384 samples, so each block position within that cycle keeps
// its fastest time over all cycles and passes, which removes the other processes'
// interference on a shared machine. The mean is the mean position; the dearest block is
// the dearest position.
std::vector<Timing> timeBlocks (const std::vector<double>& input, size_t frames, size_t blockSize, const std::vector<Process>& processes)
{
    constexpr size_t cycle = 16384;
    constexpr int passes = 3;
    const size_t positions = std::max<size_t> (1, cycle / blockSize);
    std::vector<double> output (blockSize);
    std::vector<std::vector<double>> fastest (processes.size(), std::vector<double> (positions, 1.0e300));
    for (int pass = 0; pass < passes; ++pass)
        for (size_t e = 0; e < processes.size(); ++e)
        {
            size_t blocks = 0;
            for (size_t done = 0; done + blockSize <= frames; done += blockSize, ++blocks)
            {
                const auto blockStart = Clock::now();
                processes[e] (input.data() + done, output.data(), blockSize);
                const double t = std::chrono::duration<double, std::nano> (Clock::now() - blockStart).count();
                fastest[e][blocks % positions] = std::min (fastest[e][blocks % positions], t);
            }
        }
    std::vector<Timing> timings;
    for (const auto& times : fastest)
    {
        double sum = 0.0;
        for (double t : times)
            sum += t;
        const double mean = sum / static_cast<double> (positions);
        const double worst = *std::max_element (times.begin(), times.end());
        timings.push_back ({ mean / static_cast<double> (blockSize), worst / mean, worst / static_cast<double> (blockSize) });
    }
    return timings;
}

double maxDeviation (const std::vector<double>& input, const std::vector<float>& h, size_t blockSize,
                     const std::function<void (const double*, double*, size_t)>& process)
{
    std::vector<double> output (checkFrames);
    for (size_t done = 0; done < checkFrames; done += blockSize)
        process (input.data() + done, output.data() + done, std::min (blockSize, checkFrames - done));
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

#if ZELVO_BENCH_WITH_JUCE
struct JuceConvolution
{
    JuceConvolution (const std::vector<float>& h, size_t maxBlock)
    {
        convolution.prepare ({ rate, static_cast<juce::uint32> (maxBlock), 1 });
        juce::AudioBuffer<float> response (1, static_cast<int> (h.size()));
        std::copy (h.begin(), h.end(), response.getWritePointer (0));
        convolution.loadImpulseResponse (std::move (response), rate, juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        buffer.setSize (1, static_cast<int> (maxBlock));
        // The response is installed by a background thread and then faded in: run until it is.
        std::vector<double> silence (maxBlock, 0.0), out (maxBlock);
        while (convolution.getCurrentIRSize() != static_cast<int> (h.size()))
        {
            process (silence.data(), out.data(), maxBlock);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int i = 0; i < 200; ++i)
            process (silence.data(), out.data(), maxBlock);
        convolution.reset();
    }

    void process (const double* input, double* output, size_t n)
    {
        float* channel = buffer.getWritePointer (0);
        for (size_t i = 0; i < n; ++i)
            channel[i] = static_cast<float> (input[i]);
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 1, n);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        for (size_t i = 0; i < n; ++i)
            output[i] = channel[i];
    }

    juce::dsp::Convolution convolution;
    juce::AudioBuffer<float> buffer;
};
#endif

} // namespace

int main()
{
    const auto h = makeResponse();
    const auto input = makeInput (benchFrames);

    std::printf ("Convolution, %zu taps at %.0f Hz; ns per sample: mean, and the dearest block position (each position's "
                 "fastest over three alternating passes)\n",
                 h.size(), rate);
    std::printf ("%6s %5s %20s %20s %20s %10s %20s %20s %9s %10s\n", "block", "tick", "ImpulseResponse", "64-sample ticks",
                 "juce Convolution", "direct FIR", "vs JUCE mean/dearest", "64-tick plan vs JUCE", "vs FIR", "deviation");
    for (size_t blockSize : { 32, 64, 128, 256, 512, 1024, 2048 })
    {
        dsp::ImpulseResponse ir ({ h, rate }, rate, blockSize);
        auto runOurs = [&ir] (const double* in, double* out, size_t n) {
            double* channels[] = { const_cast<double*> (in) };
            const double* result = ir.Process (channels, 1, n)[0];
            std::copy (result, result + n, out);
        };
        // The plan for an unknown block size (64-sample ticks), which every block size
        // had before the plan followed the host's.
        dsp::ImpulseResponse unplanned ({ h, rate }, rate);
        auto runUnplanned = [&unplanned] (const double* in, double* out, size_t n) {
            double* channels[] = { const_cast<double*> (in) };
            const double* result = unplanned.Process (channels, 1, n)[0];
            std::copy (result, result + n, out);
        };
        std::vector<Process> processes { runOurs, runUnplanned };
       #if ZELVO_BENCH_WITH_JUCE
        JuceConvolution juceConvolution (h, blockSize);
        processes.push_back ([&] (const double* in, double* out, size_t n) { juceConvolution.process (in, out, n); });
       #endif
        const auto timings = timeBlocks (input, benchFrames, blockSize, processes);
        const auto ours = timings[0];
        const auto ticksOf64 = timings[1];
        const Timing juceTiming = timings.size() > 2 ? timings[2] : Timing {};

        DirectFir fir (h);
        const auto direct = timeBlocks (input, directFrames, blockSize, { [&fir] (const double* in, double* out, size_t n) { fir.process (in, out, n); } })[0];

        // Accuracy of this plan, through blocks of the prepared size.
        ir.reset();
        const double deviation = maxDeviation (input, h, blockSize, runOurs);

        std::printf ("%6zu %5zu %12.1f (%5.1f) %12.1f (%5.1f) %12.1f (%5.1f) %10.1f %11.2fx / %5.2fx %11.2fx / %5.2fx %8.1fx %10.1e\n",
                     blockSize, dsp::PartitionedConvolver::chooseTickSize (blockSize), ours.nanosecondsPerSample, ours.worstBlockPerSample,
                     ticksOf64.nanosecondsPerSample, ticksOf64.worstBlockPerSample, juceTiming.nanosecondsPerSample,
                     juceTiming.worstBlockPerSample, direct.nanosecondsPerSample, juceTiming.nanosecondsPerSample / ours.nanosecondsPerSample,
                     juceTiming.worstBlockPerSample / ours.worstBlockPerSample,
                     juceTiming.nanosecondsPerSample / ticksOf64.nanosecondsPerSample,
                     juceTiming.worstBlockPerSample / ticksOf64.worstBlockPerSample, direct.nanosecondsPerSample / ours.nanosecondsPerSample,
                     deviation);
        std::fflush (stdout);
    }

    // Accuracy against the exact convolution, with a varying block pattern.
    dsp::ImpulseResponse ir ({ h, rate }, rate, 512);
    const double oursError = maxDeviation (input, h, 37, [&ir] (const double* in, double* out, size_t n) {
        double* channels[] = { const_cast<double*> (in) };
        const double* result = ir.Process (channels, 1, n)[0];
        std::copy (result, result + n, out);
    });
    std::printf ("max deviation from exact convolution (input full scale, response of unit energy), blocks of 37 through a "
                 "plan for 512: ImpulseResponse %.2e",
                 oursError);
   #if ZELVO_BENCH_WITH_JUCE
    JuceConvolution juceConvolution (h, 128);
    const double juceError = maxDeviation (input, h, 128, [&] (const double* in, double* out, size_t n) { juceConvolution.process (in, out, n); });
    std::printf (", juce Convolution %.2e", juceError);
   #endif
    std::printf ("\n");
    return 0;
}
