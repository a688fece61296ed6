// The tone stage across host rates: the output at every rate where the filters'
// formulas are stable is pinned bit for bit to a recording made before the stage was
// made cheaper and rate-proof; at every rate from 8 kHz up it stays finite and bounded.
#include "engine/ToneStage.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{
// Deterministic input: a 220 Hz tone under uniform noise from a fixed LCG, so the
// recording does not depend on a library's random distributions.
class TestSignal
{
public:
    explicit TestSignal (double sampleRate, float noiseAmplitude = 0.3f, float toneAmplitude = 0.4f)
        : rate (sampleRate), noise (noiseAmplitude), tone (toneAmplitude) {}

    float next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto uniform = (float) ((double) (state >> 40) / (double) (1ull << 24)) * 2.0f - 1.0f;
        const auto sine = (float) std::sin (2.0 * std::numbers::pi * 220.0 * (double) position++ / rate);
        return tone * sine + noise * uniform;
    }

private:
    double rate;
    float noise, tone;
    std::uint64_t state = 0x2545f4914f6cdd1dull;
    long position = 0;
};

struct ControlStep
{
    float eq1, eq2;
};

// A scenario: the controls in force for each tenth of a second (the last one holds),
// the channel count and whether the controls are settled before the first block.
struct Scenario
{
    const char* name;
    std::vector<ControlStep> steps;
    int channels;
    bool settledAtStart;
};

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all {
        { "defaults", { { 4.9f, 2.7f } }, 2, true },
        { "allUp", { { 6.0f, 6.0f } }, 2, true },
        { "allDown", { { -6.0f, -6.0f } }, 2, true },
        { "flat", { { 0.0f, 0.0f } }, 1, true },
        { "movingStereo", { { 4.9f, 2.7f }, { -6.0f, -6.0f }, { 6.0f, 6.0f }, { -2.0f, 3.0f }, { 0.5f, -0.5f }, { 1.0f, -4.0f } }, 2, false },
        { "movingMono", { { -3.0f, 5.0f }, { 6.0f, -6.0f }, { 0.0f, 0.0f }, { 2.5f, 2.5f }, { -6.0f, 6.0f } }, 1, false },
    };
    return all;
}

// Block sizes cycle so that ramps start, end and cross zero at every position of a block.
constexpr int blockSizes[] { 128, 1, 333, 512, 17, 64 };

struct Run
{
    std::vector<std::vector<float>> channels;
};

// Runs a scenario for the given number of seconds through a prepared stage.
Run runScenario (ToneStage& stage, const Scenario& scenario, double rate, double seconds,
                 float noiseAmplitude = 0.3f, float toneAmplitude = 0.4f)
{
    const int total = (int) (seconds * rate);
    const int stepLength = (int) (0.1 * rate);
    Run run;
    run.channels.assign ((size_t) scenario.channels, std::vector<float> ((size_t) total));
    TestSignal signal (rate, noiseAmplitude, toneAmplitude);
    for (int i = 0; i < total; ++i)
    {
        run.channels[0][(size_t) i] = signal.next();
        for (size_t ch = 1; ch < run.channels.size(); ++ch)
            run.channels[ch][(size_t) i] = 0.8f * run.channels[0][(size_t) i];
    }

    int position = 0, blockIndex = 0;
    while (position < total)
    {
        const int length = std::min (blockSizes[blockIndex++ % std::size (blockSizes)], total - position);
        const auto step = std::min ((size_t) (position / stepLength), scenario.steps.size() - 1);
        float* pointers[2] {};
        for (size_t ch = 0; ch < run.channels.size(); ++ch)
            pointers[ch] = run.channels[ch].data() + position;
        stage.process (pointers, scenario.channels, length, scenario.steps[step].eq1, scenario.steps[step].eq2);
        position += length;
    }
    return run;
}

