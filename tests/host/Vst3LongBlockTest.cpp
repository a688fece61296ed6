// Hosts that send a block longer than they prepared the plug-in for: the built VST3 must
// survive it and play the audio as it plays the same audio in prepared-size blocks.
#include "BuiltVst3.h"

#include <juce_audio_processors/juce_audio_processors.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
using Channels = std::vector<std::vector<float>>;

/** Plucked strings (decaying harmonics, a new note every 0.2 s) over a little noise,
    slightly different on the two channels: the kind of signal the chain is made for. */
Channels guitarLikeSignal (int length, double rate)
{
    Channels signal (2, std::vector<float> ((size_t) length));
    juce::Random random (23);
    const double notes[] = { 82.4, 110.0, 146.8, 196.0, 246.9, 329.6 };
    const int noteLength = (int) (0.2 * rate);
    for (int k = 0; k < length; ++k)
    {
        const double frequency = notes[(size_t) (k / noteLength) % std::size (notes)];
        const double t = (double) (k % noteLength) / rate;
        double pluck = 0.0;
        for (int harmonic = 1; harmonic <= 6; ++harmonic)
            pluck += std::sin (2.0 * juce::MathConstants<double>::pi * frequency * harmonic * t) / harmonic;
        const auto tone = 0.3 * std::exp (-6.0 * t) * pluck;
        for (auto& channel : signal)
            channel[(size_t) k] = (float) tone + 0.01f * (random.nextFloat() * 2.0f - 1.0f);
    }
    return signal;
}

/** Sends the signal in blocks of the given lengths (one host buffer, in place, as JUCE's
    VST3 hosting passes it) and returns what came out. */
Channels render (juce::AudioPluginInstance& plugin, const Channels& signal, const std::vector<int>& blockLengths)
{
    Channels output (signal.size());
    juce::MidiBuffer midi;
    size_t position = 0;
    for (const auto length : blockLengths)
    {
        juce::AudioBuffer<float> buffer ((int) signal.size(), length);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.copyFrom (channel, 0, signal[(size_t) channel].data() + position, length);
        plugin.processBlock (buffer, midi);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            output[(size_t) channel].insert (output[(size_t) channel].end(), buffer.getReadPointer (channel),
                                             buffer.getReadPointer (channel) + length);
        position += (size_t) length;
    }
    return output;
}

/** Block lengths of at most `size` covering `total` samples. */
std::vector<int> blocksOf (int size, int total)
{
    std::vector<int> lengths;
    for (int done = 0; done < total; done += size)
        lengths.push_back (std::min (size, total - done));
    return lengths;
}

class Vst3LongBlockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (zelvo::test::describeBuiltVst3 (format, description));
    }

    std::unique_ptr<juce::AudioPluginInstance> preparedInstance (double rate, int blockSize)
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (description, rate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        if (plugin != nullptr)
        {
            plugin->setRateAndBufferSizeDetails (rate, blockSize);
            plugin->prepareToPlay (rate, blockSize);
        }
        return plugin;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};
} // namespace

/** Channels [from, from + length) of a signal. */
Channels slice (const Channels& signal, int from, int length)
{
    Channels part;
    for (const auto& channel : signal)
        part.emplace_back (channel.begin() + from, channel.begin() + from + length);
    return part;
}

