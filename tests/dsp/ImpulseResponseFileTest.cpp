// Building impulse responses from WAV files: our own header check and decoder, with
// JUCE's WAV writer and reader as the independent reference on valid files.

#include "dsp/ImpulseResponse.h"
#include "tests/dsp/HostileWav.h"

#include "HangWatchdog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// Each test gets its own empty folder under the system temp directory, made in SetUp and removed
// with everything in it by TearDown, so files one test writes never reach another.
class ImpulseResponseFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // A new UUID per test makes the folder name unique, so leftovers from an earlier run are
        // never read back as this test's files.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zelvo-dsp-ir-" + juce::Uuid().toString());
        // ASSERT inside SetUp stops the test before its body runs, since every helper below writes
        // into this folder.
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes a 32-bit float WAV, so the samples read back exactly.
    juce::File writeWav (const juce::String& name, double rate, const std::vector<std::vector<float>>& channels)
    {
        const auto file = folder.getChildFile (name);
        // Creating the parent lets a name carry a subfolder, as the UTF-8 path test does.
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels.size()), 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        stream.release(); // the writer owns it now
        // Every channel must be at least as long as the first: the buffer's length comes from
        // channels[0], and longer channels would be copied past its end.
        juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (channels[0].size()));
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy (channels[c].begin(), channels[c].end(), buffer.getWritePointer (static_cast<int> (c)));
        // The writer is destroyed on return, which completes the file before any test reads it.
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }

    // An exponentially decaying cosine with a time constant of 200 samples and a peak of 0.5 *
    // sign at i = 0, so a negative sign gives the same shape inverted.
    static std::vector<float> decay (size_t length, float sign)
    {
        std::vector<float> h (length);
        for (size_t i = 0; i < length; ++i)
            h[i] = sign * 0.5f * std::exp (-static_cast<float> (i) / 200.0f) * std::cos (static_cast<float> (i) * 0.1f);
        return h;
    }

    // Sends a unit impulse of `length` samples through the response on one channel and copies out
    // the first output channel, giving the response itself as it is applied.
    static std::vector<double> impulseThrough (dsp::ImpulseResponse& ir, size_t length)
    {
        std::vector<double> x (length, 0.0);
        x[0] = 1.0;
        double* channels[] = { x.data() };
        const double* y = ir.Process (channels, 1, length)[0];
        return { y, y + length };
    }

    // Writes raw bytes as a file; a failed write is reported but the test goes on with whatever
    // file exists.
    juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    /** The first `frames` frames as JUCE's WAV reader gives them, averaged to mono in the
        order readFile averages; nothing when JUCE's reader refuses the file. */
    static std::optional<std::vector<float>> juceMono (const juce::File& file, juce::int64 frames)
    {
        juce::WavAudioFormat wav;
        // With true, JUCE deletes the stream itself if the reader can't be made, so nothing leaks
        // on the nullopt path.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return std::nullopt;
        const auto channels = (int) reader->numChannels;
        // `frames` may exceed what the file holds; the buffer is cleared first, and JUCE's read
        // fills frames past the end with zeros.
        juce::AudioBuffer<float> buffer (channels, (int) frames);
        buffer.clear();
        reader->read (&buffer, 0, (int) frames, 0, true, true);
        std::vector<float> mono ((size_t) frames, 0.0f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < (int) frames; ++i)
                mono[(size_t) i] += buffer.getSample (c, i) / (float) channels;
        return mono;
    }

    // Compares bit patterns, not values: -0 and +0 differ and a NaN matches the same NaN, so this
    // is stricter than ==. Two empty vectors are the same.
    static bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
    {
        return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
    }

    juce::File folder;
};

