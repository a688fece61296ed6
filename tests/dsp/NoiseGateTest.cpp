/*
 * Tests the noise gate made of a Trigger, which measures the input and reports a gain reduction in
 * dB to its listeners, and a Gain listener that applies it. runGate drives both in blocks as the
 * engine does, writing params and rate before each block, while a RecordingListener keeps the
 * reduction of the latest block for checking. Cases cover passing a loud signal bit for bit, a
 * linear opening ramp, hold then close, depth set by ratio, Process without allocation, and
 * recovery from a NaN detector by reset.
 */
#include "AllocationGuard.h"
#include "dsp/NoiseGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using dsp::noise_gate::Gain;
using dsp::noise_gate::Trigger;
using dsp::noise_gate::TriggerParams;

constexpr double rate = 48000.0;

// Keeps only the first channel of the latest call, replaced on every call.
class RecordingListener : public dsp::noise_gate::TriggerListener
{
public:
    void setGainReduction (const double* const* reductionDb, size_t, size_t numFrames) noexcept override
    {
        last.assign (reductionDb[0], reductionDb[0] + numFrames);
    }
    std::vector<double> last;
};

struct GateRun
{
    std::vector<double> input, output, reduction;
};

// Runs a signal through trigger and gain in blocks, as the engine does, params and rate
// written before each block.
GateRun runGate (const TriggerParams& params, const std::vector<double>& input, size_t block = 256)
{
    Trigger trigger;
    Gain gain;
    RecordingListener recorder;
    trigger.addListener (&gain);
    trigger.addListener (&recorder);

    GateRun run { input, std::vector<double> (input.size()), std::vector<double> (input.size()) };
    std::vector<double> buffer (block);
    for (size_t start = 0; start < input.size(); start += block)
    {
        // The last block may be shorter than `block`.
        const size_t n = std::min (block, input.size() - start);
        std::copy_n (input.begin() + static_cast<std::ptrdiff_t> (start), n, buffer.begin());
        trigger.setParams (params);
        trigger.setSampleRate (rate);
        double* channels[] = { buffer.data() };
        double** passed = trigger.Process (channels, 1, n);
        // The trigger's output pointers go straight into the gain, which applies the reduction the
        // trigger just reported to it.
        double** gated = gain.Process (passed, 1, n);
        std::copy_n (gated[0], n, run.output.begin() + static_cast<std::ptrdiff_t> (start));
        // Copied per block, since the recorder keeps only the latest block's reduction.
        std::copy_n (recorder.last.begin(), n, run.reduction.begin() + static_cast<std::ptrdiff_t> (start));
    }
    return run;
}

// Loud (-20 dBFS RMS square wave) for `loud` samples, then quiet (-80 dBFS) for `quiet`.
std::vector<double> loudThenQuiet (size_t loud, size_t quiet)
{
    std::vector<double> x (loud + quiet);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = ((i / 24) % 2 == 0 ? 1.0 : -1.0) * (i < loud ? 0.1 : 1.0e-4);
    return x;
}

const TriggerParams engineParams { 0.01, -40.0, 0.1, 0.005, 0.0, 0.01 };

TEST (NoiseGate, OpenGatePassesTheSignalUnchanged)
{
    // 2,400 samples is 50 ms, past the detector's rise and the open time.
    const auto run = runGate (engineParams, loudThenQuiet (48000, 0));
    // Opening takes the detector's rise plus the open time; from then on, bit for bit.
    for (size_t i = 2400; i < run.input.size(); ++i)
        ASSERT_EQ (run.output[i], run.input[i]) << i;
}

TEST (NoiseGate, OpensOverTheOpenTime)
{
    auto params = engineParams;
    params.time = 1.0e-6; // an instant detector isolates the envelope
    params.openTime = 0.01;
    const auto run = runGate (params, loudThenQuiet (4800, 0));
    // From full depth to none, linearly over 480 samples.
    const double depth = -Trigger::maxReductionDb;
    // The open time is 0.01 s * 48000 = 480 samples; after the first sample the reduction is depth
    // * (1 - 1/480), at sample 239 half the depth, and zero from sample 480.
    EXPECT_NEAR (run.reduction[0], depth * (1.0 - 1.0 / 480.0), 1.0e-9);
    EXPECT_NEAR (run.reduction[239], depth * 0.5, 1.0e-9);
    EXPECT_LT (run.reduction[478], 0.0);
    EXPECT_EQ (run.reduction[480], 0.0);
}