// Two fresh instances hear the same signal: one in the host's long blocks (with an empty
// block before each, as hosts send to flush parameters), the other in prepared-size
// blocks. Both first play a second in prepared-size blocks, until the controls' start-up
// ramps (which follow the host's block boundaries) have settled. Where the long blocks
// start on a multiple of the prepared size, the plug-in's pieces are the reference's
// blocks and the output must be the same to the bit; where the pieces fall elsewhere,
// the same within rounding.
TEST_F (Vst3LongBlockTest, LongerBlocksThanPreparedPlayAsPreparedSizeBlocks)
{
    constexpr double rate = 48000.0;
    constexpr int settle = 48000;
    struct Case { int sent, count; bool samePieces; };
    struct Run { int prepared; std::vector<Case> cases; };
    const Run runs[] = {
        { 512, { { 513, 1, true }, { 1024, 1, true }, { 4096, 1, true }, { 20000, 1, true }, { 32768, 1, true },
                 { 513, 12, false }, { 8193, 3, false } } },
        { 32, { { 2048, 1, true } } },
    };
    for (const auto& run : runs)
    {
        int total = settle;
        for (const auto& c : run.cases)
            total += c.sent * c.count;
        const auto signal = guitarLikeSignal (total, rate);

        auto host = preparedInstance (rate, run.prepared);
        auto reference = preparedInstance (rate, run.prepared);
        ASSERT_NE (host, nullptr);
        ASSERT_NE (reference, nullptr);
        render (*host, slice (signal, 0, settle), blocksOf (run.prepared, settle));
        render (*reference, slice (signal, 0, settle), blocksOf (run.prepared, settle));

        int position = settle;
        for (const auto& c : run.cases)
        {
            SCOPED_TRACE (juce::String (c.count) + " x " + juce::String (c.sent) + " prepared " + juce::String (run.prepared));
            const int length = c.sent * c.count;
            const auto part = slice (signal, position, length);
            position += length;

            std::vector<int> longBlocks { 0 };
            longBlocks.insert (longBlocks.end(), (size_t) c.count, c.sent);
            const auto played = render (*host, part, longBlocks);
            const auto expected = render (*reference, part, blocksOf (run.prepared, length));

            float worst = 0.0f, peak = 0.0f;
            double playedEnergy = 0.0, expectedEnergy = 0.0;
            int nonFinite = 0;
            for (size_t channel = 0; channel < played.size(); ++channel)
            {
                ASSERT_EQ (played[channel].size(), (size_t) length);
                for (size_t k = 0; k < (size_t) length; ++k)
                {
                    const auto a = played[channel][k], b = expected[channel][k];
                    if (! std::isfinite (a))
                    {
                        ++nonFinite;
                        continue;
                    }
                    worst = std::max (worst, std::abs (a - b));
                    peak = std::max (peak, std::abs (b));
                    playedEnergy += (double) a * a;
                    expectedEnergy += (double) b * b;
                }
            }
            EXPECT_EQ (nonFinite, 0);
            EXPECT_GT (peak, 0.01f) << "the chain sounds";
            const auto levelDifferenceDb = 10.0 * std::log10 (playedEnergy / expectedEnergy);
            std::cout << "[ measured ] " << c.count << " x " << c.sent << " prepared " << run.prepared
                      << ": max difference " << juce::Decibels::gainToDecibels (worst, -400.0f) << " dBFS (peak "
                      << juce::Decibels::gainToDecibels (peak) << " dBFS), level " << levelDifferenceDb << " dB\n";
            if (c.samePieces)
                EXPECT_EQ (worst, 0.0f);
            else
                EXPECT_LT (worst, peak * 1.0e-5f); // 100 dB below the peak
            EXPECT_LT (std::abs (levelDifferenceDb), 1.0e-4);
        }
        host->releaseResources();
        reference->releaseResources();
    }
}

// A raw host with its own input and output buffers (JUCE's hosting passes one buffer in
// place): a long block reads only the input, writes the whole output, leaves the input
// alone and matches prepared-size blocks; a parameter flush (no samples, no buses) and
// an empty block with buses pass quietly.
TEST_F (Vst3LongBlockTest, ARawHostsLongBlockWithSeparateBuffersPlaysAsPreparedSizeBlocks)
{
    constexpr double rate = 48000.0;
    constexpr int prepared = 512, sent = 4096 + 300;
    const auto signal = guitarLikeSignal (sent, rate);

    auto reference = preparedInstance (rate, prepared);
    auto host = preparedInstance (rate, prepared);
    ASSERT_NE (reference, nullptr);
    ASSERT_NE (host, nullptr);
    const auto expected = render (*reference, signal, blocksOf (prepared, sent));

    struct : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    host->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)),
               Steinberg::kResultOk);

    auto input = signal;
    Channels output (2, std::vector<float> ((size_t) sent, 7.0f));
    float* inputChannels[] = { input[0].data(), input[1].data() };
    float* outputChannels[] = { output[0].data(), output[1].data() };
    Steinberg::Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputChannels;
    outputBus.channelBuffers32 = outputChannels;

    Steinberg::Vst::ProcessData flush;
    flush.symbolicSampleSize = Steinberg::Vst::kSample32;
    EXPECT_EQ (processor->process (flush), Steinberg::kResultTrue);

    Steinberg::Vst::ProcessData data;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.numSamples = 0;
    EXPECT_EQ (processor->process (data), Steinberg::kResultTrue);
    data.numSamples = sent;
    EXPECT_EQ (processor->process (data), Steinberg::kResultTrue);
    processor->release();

    EXPECT_EQ (input, signal) << "the input is left as the host gave it";
    float worst = 0.0f;
    for (size_t channel = 0; channel < 2; ++channel)
        for (size_t k = 0; k < (size_t) sent; ++k)
            worst = std::max (worst, std::abs (output[channel][k] - expected[channel][k]));
    EXPECT_EQ (worst, 0.0f);
    host->releaseResources();
    reference->releaseResources();
}

