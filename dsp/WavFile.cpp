// WAV headers checked by our own code before any sample is read: the file decides
// nothing beyond the bounds in WavFile.h.

#include "dsp/WavFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace dsp::wav
{
namespace
{
    // Assembles four bytes low byte first into an unsigned 32-bit value, so header fields read the
    // same whatever the host's byte order.
    std::uint32_t le32 (const unsigned char* p)
    {
        return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
    }

    // The two bytes are combined as int and then cut back to 16 bits; the result is unsigned, so
    // channel and bit counts read from it are never negative.
    std::uint16_t le16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

    // The low 32-bit word comes first, as the RF64 "ds64" sizes are stored.
    std::uint64_t le64 (const unsigned char* p) { return (std::uint64_t) le32 (p) | ((std::uint64_t) le32 (p + 4) << 32); }

    // A short read, whether at end of file or on an error, counts as failure, so every caller
    // treats a partial header or partial audio as absent.
    bool readExactly (const ReadAt& read, std::uint64_t offset, void* dest, std::size_t bytes)
    {
        return read (offset, dest, bytes) == bytes;
    }

    // The sub-formats of WAVE_FORMAT_EXTENSIBLE: PCM, IEEE float, and the ambisonic PCM
    // variant (stored as plain PCM).
    constexpr std::array<unsigned char, 16> pcmGuid { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    constexpr std::array<unsigned char, 16> floatGuid { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                        0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    constexpr std::array<unsigned char, 16> ambisonicPcmGuid { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                               0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

    constexpr std::uint16_t formatPcm = 1, formatFloat = 3, formatExtensible = 0xfffe;

    /** The format chunk's fields, checked; nothing when it is not one we decode. */
    std::optional<Layout> parseFormat (const unsigned char* fmt, std::uint32_t size)
    {
        // The basic fields end with bits per sample at offset 14, so a chunk shorter than 16 bytes
        // cannot hold them.
        if (size < 16)
            return std::nullopt;
        // Not const: an extensible header has its tag rewritten to the plain PCM or float tag that
        // its sub-format names.
        auto tag = le16 (fmt);
        const int channels = le16 (fmt + 2);
        const auto rate = le32 (fmt + 4);
        const int blockAlign = le16 (fmt + 12);
        const int bits = le16 (fmt + 14);

        if (tag == formatExtensible)
        {
            // The sub-format identifier lies at offsets 24 to 39, which is why the caller reads up
            // to 40 bytes of the chunk.
            if (size < 40)
                return std::nullopt;
            if (std::memcmp (fmt + 24, pcmGuid.data(), 16) == 0 || std::memcmp (fmt + 24, ambisonicPcmGuid.data(), 16) == 0)
                tag = formatPcm;
            else if (std::memcmp (fmt + 24, floatGuid.data(), 16) == 0)
                tag = formatFloat;
            else
                return std::nullopt;
        }

        Layout layout;
        // Only these depths are decoded, and 8-bit PCM is the unsigned type; for example, tag 3
        // with 64 bits falls through to nullopt.
        if (tag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
            layout.type = bits == 8 ? SampleType::unsigned8 : bits == 16 ? SampleType::int16 : bits == 24 ? SampleType::int24 : SampleType::int32;
        else if (tag == formatFloat && bits == 32)
            layout.type = SampleType::float32;
        else
            return std::nullopt;

        // The block alignment must be exactly channels times bytes per sample (2 channels of 24
        // bits gives 6), so padded containers are refused and readMono can find sample c at c
        // times the sample width within a frame.
        if (channels < 1 || channels > maxChannels || blockAlign != channels * bits / 8)
            return std::nullopt;
        // The field is read as a signed number, as other readers read it.
        const auto sampleRate = (double) (std::int32_t) rate;
        // A rate field above 2^31 turns negative through the signed cast and fails the lower
        // bound, as does 0.
        if (! (sampleRate >= minSampleRate && sampleRate <= maxSampleRate))
            return std::nullopt;

        // dataOffset and frames are left at zero here; parseHeader fills them when it reaches the
        // data chunk.
        layout.channels = channels;
        layout.sampleRate = sampleRate;
        layout.bytesPerFrame = blockAlign;
        return layout;
    }
} // namespace

std::optional<Layout> parseHeader (std::uint64_t fileSize, const ReadAt& read)
{
    unsigned char riff[12] {};
    // The 12-byte RIFF header holds the form identifier, its size and "WAVE"; any other form type
    // is refused.
    if (fileSize < 12 || ! readExactly (read, 0, riff, 12) || std::memcmp (riff + 8, "WAVE", 4) != 0)
        return std::nullopt;

    std::uint64_t end = 0;      // the RIFF chunk's end as declared; chunks past it are not read
    std::uint64_t position = 12;
    std::optional<std::uint64_t> rf64DataSize;
    if (std::memcmp (riff, "RIFF", 4) == 0)
    {
        // The declared size leaves out the 8 bytes of identifier and size, so they are added back
        // to give the end offset.
        end = 8 + (std::uint64_t) le32 (riff + 4);
    }
    else if (std::memcmp (riff, "RF64", 4) == 0)
    {
        // RF64 keeps its 64-bit sizes in a "ds64" chunk that must come first.
        unsigned char ds64[36] {};
        // 36 bytes is the 8-byte chunk header plus the 28-byte minimum body that holds the RIFF
        // size, data size and sample count.
        if (fileSize < 12 + 36 || ! readExactly (read, 12, ds64, 36) || std::memcmp (ds64, "ds64", 4) != 0)
            return std::nullopt;
        const auto size = le32 (ds64 + 4);
        // fileSize is at least 48 here, so fileSize - 20 cannot wrap; a larger size would put the
        // ds64 body past the end of the file.
        if (size < 28 || size > fileSize - 20)
            return std::nullopt;
        // Clamping before adding 8 keeps a huge declared size from wrapping round to a small end.
        end = std::min<std::uint64_t> (le64 (ds64 + 8), UINT64_MAX - 8) + 8;
        rf64DataSize = le64 (ds64 + 16);
        // Chunks start on even offsets, so an odd ds64 size is followed by one pad byte.
        position = 20 + (std::uint64_t) size + (size & 1);
    }
    else
    {
        return std::nullopt;
    }

    std::optional<Layout> layout;
    bool haveFormat = false, haveData = false;
    // Scanning stops at the declared RIFF end or when no full 8-byte chunk header fits in the
    // file, whichever comes first.
    for (int chunk = 0; position < end && position + 8 <= fileSize; ++chunk)
    {
        if (chunk == maxChunks)
            return std::nullopt; // more chunks than a real file has
        unsigned char header[8] {};
        if (! readExactly (read, position, header, 8))
            return std::nullopt;
        // Held in 64 bits so that bodyStart + size cannot wrap, even after an RF64 size replaces
        // it.
        std::uint64_t size = le32 (header + 4);
        const auto bodyStart = position + 8;
        // The loop condition keeps position + 8 within fileSize, so this subtraction never wraps.
        const auto inFile = fileSize - bodyStart;

        if (std::memcmp (header, "data", 4) == 0)
        {
            // The audio may be declared longer than the file (cut short, or still being
            // written): only what is there counts.
            if (! haveFormat || haveData)
                return std::nullopt;
            haveData = true;
            // An RF64 data chunk whose 32-bit size is all ones takes its real size from ds64.
            if (rf64DataSize.has_value() && size == 0xffffffffu)
                size = *rf64DataSize;
            // haveFormat is true and a failed format parse returned at once, so layout holds a
            // value here.
            layout->dataOffset = bodyStart;
            // For example, a declared size of 1000 with 900 bytes in the file and 4 bytes per
            // frame gives 225 frames; a declared size past the file end also moves position past
            // fileSize, which ends the scan.
            layout->frames = std::min (size, inFile) / (std::uint64_t) layout->bytesPerFrame;
        }
        else
        {
            // Every chunk other than the audio must lie wholly within the file.
            if (size > inFile)
                return std::nullopt;
            if (std::memcmp (header, "fmt ", 4) == 0)
            {
                if (haveFormat)
                    return std::nullopt;
                haveFormat = true;
                unsigned char fmt[40] {};
                // Only the first 40 bytes are read, while parseFormat gets the full declared size
                // so that its minimum-length checks hold.
                const auto bytes = (std::size_t) std::min<std::uint64_t> (size, sizeof (fmt));
                if (! readExactly (read, bodyStart, fmt, bytes))
                    return std::nullopt;
                layout = parseFormat (fmt, (std::uint32_t) size);
                if (! layout.has_value())
                    return std::nullopt;
            }
        }
        // Stops the scan instead of letting bodyStart + size + 1 wrap.
        if (size > UINT64_MAX - bodyStart - 1)
            break;
        // Odd-sized chunks are followed by one pad byte.
        position = bodyStart + size + (size & 1);
    }

    if (! haveData || layout->frames == 0)
        return std::nullopt;
    return layout;
}

bool readMono (const ReadAt& read, const Layout& layout, std::uint64_t firstFrame, std::size_t frames, float* dest)
{
    // Written so that nothing can overflow: frames is compared with the room left rather than
    // adding it to firstFrame.
    if (firstFrame > layout.frames || frames > layout.frames - firstFrame)
        return false;

    // JUCE widens integer samples to 32 bits and scales by this (2^-31 once rounded).
    constexpr float scale = 1.0f / static_cast<float> (0x7fffffff);
    const auto channels = layout.channels;
    const auto frameBytes = (std::size_t) layout.bytesPerFrame;
    constexpr std::size_t blockFrames = 4096;
    // The buffer holds at most one block of 4096 frames, bounded by maxChannels times 4 bytes per
    // frame, so header values never decide a large allocation.
    std::vector<unsigned char> bytes (std::min (frames, blockFrames) * frameBytes);

    for (std::size_t done = 0; done < frames;)
    {
        const auto count = std::min (blockFrames, frames - done);
        if (! readExactly (read, layout.dataOffset + (firstFrame + done) * frameBytes, bytes.data(), count * frameBytes))
            return false;
        for (std::size_t i = 0; i < count; ++i)
        {
            const unsigned char* frame = bytes.data() + i * frameBytes;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
            {
                float value = 0.0f;
                switch (layout.type)
                {
                    // XOR with 0x80 turns the unsigned byte into a signed one, placed in the top
                    // byte: 0x00 becomes about -1.0, 0x80 becomes 0.
                    case SampleType::unsigned8: value = (float) (std::int32_t) ((std::uint32_t) (frame[c] ^ 0x80u) << 24) * scale; break;
                    case SampleType::int16: value = (float) (std::int32_t) ((std::uint32_t) le16 (frame + 2 * c) << 16) * scale; break;
                    case SampleType::int24:
                    {
                        const auto* p = frame + 3 * c;
                        // The three bytes fill the top 24 bits, so the sign comes from the top bit
                        // of the last byte and the scale matches the other integer widths.
                        const auto bits = ((std::uint32_t) p[0] << 8) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 24);
                        value = (float) (std::int32_t) bits * scale;
                        break;
                    }
                    case SampleType::int32: value = (float) (std::int32_t) le32 (frame + 4 * c) * scale; break;
                    case SampleType::float32:
                    {
                        const auto bits = le32 (frame + 4 * c);
                        // The stored bits are reused unchanged as a float, with no scaling.
                        std::memcpy (&value, &bits, 4);
                        break;
                    }
                }
                // The same order of operations as before, so files read to the same samples.
                sum += value / (float) channels;
            }
            dest[done + i] = sum;
        }
        done += count;
    }
    return true;
}
} // namespace dsp::wav
