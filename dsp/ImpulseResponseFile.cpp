// The file side of ImpulseResponse: JUCE's audio formats read the WAV file.

#include "dsp/ImpulseResponse.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace dsp
{
namespace
{
    // A header claiming more channels than this is treated as broken.
    constexpr int maxFileChannels = 64;
    constexpr int readChunkFrames = 65536;
} // namespace

ImpulseResponse::IRData ImpulseResponse::readFile (const char* fileName)
{
    IRData data;
    data.mRawAudioSampleRate = 48000.0;
    if (fileName == nullptr || *fileName == '\0')
        return data;

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (fileName));
    if (! file.existsAsFile())
        return data;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->sampleRate <= 0.0 || ! std::isfinite (reader->sampleRate)
        || reader->numChannels < 1 || reader->numChannels > static_cast<unsigned int> (maxFileChannels)
        || reader->lengthInSamples <= 0)
        return data;

    data.mRawAudioSampleRate = reader->sampleRate;
    // Only as much as the convolution will use is read, so a huge file loads quickly.
    const auto limit = static_cast<juce::int64> (maxLengthSeconds * reader->sampleRate);
    const auto total = std::min (reader->lengthInSamples, limit);
    const auto channels = static_cast<int> (reader->numChannels);

    data.mRawAudio.assign (static_cast<size_t> (total), 0.0f);
    juce::AudioBuffer<float> chunk (channels, readChunkFrames);
    for (juce::int64 start = 0; start < total; start += readChunkFrames)
    {
        const auto count = static_cast<int> (std::min<juce::int64> (readChunkFrames, total - start));
        chunk.clear();
        if (! reader->read (&chunk, 0, count, start, true, true))
            break;
        // Mono as the average of all channels, so a stereo pair keeps its level.
        for (int c = 0; c < channels; ++c)
        {
            const float* samples = chunk.getReadPointer (c);
            for (int i = 0; i < count; ++i)
                data.mRawAudio[static_cast<size_t> (start + i)] += samples[i] / static_cast<float> (channels);
        }
    }
    return data;
}

ImpulseResponse::ImpulseResponse (const char* fileName, double targetRate, size_t expectedBlocks)
    : ImpulseResponse (readFile (fileName), targetRate, expectedBlocks)
{
}

} // namespace dsp
