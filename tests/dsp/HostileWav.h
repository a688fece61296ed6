#pragma once

// Generated broken and hostile WAV files, shared by the tests of the WAV reader and of
// the custom cabinet list. Each is a few hundred bytes; without the header checks some
// make the reader allocate gigabytes or take seconds.

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <initializer_list>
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

/** Pieces of hand-made WAV files, for headers no writer would produce. */
namespace wavparts
{
    inline void put16 (juce::MemoryBlock& b, int v) { b.append (&v, 2); } // little-endian host
    inline void put32 (juce::MemoryBlock& b, juce::uint32 v) { b.append (&v, 4); }

    /** A chunk: id, declared size (the body's by default), body, pad byte. */
    inline juce::MemoryBlock chunk (const char* id, const juce::MemoryBlock& body, juce::int64 declared = -1)
    {
        juce::MemoryBlock out (id, 4);
        put32 (out, declared < 0 ? (juce::uint32) body.getSize() : (juce::uint32) declared);
        out.append (body.getData(), body.getSize());
        if (body.getSize() % 2 != 0)
            out.append ("", 1);
        return out;
    }

    enum class Sub { none, pcm, ieeeFloat, other };

    /** A format chunk's body; blockAlign -1 for the consistent one; an extensible one
        (tag 0xfffe) carries the sub-format. */
    inline juce::MemoryBlock fmt (int tag, int channels, juce::uint32 rate, int bits, int blockAlign = -1, Sub sub = Sub::none)
    {
        const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
        juce::MemoryBlock b;
        put16 (b, tag);
        put16 (b, channels);
        put32 (b, rate);
        put32 (b, rate * (juce::uint32) align);
        put16 (b, align);
        put16 (b, bits);
        if (sub != Sub::none)
        {
            put16 (b, 22);
            put16 (b, bits);
            put32 (b, 0);
            const juce::uint8 guid[16] = { (juce::uint8) (sub == Sub::pcm ? 1 : sub == Sub::ieeeFloat ? 3 : 2), 0, 0, 0, 0, 0, 0x10, 0,
                                           0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
            b.append (guid, 16);
        }
        return b;
    }

    /** count bytes of a ramp pattern, as sample data. */
    inline juce::MemoryBlock data (int count)
    {
        juce::MemoryBlock b ((size_t) count);
        for (int i = 0; i < count; ++i)
            static_cast<juce::uint8*> (b.getData())[i] = (juce::uint8) (i * 37 + 11);
        return b;
    }

    /** "RIFF" (size as given, or the real one) "WAVE" and the chunks. */
    inline juce::MemoryBlock riff (std::initializer_list<juce::MemoryBlock> chunks, juce::int64 declared = -1)
    {
        juce::MemoryBlock body ("WAVE", 4);
        for (const auto& c : chunks)
            body.append (c.getData(), c.getSize());
        juce::MemoryBlock out ("RIFF", 4);
        put32 (out, declared < 0 ? (juce::uint32) body.getSize() : (juce::uint32) declared);
        out.append (body.getData(), body.getSize());
        return out;
    }

    /** RF64: "ds64" first with the 64-bit RIFF and data sizes, the data chunk's own size
        field 0xffffffff. */
    inline juce::MemoryBlock rf64 (const juce::MemoryBlock& format, const juce::MemoryBlock& samples, juce::uint64 declaredData)
    {
        juce::MemoryBlock ds64;
        const juce::uint64 riffSize = 4 + 8 + 28 + 8 + format.getSize() + 8 + samples.getSize() + (samples.getSize() & 1);
        const juce::uint64 frames = 0;
        ds64.append (&riffSize, 8);
        ds64.append (&declaredData, 8);
        ds64.append (&frames, 8);
        put32 (ds64, 0);
        juce::MemoryBlock body ("WAVE", 4);
        for (const auto& c : { chunk ("ds64", ds64), chunk ("fmt ", format), chunk ("data", samples, 0xffffffffu) })
            body.append (c.getData(), c.getSize());
        juce::MemoryBlock out ("RF64", 4);
        put32 (out, 0xffffffffu);
        out.append (body.getData(), body.getSize());
        return out;
    }
} // namespace wavparts

/** An extensible header of 60 bytes, no audio, claiming 25,700 channels: JUCE's reader
    once built an invalid channel layout from it. */
inline juce::MemoryBlock extensibleWithManyChannels()
{
    return wavparts::riff ({ wavparts::chunk ("fmt ", wavparts::fmt (0xfffe, 25700, 48000u, 16, 2, wavparts::Sub::pcm)) });
}

/** 164 bytes: 60 frames of 16-bit mono audio whose data chunk claims 1.7 GB (once read
    as 10 s, zeros past the end of the file). */
inline juce::MemoryBlock dataClaimingGigabytes()
{
    using namespace wavparts;
    return riff ({ chunk ("fmt ", fmt (1, 1, 44100u, 16)), chunk ("data", data (120), 0x65000000) }, 0x65000024);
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
        { "extensible 25700 channels.wav", extensibleWithManyChannels() },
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