// Every format JUCE's writer makes (integer 8 to 24 bits, 32-bit float; extensible above
// two channels) reads to exactly the samples JUCE's reader gives: full scale, clipping
// and odd values included.
TEST_F (ImpulseResponseFile, EveryWrittenFormatReadsAsJucesReaderReadsIt)
{
    struct Case { int bits; int channels; double rate; };
    // The rates span 8 kHz to 384 kHz, the bounds that the header test and
    // SaneHeadersAtTheBoundsAreReadable treat as readable, and three or more channels make JUCE
    // write an extensible header.
    const Case cases[] = { { 8, 1, 44100.0 }, { 16, 1, 48000.0 }, { 16, 2, 96000.0 }, { 24, 1, 8000.0 }, { 24, 3, 48000.0 },
                           { 32, 1, 384000.0 }, { 32, 6, 48000.0 }, { 16, 8, 44100.0 } };
    juce::Random random (1234);
    for (const auto& c : cases)
    {
        const auto name = juce::String (c.bits) + "-" + juce::String (c.channels) + ".wav";
        // 333 is odd, so the 8-bit mono file has an odd-sized data chunk and a pad byte after it.
        const int frames = 333;
        juce::AudioBuffer<float> buffer (c.channels, frames);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, i < 4 ? (i % 2 == 0 ? 1.0f : -1.0f) * (i < 2 ? 1.0f : 1.5f) : random.nextFloat() * 2.0f - 1.0f);

        const auto file = folder.getChildFile (name);
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), c.rate, (unsigned int) c.channels, c.bits, {}, 0));
            ASSERT_NE (writer, nullptr) << name;
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }

        // JUCE's reader is the reference; readFile must give the same mono samples bit for bit and
        // the header's rate unchanged.
        const auto expected = juceMono (file, frames);
        ASSERT_TRUE (expected.has_value()) << name;
        const auto data = dsp::ImpulseResponse::readFile (file.getFullPathName().toRawUTF8());
        EXPECT_EQ (data.mRawAudioSampleRate, c.rate) << name;
        EXPECT_TRUE (sameBits (data.mRawAudio, *expected)) << name;
    }
}

