// The file side of ImpulseResponse: JUCE's WAV reader reads the file, once its header
// has been checked.

#include "dsp/ImpulseResponse.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

#include <sys/stat.h>

namespace dsp
{
namespace
{
    // Headers outside these bounds are broken or hostile: the read is sized from them.
    constexpr double minFileSampleRate = 8000.0;
    constexpr double maxFileSampleRate = 384000.0;
    constexpr unsigned int maxFileChannels = 8;
    constexpr int maxChunks = 4096;
    constexpr int readChunkFrames = 65536;

    juce::File fileFromPath (const char* fileName)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (fileName));
    }

    // Links are followed: a loop or a dangling link is no file; a pipe would block.
    bool isRegularFile (const juce::File& file)
    {
        struct stat info {};
        return stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    /** JUCE's WAV reader allocates a buffer of each metadata chunk's declared size; every
        chunk but the audio ("data", which may be open-ended while written) must fit in the
        file. Chunks are walked as the reader walks them. */
    bool chunksFitInFile (juce::InputStream& in)
    {
        const auto total = in.getTotalLength();
        char riff[12] {};
        if (in.read (riff, 12) != 12 || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0)
            || std::memcmp (riff + 8, "WAVE", 4) != 0)
            return false;

        juce::int64 position = 12;
        for (int chunk = 0; chunk < maxChunks && position + 8 <= total; ++chunk)
        {
            char id[4] {};
            if (! in.setPosition (position) || in.read (id, 4) != 4)
                return false;
            const auto size = (juce::int64) (juce::uint32) in.readInt();
            if (std::memcmp (id, "data", 4) != 0 && size > total - position - 8)
                return false;
            position += 8 + size + (size & 1);
        }
        return position + 8 > total; // not more chunks than a real file has
    }

    std::unique_ptr<juce::AudioFormatReader> openUsableReader (const char* fileName)
    {
        if (fileName == nullptr || *fileName == '\0')
            return nullptr;
        const auto file = fileFromPath (fileName);
        if (! isRegularFile (file))
            return nullptr;

        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (stream->failedToOpen() || ! chunksFitInFile (*stream) || ! stream->setPosition (0))
            return nullptr;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
        if (reader == nullptr || ! (reader->sampleRate >= minFileSampleRate && reader->sampleRate <= maxFileSampleRate)
            || reader->numChannels < 1 || reader->numChannels > maxFileChannels || reader->lengthInSamples <= 0)
            return nullptr;
        return reader;
    }
} // namespace

bool ImpulseResponse::canReadFile (const char* fileName)
{
    try
    {
        return openUsableReader (fileName) != nullptr;
    }
    catch (...)
    {
        return false;
    }
}

ImpulseResponse::IRData ImpulseResponse::readFile (const char* fileName)
{
    IRData data;
    data.mRawAudioSampleRate = 48000.0;

    // Nothing thrown while reading outside input leaves here: the file is unreadable.
    try
    {
        const auto reader = openUsableReader (fileName);
        if (reader == nullptr)
            return data;

        // Only as much as the convolution will use is read, so a huge file loads quickly;
        // the header's bounds keep this below 4 million samples.
        const auto limit = static_cast<juce::int64> (maxLengthSeconds * reader->sampleRate);
        const auto total = std::min (reader->lengthInSamples, limit);
        const auto channels = static_cast<int> (reader->numChannels);

        // The chunk is no longer than the file: a short response (the usual cabinet) then
        // costs no large buffer to allocate and clear.
        const auto chunkFrames = static_cast<int> (std::min<juce::int64> (readChunkFrames, total));
        std::vector<float> samples (static_cast<size_t> (total), 0.0f);
        juce::AudioBuffer<float> chunk (channels, chunkFrames);
        for (juce::int64 start = 0; start < total; start += chunkFrames)
        {
            const auto count = static_cast<int> (std::min<juce::int64> (chunkFrames, total - start));
            chunk.clear();
            if (! reader->read (&chunk, 0, count, start, true, true))
                break;
            // Mono as the average of all channels, so a stereo pair keeps its level.
            for (int c = 0; c < channels; ++c)
            {
                const float* channel = chunk.getReadPointer (c);
                for (int i = 0; i < count; ++i)
                    samples[static_cast<size_t> (start + i)] += channel[i] / static_cast<float> (channels);
            }
        }

        data.mRawAudio = std::move (samples);
        data.mRawAudioSampleRate = reader->sampleRate;
    }
    catch (...)
    {
        data.mRawAudio.clear();
    }
    return data;
}

ImpulseResponse::ImpulseResponse (const char* fileName, double targetRate, size_t expectedBlocks)
    : ImpulseResponse (readFile (fileName), targetRate, expectedBlocks)
{
}

} // namespace dsp
