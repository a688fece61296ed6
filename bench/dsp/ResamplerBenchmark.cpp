// Cost of a round trip host rate -> 48 kHz -> host rate (44.1 and 96 kHz, blocks of 128):
// the kit's ResamplingContainer against libsoxr and libsamplerate at comparable
// qualities, all in this process on the same input. Also prints each one's round-trip
// delay, found from an impulse (the container reports its own exactly).

#include "dsp/ResamplingContainer.h"

#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace
{
// The rate every round trip converts to and back from; the pass-through work in the middle runs at
// this rate.
constexpr double renderRate = 48000.0;
// Host samples offered per call; the scratch buffers below and in the callers are sized from it.
constexpr size_t blockSize = 128;
using Clock = std::chrono::steady_clock;

/** One round trip, block by block: n samples in, whatever is ready out. */
struct RoundTrip
{
    virtual ~RoundTrip() = default;
    virtual size_t process (const double* input, double* output, size_t n) = 0;
};

// The callback copies its input to its output unchanged, so the time measured is the container's
// two conversions alone; it always reports n samples out for n in.
struct Ours : RoundTrip
{
    explicit Ours (double hostRate) { container.Reset (hostRate); }
    size_t process (const double* input, double* output, size_t n) override
    {
        double* inputs[] = { const_cast<double*> (input) };
        double* outputs[] = { output };
        // The lambda is the render step at renderRate: the identity, so the round trip's output is
        // the resampled input.
        container.ProcessBlock (inputs, outputs, n, [] (double** i, double** o, int frames) { std::copy (i[0], i[0] + frames, o[0]); });
        return n;
    }
    dsp::ResamplingContainer container { renderRate };
};

struct Soxr : RoundTrip
{
    Soxr (double hostRate, unsigned long recipe)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const auto quality = soxr_quality_spec (recipe, 0);
        soxr_error_t error = nullptr;
        // Both directions share one I/O spec and quality recipe, so the pair is symmetric; the
        // error result is not examined here.
        up = soxr_create (hostRate, renderRate, 1, &error, &io, &quality, nullptr);
        down = soxr_create (renderRate, hostRate, 1, &error, &io, &quality, nullptr);
        // Room for one up-converted block: 128 samples at 44.1 kHz become about 140 at 48 kHz, and
        // at 96 kHz only 64, so 576 slots leave ample margin.
        rendered.resize (4 * blockSize + 64);
    }
    ~Soxr() override
    {
        soxr_delete (up);
        soxr_delete (down);
    }
    size_t process (const double* input, double* output, size_t n) override
    {
        size_t used = 0, made = 0, returned = 0;
        soxr_process (up, input, n, &used, rendered.data(), rendered.size(), &made);
        // The down stage may write up to 2 * n samples; callers pass blocks of 8 * blockSize,
        // which covers it.
        soxr_process (down, rendered.data(), made, &used, output, 2 * n, &returned);
        return returned;
    }
    soxr_t up = nullptr, down = nullptr;
    std::vector<double> rendered;
};

struct SampleRate : RoundTrip
{
    // The up ratio is output rate over input rate, e.g. 48000 / 44100 ≈ 1.088; the down stage uses
    // its reciprocal.
    SampleRate (double hostRate, int type) : ratioUp (renderRate / hostRate)
    {
        int error = 0;
        up = src_new (type, 1, &error);
        down = src_new (type, 1, &error);
        // libsamplerate is driven in single precision here, so each block is converted to float on
        // the way in and back to double on the way out.
        in.resize (blockSize);
        rendered.resize (4 * blockSize + 64);
        out.resize (4 * blockSize + 64);
    }
    ~SampleRate() override
    {
        src_delete (up);
        src_delete (down);
    }
    // Converts all of `count` samples, as libsamplerate may take fewer than offered.
    static size_t convert (SRC_STATE* state, double ratio, const float* source, size_t count, float* destination, size_t capacity)
    {
        size_t produced = 0;
        while (count > 0 && produced < capacity)
        {
            SRC_DATA data {};
            data.data_in = source;
            data.input_frames = static_cast<long> (count);
            data.data_out = destination + produced;
            data.output_frames = static_cast<long> (capacity - produced);
            data.src_ratio = ratio;
            src_process (state, &data);
            source += data.input_frames_used;
            count -= static_cast<size_t> (data.input_frames_used);
            produced += static_cast<size_t> (data.output_frames_gen);
            // Stops when a call makes no progress at all, which would otherwise loop forever, for
            // example when the state needs more input before it can produce anything.
            if (data.input_frames_used == 0 && data.output_frames_gen == 0)
                break;
        }
        return produced;
    }
    size_t process (const double* input, double* output, size_t n) override
    {
        std::transform (input, input + n, in.begin(), [] (double x) { return static_cast<float> (x); });
        const size_t made = convert (up, ratioUp, in.data(), n, rendered.data(), rendered.size());
        const size_t returned = convert (down, 1.0 / ratioUp, rendered.data(), made, out.data(), out.size());
        std::transform (out.begin(), out.begin() + static_cast<std::ptrdiff_t> (returned), output, [] (float x) { return static_cast<double> (x); });
        return returned;
    }
    double ratioUp;
    SRC_STATE *up = nullptr, *down = nullptr;
    std::vector<float> in, rendered, out;
};

