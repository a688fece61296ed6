// The whole chain's output, bit for bit, against fingerprints captured from the chain as
// it stood before its stages were made cheaper: the speed work must not move one sample.
//
// The amp models run on the kit's baseline kernels, which every x86-64 processor runs
// with the same rounding, so the fingerprints hold on any build machine with AVX2 and FMA
// (see the test). The cabinet is a short response that the convolver runs in direct form:
// its FFT plans are measured per process and may round differently from run to run.
#include "engine/EqAudioProcessor.h"
#include "nam/simd/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
void setParameter (EqAudioProcessor& engine, const char* id, float value)
{
    auto* parameter = engine.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Plucked notes of falling level with quiet hiss between them, so that the gate opens
    and closes and the models run from clean to driven. */
void fillGuitarLikeInput (juce::AudioBuffer<float>& buffer, int64_t firstFrame, double rate)
{
    for (int k = 0; k < buffer.getNumSamples(); ++k)
    {
        const double t = (double) (firstFrame + k) / rate;
        const double noteLength = 0.25;
        const int note = (int) (t / noteLength);
        const double sinceOnset = t - note * noteLength;
        const double frequency = 82.41 * std::pow (2.0, (note % 7) * 5.0 / 12.0);
        const double level = (note % 4 == 3) ? 0.0 : 0.5 / (1 + note % 3);
        const double pluck = level * std::exp (-12.0 * sinceOnset)
                             * (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * t)
                                + 0.3 * std::sin (6.0 * juce::MathConstants<double>::pi * frequency * t));
        // A fixed pseudo-random hiss, about -70 dBFS.
        const auto hashed = (uint32_t) ((firstFrame + k) * 2654435761u);
        const double hiss = 3.0e-4 * ((double) (hashed >> 8) / (double) (1u << 24) - 0.5);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, k, (float) (pluck + (channel == 0 ? hiss : -hiss)));
    }
}

struct Setting
{
    const char* name;
    std::vector<std::pair<const char*, float>> parameters;
    /** Changed half-way through, so that the smoothers ramp. */
    std::vector<std::pair<const char*, float>> laterParameters;
};

const Setting settings[] = {
    { "default", {}, {} },
    { "delayAndReverb", { { "delay mix", 0.45f }, { "reverb", 0.6f } }, { { "output gain", -6.0f } } },
    { "gateAndRamps",
      { { "noise gate", -45.0f }, { "delay mix", 0.9f }, { "reverb", 1.0f }, { "input gain", 3.0f } },
      { { "input gain", -4.0f }, { "output gain", 4.0f } } },
};

uint64_t fingerprint (uint64_t hash, const float* samples, int count)
{
    for (int k = 0; k < count; ++k)
    {
        uint32_t bits;
        std::memcpy (&bits, samples + k, sizeof bits);
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

struct Render
{
    uint64_t hash;
    double energy;
};

/** Prepares the engine for the rate and renders with the setting; the setting's later
    parameters are reverted afterwards so that the engine can serve the next rate. */
Render renderChain (EqAudioProcessor& engine, const Setting& setting, double rate, int blockSize)
{
    for (const auto& [id, value] : setting.parameters)
        setParameter (engine, id, value);
    engine.prepareToPlay (rate, blockSize);

    std::vector<float> cabinet (48);
    for (size_t k = 0; k < cabinet.size(); ++k)
        cabinet[k] = (float) (std::exp (-0.15 * (double) k) * std::cos (0.9 * (double) k) * 0.6);
    engine.stageIR (std::make_shared<dsp::ImpulseResponse> (dsp::ImpulseResponse::IRData { cabinet, rate }, rate));

    const auto totalFrames = (int64_t) (0.8 * rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    Render render { 14695981039346656037ull, 0.0 };
    bool changed = false;
    for (int64_t done = 0; done < totalFrames; done += blockSize)
    {
        if (! changed && done >= totalFrames / 2)
        {
            for (const auto& [id, value] : setting.laterParameters)
                setParameter (engine, id, value);
            changed = true;
        }
        fillGuitarLikeInput (buffer, done, rate);
        engine.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
        {
            render.hash = fingerprint (render.hash, buffer.getReadPointer (channel), blockSize);
            for (int k = 0; k < blockSize; ++k)
                render.energy += (double) buffer.getSample (channel, k) * buffer.getSample (channel, k);
        }
    }
    for (const auto& [id, value] : setting.laterParameters)
    {
        auto* parameter = engine.valueTreeState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }
    return render;
}

struct ReferenceCase
{
    const char* setting;
    double rate;
    int blockSize;
    uint64_t hash;
};

// Captured with the chain before any of its speed work.
const ReferenceCase references[] = {
    { "default", 44100.0, 128, 0x1409deb39b9d7196ull },
    { "default", 48000.0, 128, 0xad6f0e325798bdeeull },
    { "default", 96000.0, 128, 0xe3316f9dc9b409cbull },
    { "default", 48000.0, 32, 0xdcfe270bdfcab9c0ull },
    { "delayAndReverb", 44100.0, 128, 0x3a08329520a47c24ull },
    { "delayAndReverb", 48000.0, 128, 0x4c47f944fce7c522ull },
    { "delayAndReverb", 96000.0, 128, 0x17790334318acbd8ull },
    { "gateAndRamps", 44100.0, 128, 0x8817122100382684ull },
    { "gateAndRamps", 48000.0, 128, 0x87cf9232c1308167ull },
    { "gateAndRamps", 96000.0, 128, 0xf797d0d55eb5c73cull },
};

struct BaselineKernels
{
    BaselineKernels() { nam::simd::forceKernels (&nam::simd::availableKernels (0)); }
    ~BaselineKernels() { nam::simd::forceKernels (nullptr); }
};
} // namespace

TEST (ChainReference, OutputMatchesTheCapturedChainBitForBit)
{
    // The cabinet's direct form runs its AVX2/FMA build where the processor has one, and
    // the fingerprints were captured with it: fused multiply-adds round differently.
    __builtin_cpu_init();
    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        GTEST_SKIP() << "fingerprints captured on a processor with AVX2 and FMA";

    BaselineKernels baseline;
    // One engine per setting (building one loads every model), prepared anew for each case
    // in table order.
    for (const auto& setting : settings)
    {
        EqAudioProcessor engine;
        for (const auto& reference : references)
        {
            if (std::strcmp (setting.name, reference.setting) != 0)
                continue;
            const auto render = renderChain (engine, setting, reference.rate, reference.blockSize);
            EXPECT_GT (render.energy, 1.0) << "the chain must sound for the comparison to mean anything";
            EXPECT_EQ (render.hash, reference.hash) << reference.setting << " at " << reference.rate << " Hz, blocks of "
                                                    << reference.blockSize << ": got 0x" << std::hex << render.hash << "ull";
        }
    }
}
