// Building impulse responses from WAV files (read with JUCE's audio formats).

#include "dsp/ImpulseResponse.h"
#include "tests/dsp/HostileWav.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
class ImpulseResponseFile : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zelvo-dsp-ir-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes a 32-bit float WAV, so the samples read back exactly.
    juce::File writeWav (const juce::String& name, double rate, const std::vector<std::vector<float>>& channels)
    {
        const auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels.size()), 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        stream.release(); // the writer owns it now
        juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (channels[0].size()));
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy (channels[c].begin(), channels[c].end(), buffer.getWritePointer (static_cast<int> (c)));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    static std::vector<float> decay (size_t length, float sign)
    {
        std::vector<float> h (length);
        for (size_t i = 0; i < length; ++i)
            h[i] = sign * 0.5f * std::exp (-static_cast<float> (i) / 200.0f) * std::cos (static_cast<float> (i) * 0.1f);
        return h;
    }

    static std::vector<double> impulseThrough (dsp::ImpulseResponse& ir, size_t length)
    {
        std::vector<double> x (length, 0.0);
        x[0] = 1.0;
        double* channels[] = { x.data() };
        const double* y = ir.Process (channels, 1, length)[0];
        return { y, y + length };
    }

    juce::File folder;
};

TEST_F (ImpulseResponseFile, MonoFileAt44100IsResampledLikeItsData)
{
    const auto h = decay (4410, 1.0f);
    const auto file = writeWav ("cab.wav", 44100.0, { h });

    dsp::ImpulseResponse fromFile (file.getFullPathName().toRawUTF8(), 48000.0);
    EXPECT_EQ (fromFile.getRawAudioSampleRate(), 44100.0);
    EXPECT_EQ (fromFile.getRawAudio(), h);

    dsp::ImpulseResponse fromData ({ h, 44100.0 }, 48000.0);
    EXPECT_EQ (fromFile.getResponse(), fromData.getResponse());
    EXPECT_NEAR (static_cast<double> (fromFile.getResponse().size()), 4800.0, 1.0);
    EXPECT_EQ (impulseThrough (fromFile, 6000), impulseThrough (fromData, 6000));
}

TEST_F (ImpulseResponseFile, SeveralChannelsAreAveraged)
{
    const auto left = decay (1000, 1.0f), right = decay (1000, -0.5f);
    const auto file = writeWav ("stereo.wav", 48000.0, { left, right });
    dsp::ImpulseResponse ir (file.getFullPathName().toRawUTF8(), 48000.0);
    ASSERT_EQ (ir.getRawAudio().size(), left.size());
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_FLOAT_EQ (ir.getRawAudio()[i], 0.5f * (left[i] + right[i]));
}

TEST_F (ImpulseResponseFile, PathsAreUtf8)
{
    const auto file = writeWav (juce::String::fromUTF8 ("Kabinett \xc3\x84\xc3\x96 \xe6\x97\xa5\xe6\x9c\xac/Cab \xc3\xa9.wav"), 48000.0, { decay (100, 1.0f) });
    dsp::ImpulseResponse ir (file.getFullPathName().toRawUTF8(), 48000.0);
    EXPECT_EQ (ir.getRawAudio().size(), 100u);
}

TEST_F (ImpulseResponseFile, UnreadableFilesGiveASilentResponse)
{
    // Not a WAV at all, a header cut short, an empty file, a missing file.
    folder.getChildFile ("noise.wav").replaceWithText ("this is no audio file at all");
    juce::MemoryBlock header;
    header.append ("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    folder.getChildFile ("truncated.wav").replaceWithData (header.getData(), header.getSize());
    folder.getChildFile ("empty.wav").create();

    for (const char* name : { "noise.wav", "truncated.wav", "empty.wav", "missing.wav" })
    {
        const auto path = folder.getChildFile (name).getFullPathName();
        std::unique_ptr<dsp::ImpulseResponse> ir;
        ASSERT_NO_THROW (ir = std::make_unique<dsp::ImpulseResponse> (path.toRawUTF8(), 48000.0)) << name;
        EXPECT_TRUE (ir->getRawAudio().empty()) << name;
        const auto y = impulseThrough (*ir, 256);
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double v) { return v == 0.0; })) << name;

        // The engine rebuilds from the data it reads back: that must work too.
        EXPECT_NO_THROW (dsp::ImpulseResponse (ir->getData(), 44100.0)) << name;
    }
    EXPECT_NO_THROW (dsp::ImpulseResponse ("", 48000.0));
}

// Cabinet files come from anywhere: each broken or hostile one is unreadable, quickly, in
// bounded memory and without an exception.
TEST_F (ImpulseResponseFile, HostileFilesAreUnreadableQuicklyInBoundedMemory)
{
    const auto paths = zelvo::test::writeHostileWavFiles (folder);
    const auto memoryBefore = zelvo::test::peakResidentMb();
    for (const auto& path : paths)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (dsp::ImpulseResponse::canReadFile (path.toRawUTF8())) << path;
        std::unique_ptr<dsp::ImpulseResponse> ir;
        ASSERT_NO_THROW (ir = std::make_unique<dsp::ImpulseResponse> (path.toRawUTF8(), 48000.0)) << path;
        EXPECT_TRUE (ir->getRawAudio().empty()) << path;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << path;
    }
    EXPECT_LT (zelvo::test::peakResidentMb() - memoryBefore, 64.0);
}

// The bounds are the header's plausible range; files inside it read as before.
TEST_F (ImpulseResponseFile, SaneHeadersAtTheBoundsAreReadable)
{
    struct Case { const char* name; juce::uint32 rate; int channels; };
    for (const auto& c : { Case { "8k.wav", 8000u, 1 }, Case { "384k.wav", 384000u, 1 }, Case { "eight.wav", 48000u, 8 } })
    {
        const auto bytes = zelvo::test::wavBytes (c.rate, c.channels, 100);
        const auto file = folder.getChildFile (c.name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        EXPECT_TRUE (dsp::ImpulseResponse::canReadFile (file.getFullPathName().toRawUTF8())) << c.name;
        const auto data = dsp::ImpulseResponse::readFile (file.getFullPathName().toRawUTF8());
        EXPECT_EQ (data.mRawAudio.size(), 100u) << c.name;
        EXPECT_EQ (data.mRawAudioSampleRate, (double) c.rate) << c.name;
    }

    // A link to a good file is that file.
    const auto link = folder.getChildFile ("link.wav");
    ASSERT_TRUE (folder.getChildFile ("8k.wav").createSymbolicLink (link, true));
    EXPECT_TRUE (dsp::ImpulseResponse::canReadFile (link.getFullPathName().toRawUTF8()));
}

TEST_F (ImpulseResponseFile, VeryLongFilesAreCut)
{
    const double rate = 8000.0;
    const auto file = writeWav ("long.wav", rate, { std::vector<float> (static_cast<size_t> (12.5 * rate), 0.001f) });
    dsp::ImpulseResponse ir (file.getFullPathName().toRawUTF8(), rate);
    EXPECT_EQ (ir.getRawAudio().size(), static_cast<size_t> (dsp::ImpulseResponse::maxLengthSeconds * rate));
    EXPECT_EQ (ir.getResponse().size(), static_cast<size_t> (dsp::ImpulseResponse::maxLengthSeconds * rate));
}

} // namespace