// A stage as the engine holds it: built at 48000 Hz, then prepared for the rate, with
// the controls' first values already in place when they are settled at the start.
void prepareStage (ToneStage& stage, const Scenario& scenario, double rate)
{
    if (scenario.settledAtStart)
        stage.process (nullptr, 0, 0, scenario.steps[0].eq1, scenario.steps[0].eq2);
    stage.prepare (rate);
}

std::uint64_t hashOf (const Run& run)
{
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const auto& channel : run.channels)
        for (float sample : channel)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &sample, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
            {
                hash ^= (bits >> (8 * byte)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

constexpr double referenceSeconds = 0.7;

// Recorded from the stage as first built (coefficients recomputed on every change of a
// setting, the low-pass's on every sample), 0.7 s per scenario.
struct Reference
{
    double rate;
    const char* scenario;
    std::uint64_t hash;
};

const Reference references[] {
    { 32000.0, "defaults", 0xe2c3e384bb6e3169ull },
    { 32000.0, "allUp", 0x351417738b68d157ull },
    { 32000.0, "allDown", 0xb96578609c7a5ca5ull },
    { 32000.0, "flat", 0x6cbf321307009b90ull },
    { 32000.0, "movingStereo", 0x6b9c93c8cd10752ull },
    { 32000.0, "movingMono", 0x6bebf7c5a7ea9d66ull },
    { 44100.0, "defaults", 0x1fba80361e38b6b6ull },
    { 44100.0, "allUp", 0x9b4cce3e4fc90798ull },
    { 44100.0, "allDown", 0x9a82e5fc53d961full },
    { 44100.0, "flat", 0x91a261049d1b2ff6ull },
    { 44100.0, "movingStereo", 0x138a73bb265d817bull },
    { 44100.0, "movingMono", 0xe2738ce013bbe810ull },
    { 48000.0, "defaults", 0x5b3e7c1e71c3b009ull },
    { 48000.0, "allUp", 0xefe83d35341ae4e9ull },
    { 48000.0, "allDown", 0x21b31267defc700cull },
    { 48000.0, "flat", 0x8ca54854b2a6a8aull },
    { 48000.0, "movingStereo", 0x737dad12a8c3d200ull },
    { 48000.0, "movingMono", 0xe0bd2a1058deb8fdull },
    { 88200.0, "defaults", 0x76bb3d6650330907ull },
    { 88200.0, "allUp", 0x4beb8d70c6d5b7daull },
    { 88200.0, "allDown", 0x834d6299212e3b0full },
    { 88200.0, "flat", 0xeae89598c232a970ull },
    { 88200.0, "movingStereo", 0xc7f4c6d7110d3984ull },
    { 88200.0, "movingMono", 0xb55191b773d94448ull },
    { 96000.0, "defaults", 0x22420c7e1842f906ull },
    { 96000.0, "allUp", 0xbe8f70d777d84abeull },
    { 96000.0, "allDown", 0x430d0007642004bdull },
    { 96000.0, "flat", 0xb19e9b5cb6251765ull },
    { 96000.0, "movingStereo", 0x2e2699196f436489ull },
    { 96000.0, "movingMono", 0x158f5014a0ab473bull },
    { 176400.0, "defaults", 0x777d95163694b591ull },
    { 176400.0, "allUp", 0xa014524aa9d7cc11ull },
    { 176400.0, "allDown", 0x8ca5a0036b681f17ull },
    { 176400.0, "flat", 0x2ad12e51293ad6dbull },
    { 176400.0, "movingStereo", 0x226f35eb09cc4039ull },
    { 176400.0, "movingMono", 0x1989aec51c5d26f0ull },
    { 192000.0, "defaults", 0xa40a5507ce13c956ull },
    { 192000.0, "allUp", 0xa9577619ef879e79ull },
    { 192000.0, "allDown", 0x535dc8e012157ef8ull },
    { 192000.0, "flat", 0xdc5317ed5267fd5eull },
    { 192000.0, "movingStereo", 0x464a3e46769d5b12ull },
    { 192000.0, "movingMono", 0xf3a5a1b86cdb7196ull },
    { 384000.0, "defaults", 0xcabd4c29d79d2452ull },
    { 384000.0, "allUp", 0xf6fb0dcbfa29e450ull },
    { 384000.0, "allDown", 0x3103e1ccad5623c5ull },
    { 384000.0, "flat", 0x103756c93975eaffull },
    { 384000.0, "movingStereo", 0xe8bd45b78d5047bull },
    { 384000.0, "movingMono", 0x71144ca4903140d3ull },
};

std::uint64_t referenceFor (double rate, const std::string& scenario)
{
    for (const auto& reference : references)
        if (reference.rate == rate && scenario == reference.scenario)
            return reference.hash;
    return 0;
}

constexpr double referenceRates[] { 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000 };

TEST (ToneStageRates, OutputMatchesTheRecordingBitForBitWhereTheFormulasAreStable)
{
    for (double rate : referenceRates)
        for (const auto& scenario : scenarios())
        {
            ToneStage stage;
            prepareStage (stage, scenario, rate);
            const auto hash = hashOf (runScenario (stage, scenario, rate, referenceSeconds));
            EXPECT_EQ (hash, referenceFor (rate, scenario.name))
                << "    { " << rate << ".0, \"" << scenario.name << "\", 0x" << std::hex << hash << "ull },";
        }
}
constexpr double rateTable[] { 8000, 11025, 16000, 22050, 24000, 28000, 29000, 32000,
                               44100, 48000, 88200, 96000, 176400, 192000, 384000 };

std::string rateName (double rate)
{
    return std::to_string ((int) rate) + " Hz";
}

bool allFiniteWithin (const Run& run, float bound, size_t from = 0)
{
    for (const auto& channel : run.channels)
        for (size_t i = from; i < channel.size(); ++i)
            if (! std::isfinite (channel[i]) || std::abs (channel[i]) > bound)
                return false;
    return true;
}

// Sets the switched gains for the controls without feeding any signal in.
void applyControls (ToneStage& stage, float eq1, float eq2)
{
    stage.processSample (0.0f, 0, eq1, eq2);
}

struct FilterCase
{
    const char* name;
    std::function<float (ToneStage&, float)> process;
};

const std::vector<FilterCase>& filterCases()
{
    static const std::vector<FilterCase> all {
        { "bassBoost130", [] (ToneStage& s, float x) { return s.eq1BassBoostFilter.process (x, 0); } },
        { "bassCut130", [] (ToneStage& s, float x) { return s.eq1BassCutFilter.process (x, 0); } },
        { "lowMidCut500", [] (ToneStage& s, float x) { return s.eq1LowMidCutFilter.process (x, 0); } },
        { "lowMidBoost420", [] (ToneStage& s, float x) { return s.eq1LowMidBoostFilter.process (x, 0); } },
        { "midCut800", [] (ToneStage& s, float x) { return s.eq2MidCutFilter.process (x, 0); } },
        { "presence2500", [] (ToneStage& s, float x) { return s.eq2PresenceFilter.process (x, 0); } },
        { "airShelf8000", [] (ToneStage& s, float x) { return s.eq2AirShelf.process (x, 0); } },
        { "warmth400", [] (ToneStage& s, float x) { return s.eq2WarmthFilter.process (x, 0); } },
        { "darkLowPass4330", [] (ToneStage& s, float x) { return s.eq2DarkLowPass.process (x, 0); } },
        { "voicing100", [] (ToneStage& s, float x) { return s.voicingFilters[0].process (x, 0); } },
        { "voicing200", [] (ToneStage& s, float x) { return s.voicingFilters[1].process (x, 0); } },
        { "voicing2460", [] (ToneStage& s, float x) { return s.voicingFilters[2].process (x, 0); } },
        { "voicing8000", [] (ToneStage& s, float x) { return s.voicingFilters[3].process (x, 0); } },
    };
    return all;
}

// Every filter at every rate, at the largest boosts and cuts the controls give: full-
// scale noise for half a second stays within a gain of a few times (the largest band
// is +6 dB), and after it the filter rings down to silence, which a pole on or
// outside the unit circle would not.
TEST (ToneStageRates, EveryFilterStaysStableAtEveryRate)
{
    for (double rate : rateTable)
        for (const auto& controls : { ControlStep { 6.0f, 6.0f }, ControlStep { -6.0f, -6.0f } })
            for (const auto& filter : filterCases())
            {
                ToneStage stage;
                stage.prepare (rate);
                applyControls (stage, controls.eq1, controls.eq2);
                TestSignal noise (rate, 1.0f, 0.0f);
                float loudest = 0.0f;
                for (int i = 0; i < (int) (0.5 * rate); ++i)
                {
                    const float y = filter.process (stage, noise.next());
                    loudest = std::isfinite (y) ? std::max (loudest, std::abs (y)) : INFINITY;
                }
                float tail = 0.0f;
                for (int i = 0; i < (int) (0.5 * rate); ++i)
                {
                    const float y = filter.process (stage, 0.0f);
                    tail = std::isfinite (y) ? std::abs (y) : INFINITY;
                }
                EXPECT_LT (loudest, 8.0f) << filter.name << " at " << rateName (rate) << ", eq " << controls.eq1;
                EXPECT_LT (tail, 1e-4f) << filter.name << " at " << rateName (rate) << ", eq " << controls.eq1;
            }
}

// The whole stage with loud noise (peaks of 3) and every scenario, fresh and after a
// run at 8 kHz (the filters keep their state across a prepare): finite and within the
// saturation's bound everywhere, and after the input stops the stage that ran at
// 8 kHz first rings down to silence like any other.
TEST (ToneStageRates, LoudInputStaysFiniteFreshAndAfterALowRate)
{
    constexpr float loudNoise = 2.0f, loudTone = 1.0f;
    for (double rate : rateTable)
        for (const auto& scenario : scenarios())
        {
            ToneStage fresh;
            prepareStage (fresh, scenario, rate);
            const auto freshRun = runScenario (fresh, scenario, rate, 0.5, loudNoise, loudTone);
            EXPECT_TRUE (allFiniteWithin (freshRun, 0.95f)) << scenario.name << " at " << rateName (rate);

            ToneStage afterLowRate;
            prepareStage (afterLowRate, scenario, 8000.0);
            runScenario (afterLowRate, scenario, 8000.0, 0.5, loudNoise, loudTone);
            prepareStage (afterLowRate, scenario, rate);
            const auto laterRun = runScenario (afterLowRate, scenario, rate, 0.5, loudNoise, loudTone);
            EXPECT_TRUE (allFiniteWithin (laterRun, 0.95f)) << scenario.name << " after 8000 Hz, at " << rateName (rate);

            const auto silence = runScenario (afterLowRate, scenario, rate, 0.5, 0.0f, 0.0f);
            EXPECT_TRUE (allFiniteWithin (silence, 1e-5f, (size_t) (0.4 * rate)))
                << scenario.name << " rings on after 8000 Hz, at " << rateName (rate);
        }
}

TEST (ToneStageRates, ProcessNeitherAllocatesNorLocksAtALowRate)
{
    ToneStage stage;
    stage.prepare (11025.0);
    juce::AudioBuffer<float> buffer (2, 512);
    TestSignal signal (11025.0);
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, signal.next());

    zelvo::test::AllocationGuard guard;
    stage.process (buffer, 2, -6.0f, -6.0f); // moving
    for (int b = 0; b < 10; ++b)
        stage.process (buffer, 2, -6.0f, -6.0f); // settled
    stage.process (buffer, 2, 6.0f, 6.0f);
    for (int b = 0; b < 10; ++b)
        stage.process (buffer, 2, 6.0f, 6.0f);
    EXPECT_TRUE (guard.isClean()) << guard.describe();
    EXPECT_TRUE (std::isfinite (buffer.getSample (1, 511)));
}
} // namespace
