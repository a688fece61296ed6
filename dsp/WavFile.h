#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace dsp::wav
{
/** Reads up to `bytes` bytes at `offset` of a file of known size into dest; returns how
    many it read (fewer only at the end of the file or on an error). */
using ReadAt = std::function<std::size_t (std::uint64_t offset, void* dest, std::size_t bytes)>;

enum class SampleType
{
    unsigned8,
    int16,
    int24,
    int32,
    float32
};

/** What a checked header says, with every number within the file. */
struct Layout
{
    int channels = 0;
    double sampleRate = 0.0;
    SampleType type = SampleType::int16;
    int bytesPerFrame = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t frames = 0; // whole frames the data chunk holds within the file
};

constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;
constexpr int maxChannels = 8;
constexpr int maxChunks = 4096;

/** Checks a RIFF or RF64 WAVE header as outside input: exactly one format chunk (PCM,
    IEEE float or an extensible one of either) and one data chunk after it, 1 to 8
    channels, 8, 16, 24 or 32-bit integer or 32-bit float samples with a matching block
    alignment, a rate of 8 kHz to 384 kHz, every chunk but the audio within the file and
    at least one frame of audio in the file. A data chunk that claims more than the file
    holds counts only what it holds. Nothing is allocated from header fields. */
std::optional<Layout> parseHeader (std::uint64_t fileSize, const ReadAt& read);

/** Decodes `frames` frames from firstFrame on (all within layout.frames) to mono as the
    average of the channels, scaled as JUCE's reader scales integer samples (full scale
    2^31 after widening to 32 bits), float samples as stored. False when the file gives
    fewer bytes than the layout promised. */
bool readMono (const ReadAt& read, const Layout& layout, std::uint64_t firstFrame, std::size_t frames, float* dest);
} // namespace dsp::wav