// Hand-made headers: each is refused, or read for exactly the frames the file holds, those
// being the frames JUCE's reader gives.
TEST_F (ImpulseResponseFile, HeaderCasesAreRefusedOrReadForTheFramesTheFileHolds)
{
    using namespace zelvo::test::wavparts;
    // Mono 16-bit PCM at 48 kHz, block align 2: reused by most cases below.
    const auto pcm16 = fmt (1, 1, 48000u, 16);
    // A valid file with 4,100 empty JUNK chunks of 8 bytes each between the format and the data;
    // the case list expects it refused, so the chunk walk stops before reaching the audio.
    juce::MemoryBlock tooManyChunks;
    {
        juce::MemoryBlock body ("WAVEfmt ", 8);
        put32 (body, 16);
        // Only the 16 bytes of pcm16 follow the hand-written "fmt " id and size.
        body.append (pcm16.getData(), 16);
        for (int i = 0; i < 4100; ++i)
            body.append ("JUNK\0\0\0\0", 8);
        const auto samples = chunk ("data", data (20));
        body.append (samples.getData(), samples.getSize());
        tooManyChunks.append ("RIFF", 4);
        put32 (tooManyChunks, (juce::uint32) body.getSize());
        tooManyChunks.append (body.getData(), body.getSize());
    }

    // `bytes` is a whole file, `frames` the mono frames readFile must give.
    struct Case { const char* what; juce::MemoryBlock bytes; juce::int64 frames; }; // frames -1: refused
    // Expected frames are the data bytes that are present divided by the block align, whatever
    // size the chunk declares: 200 bytes of mono 16-bit give 100; 80 bytes of 32-bit stereo give
    // 10; 31 bytes of 8-bit stereo give 15, the odd byte dropped; 46 bytes of 24-bit stereo (align
    // 6) give 7 although 300 are declared; RF64 stereo 16-bit with 80 bytes gives 20 even when
    // ds64 declares 2^40.
    const Case cases[] = {
        { "plain 16-bit", riff ({ chunk ("fmt ", pcm16), chunk ("data", data (200)) }), 100 },
        { "32-bit integer", riff ({ chunk ("fmt ", fmt (1, 2, 48000u, 32)), chunk ("data", data (80)) }), 10 },
        { "8-bit stereo", riff ({ chunk ("fmt ", fmt (1, 2, 22050u, 8)), chunk ("data", data (31)) }), 15 },
        { "data claims 1.7 GB", zelvo::test::dataClaimingGigabytes(), 60 },
        { "data cut inside a frame", riff ({ chunk ("fmt ", fmt (1, 2, 48000u, 24)), chunk ("data", data (6 * 7 + 4), 6 * 50) }), 7 },
        { "RIFF size 0xffffffff", riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)) }, 0xffffffffu), 20 },
        { "chunk after the audio", riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)), chunk ("LIST", data (9)) }), 20 },
        { "metadata before the audio", riff ({ chunk ("fmt ", pcm16), chunk ("LIST", data (9)), chunk ("data", data (40)) }), 20 },
        { "extensible PCM", riff ({ chunk ("fmt ", fmt (0xfffe, 2, 44100u, 24, -1, Sub::pcm)), chunk ("data", data (60)) }), 10 },
        { "extensible float", riff ({ chunk ("fmt ", fmt (0xfffe, 1, 44100u, 32, -1, Sub::ieeeFloat)), chunk ("data", data (40)) }), 10 },
        { "RF64", rf64 (fmt (1, 2, 48000u, 16), data (80), 80), 20 },
        { "RF64 data claims more", rf64 (fmt (1, 2, 48000u, 16), data (80), 1ull << 40), 20 },
        { "rate 8 kHz", riff ({ chunk ("fmt ", fmt (1, 1, 8000u, 16)), chunk ("data", data (4)) }), 2 },
        { "eight channels", riff ({ chunk ("fmt ", fmt (1, 8, 48000u, 8)), chunk ("data", data (16)) }), 2 },

        { "extensible, 25,700 channels", zelvo::test::extensibleWithManyChannels(), -1 },
        { "extensible, other sub-format", riff ({ chunk ("fmt ", fmt (0xfffe, 1, 44100u, 16, -1, Sub::other)), chunk ("data", data (40)) }), -1 },
        { "extensible, chunk too short", riff ({ chunk ("fmt ", fmt (0xfffe, 1, 44100u, 16)), chunk ("data", data (40)) }), -1 },
        { "ADPCM", riff ({ chunk ("fmt ", fmt (2, 1, 44100u, 4, 1)), chunk ("data", data (40)) }), -1 },
        { "Ogg inside", riff ({ chunk ("fmt ", fmt (0x674f, 1, 44100u, 16)), chunk ("data", data (40)) }), -1 },
        { "16-bit float", riff ({ chunk ("fmt ", fmt (3, 1, 44100u, 16)), chunk ("data", data (40)) }), -1 },
        { "64-bit float", riff ({ chunk ("fmt ", fmt (3, 1, 44100u, 64)), chunk ("data", data (64)) }), -1 },
        { "12-bit", riff ({ chunk ("fmt ", fmt (1, 2, 44100u, 12, 3)), chunk ("data", data (30)) }), -1 },
        { "block align off", riff ({ chunk ("fmt ", fmt (1, 1, 44100u, 24, 4)), chunk ("data", data (40)) }), -1 },
        { "rate 7999", riff ({ chunk ("fmt ", fmt (1, 1, 7999u, 16)), chunk ("data", data (40)) }), -1 },
        { "rate 384001", riff ({ chunk ("fmt ", fmt (1, 1, 384001u, 16)), chunk ("data", data (40)) }), -1 },
        { "rate negative", riff ({ chunk ("fmt ", fmt (1, 1, 0x80000000u + 48000u, 16)), chunk ("data", data (40)) }), -1 },
        { "format chunk short", riff ({ chunk ("fmt ", data (14)), chunk ("data", data (40)) }), -1 },
        { "format chunk past the end", riff ({ chunk ("fmt ", pcm16, 0x7ffffff0), chunk ("data", data (40)) }), -1 },
        { "no format chunk", riff ({ chunk ("data", data (40)) }), -1 },
        { "audio before the format", riff ({ chunk ("data", data (40)), chunk ("fmt ", pcm16) }), -1 },
        { "two format chunks", riff ({ chunk ("fmt ", pcm16), chunk ("fmt ", pcm16), chunk ("data", data (40)) }), -1 },
        { "two data chunks", riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)), chunk ("data", data (40)) }), -1 },
        { "no audio", riff ({ chunk ("fmt ", pcm16), chunk ("data", {}) }), -1 },
        { "less than a frame", riff ({ chunk ("fmt ", fmt (1, 2, 48000u, 16)), chunk ("data", data (3)) }), -1 },
        { "audio past the RIFF end", riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)) }, 28), -1 },
        { "metadata past the end", riff ({ chunk ("fmt ", pcm16), chunk ("LIST", data (9), 0x10000), chunk ("data", data (40)) }), -1 },
        { "metadata after the audio past the end", riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)), chunk ("LIST", data (9), 0x10000) }), -1 },
        { "RF64 without ds64", [&] { auto b = riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)) }); std::memcpy (b.getData(), "RF64", 4); return b; }(), -1 },
        { "not WAVE", [&] { auto b = riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)) }); std::memcpy (b.begin() + 8, "AVI ", 4); return b; }(), -1 },
        { "header cut short", [&] { auto b = riff ({ chunk ("fmt ", pcm16), chunk ("data", data (40)) }); b.setSize (30); return b; }(), -1 },
        { "4,100 chunks", tooManyChunks, -1 },
    };

    // Each case goes through three entry points, file read, file check and in-memory read, which
    // must agree with each other and, for readable files, with JUCE.
    for (const auto& c : cases)
    {
        // Every case overwrites the same case.wav, so nothing from an earlier case stays in the
        // folder.
        const auto file = writeBytes ("case.wav", c.bytes);
        const auto path = file.getFullPathName().toRawUTF8();
        const auto data = dsp::ImpulseResponse::readFile (path);
        // canReadFile is true exactly for the cases that yield frames, so a check never promises
        // audio the read won't give.
        EXPECT_EQ (dsp::ImpulseResponse::canReadFile (path), c.frames > 0) << c.what;
        // Reading the bytes in memory must give bit for bit what reading the file gives, refused
        // cases included (both empty).
        EXPECT_TRUE (sameBits (data.mRawAudio, dsp::ImpulseResponse::readWavBytes (c.bytes.getData(), c.bytes.getSize()).mRawAudio)) << c.what;
        if (c.frames < 0)
        {
            EXPECT_TRUE (data.mRawAudio.empty()) << c.what;
            continue;
        }
        // ASSERT, so a wrong length stops this case before the sample comparison, which would only
        // restate it.
        ASSERT_EQ ((juce::int64) data.mRawAudio.size(), c.frames) << c.what;
        // JUCE's reader reads these too (past the end as zeros): the frames in the file agree.
        const auto expected = juceMono (file, c.frames);
        ASSERT_TRUE (expected.has_value()) << c.what;
        EXPECT_TRUE (sameBits (data.mRawAudio, *expected)) << c.what;
    }
}

