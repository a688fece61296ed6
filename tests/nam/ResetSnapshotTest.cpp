// ResetFromSnapshot: a model that played brings back the state its last Reset left, and
// what it plays next is bit for bit what a freshly loaded model plays after the same
// Reset, for every architecture and shape of the example models; without allocating.
#include "AllocationGuard.h"
#include "TestModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

namespace zelvo::test
{
namespace
{
/** Every example model: the public files and the kit's own fixtures (ConvNet, Linear,
    LSTM, WaveNet of every layer form, condition models, post heads, containers). */
std::vector<std::filesystem::path> exampleModels()
{
    auto files = publicModelFiles();
    std::vector<std::filesystem::path> fixtures;
    for (const auto& entry : std::filesystem::directory_iterator (fixturesDir()))
        if (entry.path().extension() == ".nam")
            fixtures.push_back (entry.path());
    std::sort (fixtures.begin(), fixtures.end());
    files.insert (files.end(), fixtures.begin(), fixtures.end());
    return files;
}

bool holdsAnLstm (const std::filesystem::path& file)
{
    std::ifstream in (file);
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return text.find ("\"LSTM\"") != std::string::npos;
}

/** Loud noise with a tone: a history far from the settled silent one. */
std::vector<float> loudPlaying()
{
    std::vector<float> samples (5000);
    unsigned state = 12345u;
    for (std::size_t k = 0; k < samples.size(); ++k)
    {
        state = state * 1664525u + 1013904223u;
        const float noise = (float) (state >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
        samples[k] = 0.6f * noise + 0.4f * std::sin (0.05f * (float) k);
    }
    return samples;
}

/** What is heard after the model comes back: silence first, then the fixture input. */
std::vector<float> probe()
{
    std::vector<float> samples (300, 0.0f);
    const auto input = readFloats (fixturesDir() / "input.f32");
    samples.insert (samples.end(), input.begin(), input.begin() + (long) std::min<std::size_t> (input.size(), 3000));
    return samples;
}

const std::vector<int> blockPattern { 64, 17, 256, 1, 100 };

TEST (ResetSnapshot, AModelThatPlayedComesBackAsAfterAFreshResetWithoutAllocating)
{
    const auto files = exampleModels();
    ASSERT_GE (files.size(), 20u);
    for (const auto& file : files)
        for (const double slimSize : { 1.0, 0.2 })
        {
            SCOPED_TRACE (file.filename().string() + " at size " + std::to_string (slimSize));
            auto fresh = loadModel (file);
            if (slimSize != 1.0 && ! fresh->IsSlimmable())
                continue;
            fresh->SetSlimmableSize (slimSize);
            fresh->Reset (48000.0, 64);
            const auto expected = render (*fresh, probe(), blockPattern);

            auto used = loadModel (file);
            used->SetSlimmableSize (slimSize);
            used->Reset (48000.0, 64);
            for (int time = 0; time < 2; ++time) // the snapshot stays for the next time
            {
                render (*used, loudPlaying(), { 64 });
                {
                    AllocationGuard guard;
                    used->ResetFromSnapshot();
                    EXPECT_TRUE (guard.isClean()) << guard.describe();
                }
                ASSERT_EQ (render (*used, probe(), blockPattern), expected) << "time " << time;
            }
        }
}

TEST (ResetSnapshot, ConvolutionalModelsSettleAlikeWhateverTheResetBlockSize)
{
    // A Reset feeds whole blocks of silence; past the receptive field every history holds
    // the same settled values, so a snapshot taken at one block size serves any other.
    // (An LSTM keeps settling with every sample: it needs a Reset at the new size.)
    for (const auto& file : exampleModels())
    {
        if (holdsAnLstm (file))
            continue;
        SCOPED_TRACE (file.filename().string());
        auto fresh = loadModel (file);
        fresh->Reset (48000.0, 64);
        const auto expected = render (*fresh, probe(), { 64 });

        auto used = loadModel (file);
        used->Reset (48000.0, 480);
        render (*used, loudPlaying(), { 480 });
        used->ResetFromSnapshot();
        ASSERT_EQ (render (*used, probe(), { 64 }), expected);
    }
}

TEST (ResetSnapshot, BeforeAnyResetOnlyTheHistoryIsCleared)
{
    for (const char* name : { "wavenet_classic.nam", "convnet_plain.nam", "linear_bias.nam" })
    {
        SCOPED_TRACE (name);
        auto cleared = loadModel (fixturesDir() / name);
        cleared->SetPrewarmEnabled (false);
        cleared->Reset (48000.0, 64);
        const auto expected = render (*cleared, probe(), { 64 });

        auto used = loadModel (fixturesDir() / name);
        render (*used, loudPlaying(), { 64 });
        used->ResetFromSnapshot();
        EXPECT_EQ (render (*used, probe(), { 64 }), expected);
    }
}
} // namespace
} // namespace zelvo::test
