#pragma once

// Generated broken and hostile WAV files, shared by the tests of the WAV reader and of
// the custom cabinet list. Each is a few hundred bytes; without the header checks some
// make the reader allocate gigabytes or take seconds.

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <vector>

namespace zelvo::test
{
/** A 16-bit PCM WAV: header fields as given, `frames` frames of a small ramp, and an
    optional extra chunk whose declared size may differ from the bytes that follow. */
inline juce::MemoryBlock wavBytes (juce::uint32 rate, int channels, int frames,
                                   const char* extraId = nullptr, juce::uint32 extraDeclaredSize = 0, int extraBytes = 0)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    body.write ("fmt ", 4);
    body.writeInt (16);
    body.writeShort (1);
    body.writeShort ((short) channels);
    body.writeInt ((int) rate);
    body.writeInt ((int) (rate * (juce::uint32) juce::jmax (1, channels) * 2));
    body.writeShort ((short) (juce::jmax (1, channels) * 2));
    body.writeShort (16);
    if (extraId != nullptr)
    {
        body.write (extraId, 4);
        body.writeInt ((int) extraDeclaredSize);
        body.writeRepeatedByte (0, (size_t) extraBytes);
    }
    body.write ("data", 4);
    const auto samples = frames * juce::jmax (1, channels);
    body.writeInt (samples * 2);
    for (int i = 0; i < samples; ++i)
        body.writeShort ((short) (i * 64));

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) body.getDataSize());
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

struct HostileWav
{
    const char* name;
    juce::MemoryBlock bytes;
};

inline std::vector<HostileWav> hostileWavFiles()
{
    juce::MemoryBlock aiff;
    {
        juce::AiffAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::MemoryOutputStream (aiff, false), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, 64);
        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        writer->writeFromAudioSampleBuffer (buffer, 0, 64);
    }

    return {
        { "rate 100 MHz.wav", wavBytes (100000000u, 1, 100) }, // 244 bytes
        { "rate 1 MHz.wav", wavBytes (1000000u, 1, 100) },
        { "rate 4 kHz.wav", wavBytes (4000u, 1, 100) },
        { "no channels.wav", wavBytes (48000u, 0, 100) },
        { "nine channels.wav", wavBytes (48000u, 9, 100) },
        { "bare header.wav", wavBytes (48000u, 1, 0) },
        { "smpl claims 4 GB.wav", wavBytes (48000u, 1, 100, "smpl", 0xfffffff0u, 36) },
        { "bext claims 2 GB.wav", wavBytes (48000u, 1, 100, "bext", 0x7ffffff0u, 64) },
        { "text.wav", juce::MemoryBlock ("this is no audio file at all", 28) },
        { "aiff inside.wav", aiff },
        { "empty.wav", {} },
    };
}

/** Writes the files above into folder, plus a link loop, a dangling link, a folder and
    a pipe, all named *.wav; returns every path. */
inline juce::StringArray writeHostileWavFiles (const juce::File& folder)
{
    juce::StringArray paths;
    for (const auto& wav : hostileWavFiles())
    {
        folder.getChildFile (wav.name).replaceWithData (wav.bytes.getData(), wav.bytes.getSize());
        paths.add (folder.getChildFile (wav.name).getFullPathName());
    }
    const auto loop = folder.getChildFile ("loop.wav");
    loop.createSymbolicLink (loop, true);
    folder.getChildFile ("nowhere.wav").createSymbolicLink (folder.getChildFile ("dangling.wav"), true);
    folder.getChildFile ("folder.wav").createDirectory();
    mkfifo (folder.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600);
    for (const auto* name : { "loop.wav", "dangling.wav", "folder.wav", "pipe.wav" })
        paths.add (folder.getChildFile (name).getFullPathName());
    return paths;
}

/** The process's peak resident memory so far, in MB. */
inline double peakResidentMb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}
} // namespace zelvo::test