TEST (NoiseGate, HoldsThenClosesOverTheCloseTime)
{
    struct Case
    {
        double hold, close;
    };
    for (const auto [hold, close] : { Case { 0.0, 0.01 }, Case { 0.02, 0.01 }, Case { 0.01, 0.05 } })
    {
        auto params = engineParams;
        params.ratio = 0.001; // a hard gate: full depth just under the threshold
        params.holdTime = hold;
        params.closeTime = close;
        const size_t loud = 24000;
        // 100-sample blocks, so the hold and close times span many blocks.
        const auto run = runGate (params, loudThenQuiet (loud, 24000), 100);

        // The detector falls 10 log10(e) dB per time constant: from -20 to -40 dB.
        const double crossing = static_cast<double> (loud) + params.time * rate * std::log (100.0);
        const double holdEnd = crossing + hold * rate;
        const double closed = holdEnd + close * rate;
        // A margin of two samples allows for rounding at the crossing.
        for (size_t i = loud; i < static_cast<size_t> (holdEnd) - 2; ++i)
            ASSERT_EQ (run.output[i], run.input[i]) << "still open at " << i;
        EXPECT_LT (run.reduction[static_cast<size_t> (holdEnd) + 4], 0.0);
        const auto halfway = static_cast<size_t> ((holdEnd + closed) / 2.0);
        EXPECT_NEAR (run.reduction[halfway], -0.5 * Trigger::maxReductionDb, 0.5);
        EXPECT_GT (run.reduction[static_cast<size_t> (closed) - 4], -Trigger::maxReductionDb);
        const size_t after = static_cast<size_t> (closed) + 2;
        EXPECT_EQ (run.reduction[after], -Trigger::maxReductionDb) << "hold " << hold << " close " << close;
        // Fully closed, the output is the input times the linear gain of the full depth.
        EXPECT_NEAR (run.output[after] / run.input[after], std::pow (10.0, -Trigger::maxReductionDb / 20.0), 1.0e-15);
    }
}

TEST (NoiseGate, RatioSetsTheDepthBelowThreshold)
{
    // A steady signal 10 dB under the threshold: reduction (level - threshold) * (1 / ratio - 1).
    std::vector<double> x (48000, std::sqrt (1.0e-5)); // -50 dB mean square
    for (const double ratio : { 0.1, 0.5, 1.0 })
    {
        auto params = engineParams;
        params.ratio = ratio;
        const auto run = runGate (params, x);
        // For ratio 0.5 this is -10 * (2 - 1) = -10 dB; for ratio 1 no reduction at all.
        EXPECT_NEAR (run.reduction.back(), -10.0 * (1.0 / ratio - 1.0), 1.0e-6) << ratio;
    }
}

TEST (NoiseGate, ProcessNeitherAllocatesNorLocks)
{
    Trigger trigger;
    Gain gain;
    trigger.addListener (&gain);
    std::vector<double> buffer (8192, 0.01);
    double* channels[] = { buffer.data() };
    zelvo::test::AllocationGuard guard;
    // 8,192 fills the whole buffer; setParams and setSampleRate run under the guard too, so they
    // must not allocate either.
    for (size_t n : { 1, 64, 8192, 17 })
    {
        trigger.setParams (engineParams);
        trigger.setSampleRate (44100.0);
        gain.Process (trigger.Process (channels, 1, n), 1, n);
    }
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}

TEST (NoiseGate, ADetectorThatWentNaNIsToldAndResetOpensAgain)
{
    Trigger trigger;
    trigger.setParams (engineParams);
    std::vector<double> bad (16, std::nan ("")), loud (4800, 0.5);
    double* badChannels[] = { bad.data() };
    double* loudChannels[] = { loud.data() };
    EXPECT_TRUE (trigger.isStateFinite());
    // Sixteen NaN samples leave the detector state non-finite.
    trigger.Process (badChannels, 1, bad.size());
    EXPECT_FALSE (trigger.isStateFinite());

    RecordingListener listener;
    trigger.addListener (&listener);
    trigger.Process (loudChannels, 1, loud.size());
    EXPECT_LT (listener.last.back(), -100.0) << "a NaN detector holds the gate shut";

    // reset must restore a finite state, after which a loud signal opens the gate fully.
    trigger.reset();
    EXPECT_TRUE (trigger.isStateFinite());
    trigger.Process (loudChannels, 1, loud.size());
    EXPECT_EQ (listener.last.back(), 0.0) << "open again on a loud signal";
}

} // namespace