// A file whose audio claims far more than it holds is read for what it holds, in memory
// for that. (Its reading time is in bench/engine's hostile files benchmark.)
TEST_F (ImpulseResponseFile, AudioClaimingGigabytesIsReadForWhatTheFileHolds)
{
    // 164 bytes whose data chunk declares 0x65000000 bytes.
    const auto file = writeBytes ("claims.wav", zelvo::test::dataClaimingGigabytes());
    // ru_maxrss is a peak, so only growth of the peak during the read shows up in the difference
    // below.
    const auto memoryBefore = zelvo::test::peakResidentMb();
    std::unique_ptr<dsp::ImpulseResponse> read;
    {
        // Scoped so that only the construction runs under the watchdog.
        const zelvo::test::HangWatchdog watchdog ("reading a file whose audio claims gigabytes");
        // The file is 44.1 kHz and the target 48 kHz, so the response is resampled from what was
        // read.
        read = std::make_unique<dsp::ImpulseResponse> (file.getFullPathName().toRawUTF8(), 48000.0);
    }
    // 64 MB against a claim of about 1.7 GB: an allocation sized from the header fails this.
    EXPECT_LT (zelvo::test::peakResidentMb() - memoryBefore, 64.0) << "no memory for what the header claims";
    const auto& ir = *read;
    // 60 frames: the 120 bytes present over 2 bytes per mono 16-bit frame.
    EXPECT_EQ (ir.getRawAudio().size(), 60u);
    // 60 frames at 44.1 kHz resampled to 48 kHz: 60 * 48000 / 44100 is about 65.3, within 2.
    EXPECT_NEAR ((double) ir.getResponse().size(), 60.0 * 48000.0 / 44100.0, 2.0);
}