// Keeps the fastest of three passes over the whole input, so time lost to other processes is
// mostly left out; output is overwritten block by block, as only the cost matters.
double nanosecondsPerSample (RoundTrip& roundTrip, const std::vector<double>& input)
{
    std::vector<double> output (8 * blockSize);
    double best = 1.0e300;
    for (int pass = 0; pass < 3; ++pass)
    {
        const auto start = Clock::now();
        for (size_t done = 0; done + blockSize <= input.size(); done += blockSize)
            roundTrip.process (input.data() + done, output.data(), blockSize);
        best = std::min (best, std::chrono::duration<double, std::nano> (Clock::now() - start).count() / static_cast<double> (input.size()));
    }
    return best;
}

// Round-trip delay as a real-time host would see it: the output peak's distance from an
// impulse at input sample 1000, plus the most input the converter ever held back (a
// host must emit as many samples as it receives, so it pre-fills that much silence).
double measuredDelay (RoundTrip& roundTrip, double hostRate)
{
    // Half a second at the host rate: 22050 samples at 44.1 kHz. That leaves room for the impulse
    // at 1000 plus any converter's delay.
    const auto length = static_cast<size_t> (0.5 * hostRate);
    std::vector<double> input (length, 0.0), output;
    input[1000] = 1.0;
    std::vector<double> block (8 * blockSize);
    double heldBack = 0.0;
    for (size_t done = 0; done + blockSize <= length; done += blockSize)
    {
        const size_t n = roundTrip.process (input.data() + done, block.data(), blockSize);
        output.insert (output.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t> (n));
        // Example: if after the first 128 input samples only 100 have come out, 28 are held back,
        // and a host would have to pre-fill 28 samples of silence.
        heldBack = std::max (heldBack, static_cast<double> (done + blockSize) - static_cast<double> (output.size()));
    }
    const auto peak = std::max_element (output.begin(), output.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); });
    // The largest absolute output value marks where the impulse reappears.
    return static_cast<double> (peak - output.begin()) - 1000.0 + heldBack;
}

} // namespace

int main()
{
    std::printf ("Round trip host -> 48 kHz -> host, blocks of %zu: ns per host sample, delay in host samples (ms)\n", blockSize);
    for (double hostRate : { 44100.0, 96000.0 })
    {
        // Reseeded for each host rate, so every converter at a given rate sees the same ten
        // seconds of input.
        std::mt19937 random (3);
        std::uniform_real_distribution<double> sample (-0.5, 0.5);
        std::vector<double> input (static_cast<size_t> (10.0 * hostRate));
        for (auto& x : input)
            x = sample (random);

        struct Entry
        {
            const char* name;
            std::function<std::unique_ptr<RoundTrip>()> make;
        };
        const std::vector<Entry> entries {
            { "ResamplingContainer (>=120 dB)", [=] { return std::make_unique<Ours> (hostRate); } },
            { "soxr HQ (20 bit)", [=] { return std::make_unique<Soxr> (hostRate, SOXR_HQ); } },
            { "soxr VHQ (28 bit)", [=] { return std::make_unique<Soxr> (hostRate, SOXR_VHQ); } },
            { "libsamplerate SINC_MEDIUM", [=] { return std::make_unique<SampleRate> (hostRate, SRC_SINC_MEDIUM_QUALITY); } },
            { "libsamplerate SINC_BEST", [=] { return std::make_unique<SampleRate> (hostRate, SRC_SINC_BEST_QUALITY); } },
        };

        std::printf ("%.0f Hz\n", hostRate);
        // The first entry is the container; every cost ratio printed is relative to its cost.
        double ours = 0.0;
        for (const auto& entry : entries)
        {
            auto timed = entry.make();
            const double cost = nanosecondsPerSample (*timed, input);
            if (ours == 0.0)
                ours = cost;
            // A fresh instance for the delay probe, so the impulse meets a converter in its
            // initial state rather than one primed by the timing run.
            auto probe = entry.make();
            const double delay = measuredDelay (*probe, hostRate);
            std::printf ("  %-30s %8.1f ns/sample (%5.2fx ours)  delay %6.1f (%.2f ms)", entry.name, cost, cost / ours, delay, 1000.0 * delay / hostRate);
            // Only the container reports its own latency, printed beside the measured delay for
            // comparison.
            if (auto* container = dynamic_cast<Ours*> (probe.get()))
                std::printf ("  reported %zu", container->container.getLatency());
            std::printf ("\n");
        }
    }
    return 0;
}
