// The whole engine with its embedded models and cabinets and the factory default
// settings, at 44.1, 48 and 96 kHz and blocks of 32, 128 and 512: the share of one core
// the chain takes, in total and per stage.
//
// The total is the real processBlock. The stages are timed in a second pass over the same
// engine that calls the chain's own stage functions in processBlock's order; "rest" is the
// total less the stages (gains, mono sum, meters, fades). Cycles of both kinds alternate on
// one pinned core; each block position keeps its fastest time over the rounds.
#include "engine/EqAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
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

/** Plucked notes at a playing level with quiet gaps, the kind of signal the gate and the
    models see in use. */
void fillInput (juce::AudioBuffer<float>& buffer, int64_t firstFrame, double rate)
{
    for (int k = 0; k < buffer.getNumSamples(); ++k)
    {
        const double t = (double) (firstFrame + k) / rate;
        const int note = (int) (t / 0.25);
        const double sinceOnset = t - note * 0.25;
        const double frequency = 82.41 * std::pow (2.0, (note % 7) * 5.0 / 12.0);
        const double level = (note % 4 == 3) ? 0.0 : 0.3;
        const auto value = (float) (level * std::exp (-8.0 * sinceOnset) * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t));
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, k, value);
    }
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
struct Figures
{
    double total = 0.0;
    double stages[numStages] {};
};

/** Shares of one core, in percent. The chain's work repeats within a cycle of 16384
    samples (the cabinet's largest partition divides it), so each block position of the
    cycle keeps its fastest time over the rounds: what a burst from another process adds
    to one round drops out, and the sum over the cycle is the cost of the cycle. */
Figures measure (EqAudioProcessor& engine, double rate, int blockSize, int rounds)
{
    engine.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    constexpr int cycle = 16384;
    const int positions = std::max (1, cycle / blockSize);
    const double cycleNanoseconds = 1.0e9 * positions * blockSize / rate;
    int64_t frame = 0;

    std::vector<double> whole ((size_t) positions, 1.0e300);
    std::vector<std::array<double, numStages>> staged ((size_t) positions);
    for (auto& times : staged)
        times.fill (1.0e300);

    auto wholeCycle = [&] {
        for (int p = 0; p < positions; ++p, frame += blockSize)
        {
            fillInput (buffer, frame, rate);
            const auto start = Clock::now();
            engine.processBlock (buffer, midi);
            whole[(size_t) p] = std::min (whole[(size_t) p], nanosecondsSince (start));
        }
    };
    auto stagedCycle = [&] {
        for (int p = 0; p < positions; ++p, frame += blockSize)
        {
            fillInput (buffer, frame, rate);
            double times[numStages] {};
            EqAudioProcessorTestAccess::processTimed (engine, buffer, times);
            for (int s = 0; s < numStages; ++s)
                staged[(size_t) p][(size_t) s] = std::min (staged[(size_t) p][(size_t) s], times[s]);
        }
    };

    // Warm-up: the staged model and cabinet are taken over and the caches filled.
    wholeCycle();
    stagedCycle();
    std::fill (whole.begin(), whole.end(), 1.0e300);
    for (auto& times : staged)
        times.fill (1.0e300);

    for (int round = 0; round < rounds; ++round)
    {
        wholeCycle();
        stagedCycle();
    }

    Figures figures;
    for (int p = 0; p < positions; ++p)
    {
        figures.total += whole[(size_t) p];
        for (int s = 0; s < numStages; ++s)
            figures.stages[s] += staged[(size_t) p][(size_t) s];
    }
    figures.total *= 100.0 / cycleNanoseconds;
    for (auto& share : figures.stages)
        share *= 100.0 / cycleNanoseconds;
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

/** The engine writes its factory presets below HOME: give it a fresh one. */
void isolateHome()
{
    char pattern[] = "/tmp/zelvo-chain-bench-XXXXXX";
    if (const char* directory = mkdtemp (pattern))
    {
        setenv ("HOME", directory, 1);
        setenv ("TMPDIR", directory, 1);
    }
}
} // namespace

int main (int argc, char** argv)
{
    isolateHome();
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 25;
    const int core = pinToOneCore();

    juce::ScopedJuceInitialiser_GUI juce;
    SilentLogger silentLogger;
    juce::Logger::setCurrentLogger (&silentLogger);
    EqAudioProcessor engine;

    std::printf ("Whole chain, factory default settings, share of one core in %% (fastest of %d rounds per block "
                 "position, core %d)\n",
                 rounds, core);
    std::printf ("%6s %5s %7s", "rate", "block", "total");
    for (const auto* name : stageNames)
        std::printf (" %7s", name);
    std::printf (" %7s\n", "rest");

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 128, 512 })
        {
            const auto figures = measure (engine, rate, blockSize, rounds);
            double stageSum = 0.0;
            std::printf ("%6.0f %5d %7.3f", rate, blockSize, figures.total);
            for (double share : figures.stages)
            {
                std::printf (" %7.3f", share);
                stageSum += share;
            }
            std::printf (" %7.3f\n", figures.total - stageSum);
            std::fflush (stdout);
        }
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