TEST_F (ImpulseResponseFile, MonoFileAt44100IsResampledLikeItsData)
{
    // 4,410 samples at 44.1 kHz is 0.1 s, which is about 4,800 samples at 48 kHz.
    const auto h = decay (4410, 1.0f);
    const auto file = writeWav ("cab.wav", 44100.0, { h });

    dsp::ImpulseResponse fromFile (file.getFullPathName().toRawUTF8(), 48000.0);
    EXPECT_EQ (fromFile.getRawAudioSampleRate(), 44100.0);
    // Equal exactly because the file is 32-bit float.
    EXPECT_EQ (fromFile.getRawAudio(), h);

    // The same samples and rate given as data must build the same response and process
    // identically, so the file path adds nothing but the reading.
    dsp::ImpulseResponse fromData ({ h, 44100.0 }, 48000.0);
    EXPECT_EQ (fromFile.getResponse(), fromData.getResponse());
    EXPECT_NEAR (static_cast<double> (fromFile.getResponse().size()), 4800.0, 1.0);
    // 6,000 samples is longer than the response, so the whole tail is compared.
    EXPECT_EQ (impulseThrough (fromFile, 6000), impulseThrough (fromData, 6000));
}

TEST_F (ImpulseResponseFile, SeveralChannelsAreAveraged)
{
    // right is left scaled by -0.5, so the average is 0.25 times left.
    const auto left = decay (1000, 1.0f), right = decay (1000, -0.5f);
    const auto file = writeWav ("stereo.wav", 48000.0, { left, right });
    dsp::ImpulseResponse ir (file.getFullPathName().toRawUTF8(), 48000.0);
    ASSERT_EQ (ir.getRawAudio().size(), left.size());
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_FLOAT_EQ (ir.getRawAudio()[i], 0.5f * (left[i] + right[i]));
}

TEST_F (ImpulseResponseFile, PathsAreUtf8)
{
    // Non-ASCII bytes are in both a folder name and the file name; writeWav creates the folder.
    const auto file = writeWav (juce::String::fromUTF8 ("Kabinett \xc3\x84\xc3\x96 \xe6\x97\xa5\xe6\x9c\xac/Cab \xc3\xa9.wav"), 48000.0, { decay (100, 1.0f) });
    dsp::ImpulseResponse ir (file.getFullPathName().toRawUTF8(), 48000.0);
    EXPECT_EQ (ir.getRawAudio().size(), 100u);
}

TEST_F (ImpulseResponseFile, UnreadableFilesGiveASilentResponse)
{
    // Not a WAV at all, a header cut short, an empty file, a missing file.
    folder.getChildFile ("noise.wav").replaceWithText ("this is no audio file at all");
    juce::MemoryBlock header;
    // 16 bytes: RIFF with a declared size of 0x24, WAVE and a "fmt " id, cut off before the format
    // chunk's size.
    header.append ("RIFF\x24\x00\x00\x00WAVEfmt ", 16);
    folder.getChildFile ("truncated.wav").replaceWithData (header.getData(), header.getSize());
    folder.getChildFile ("empty.wav").create();

    // missing.wav is never written, so this covers a path that doesn't exist.
    for (const char* name : { "noise.wav", "truncated.wav", "empty.wav", "missing.wav" })
    {
        const auto path = folder.getChildFile (name).getFullPathName();
        std::unique_ptr<dsp::ImpulseResponse> ir;
        // Construction must not throw for any of them; a failed read yields empty audio.
        ASSERT_NO_THROW (ir = std::make_unique<dsp::ImpulseResponse> (path.toRawUTF8(), 48000.0)) << name;
        EXPECT_TRUE (ir->getRawAudio().empty()) << name;
        // A silent response: an impulse through it comes out as all zeros.
        const auto y = impulseThrough (*ir, 256);
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (double v) { return v == 0.0; })) << name;

        // The engine rebuilds from the data it reads back: that must work too.
        EXPECT_NO_THROW (dsp::ImpulseResponse (ir->getData(), 44100.0)) << name;
    }
    // An empty path is also handled without throwing.
    EXPECT_NO_THROW (dsp::ImpulseResponse ("", 48000.0));
}

// Cabinet files come from anywhere: each broken or hostile one is unreadable, in bounded
// memory, without an exception and without hanging. (Reading times: bench/engine's
// hostile files benchmark.)
TEST_F (ImpulseResponseFile, HostileFilesAreUnreadableQuicklyInBoundedMemory)
{
    // The paths include a link to itself, a dangling link, a directory and a FIFO, all named
    // *.wav, besides the broken files.
    const auto paths = zelvo::test::writeHostileWavFiles (folder);
    const auto memoryBefore = zelvo::test::peakResidentMb();
    for (const auto& path : paths)
    {
        // A watchdog per path; a plain open for reading on the FIFO would block until some writer
        // appeared.
        const zelvo::test::HangWatchdog watchdog ("reading " + path.toStdString());
        EXPECT_FALSE (dsp::ImpulseResponse::canReadFile (path.toRawUTF8())) << path;
        std::unique_ptr<dsp::ImpulseResponse> ir;
        ASSERT_NO_THROW (ir = std::make_unique<dsp::ImpulseResponse> (path.toRawUTF8(), 48000.0)) << path;
        EXPECT_TRUE (ir->getRawAudio().empty()) << path;
    }
    // One bound for the whole set, including headers that claim 2 GB and 4 GB chunks.
    EXPECT_LT (zelvo::test::peakResidentMb() - memoryBefore, 64.0);
}

// The bounds are the header's plausible range; files inside it read as before.
TEST_F (ImpulseResponseFile, SaneHeadersAtTheBoundsAreReadable)
{
    struct Case { const char* name; juce::uint32 rate; int channels; };
    // 8 kHz, 384 kHz and eight channels are the edges that still read; the hostile set's 4 kHz, 1
    // MHz and nine channels, and 7,999 and 384,001 in the header test, fall just outside.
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
    // link.wav points to 8k.wav, so canReadFile must follow the link to the file.
    ASSERT_TRUE (folder.getChildFile ("8k.wav").createSymbolicLink (link, true));
    EXPECT_TRUE (dsp::ImpulseResponse::canReadFile (link.getFullPathName().toRawUTF8()));
}

TEST_F (ImpulseResponseFile, VeryLongFilesAreCut)
{
    const double rate = 8000.0;
    // 12.5 s at 8 kHz is 100,000 samples, longer than maxLengthSeconds.
    const auto file = writeWav ("long.wav", rate, { std::vector<float> (static_cast<size_t> (12.5 * rate), 0.001f) });
    dsp::ImpulseResponse ir (file.getFullPathName().toRawUTF8(), rate);
    // The file's rate is the target rate, so no resampling happens and the raw audio and the
    // response are cut to the same length.
    EXPECT_EQ (ir.getRawAudio().size(), static_cast<size_t> (dsp::ImpulseResponse::maxLengthSeconds * rate));
    EXPECT_EQ (ir.getResponse().size(), static_cast<size_t> (dsp::ImpulseResponse::maxLengthSeconds * rate));
}

} // namespace
