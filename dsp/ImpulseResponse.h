#pragma once

#include "dsp/DSP.h"
#include "dsp/WavFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp
{
class PartitionedConvolver;

/** A cabinet or room response, convolved with one channel at a target sample rate.

    The object keeps the raw samples and their rate as given, so a copy for another rate
    can be built from getData(). The response is resampled to the target rate with a
    zero-phase windowed sinc (scaled so that its frequency response, DC gain included, is
    kept) and convolved without latency by a PartitionedConvolver.

    Limits, chosen so that no response can stall the audio thread: a response longer than
    maxLengthSeconds is cut there; an empty response, or one built from a file that cannot
    be read, convolves to silence; non-finite samples count as zero; a raw rate that is
    not positive counts as the target rate.

    Construction (file reading, resampling, FFT planning) allocates and belongs on the
    message thread or in a prepare step; Process allocates nothing for blocks of up to
    maxBlockFrames. */
class ImpulseResponse : public DSP
{
public:
    struct IRData
    {
        std::vector<float> mRawAudio; // mono
        double mRawAudioSampleRate = 0.0;
    };

    static constexpr double maxLengthSeconds = 10.0;
    static constexpr size_t maxBlockFrames = 8192;

    /** Reads a WAV file (path in UTF-8) as readFile does; several channels are averaged
        to mono. expectedBlockFrames is
        the block length the host is prepared for (0 when unknown): the convolution is
        planned for it, and blocks of any length up to maxBlockFrames still work. */
    ImpulseResponse (const char* fileName, double sampleRate, size_t expectedBlockFrames = 0);

    ImpulseResponse (const IRData& data, double sampleRate, size_t expectedBlockFrames = 0);
    ~ImpulseResponse() override;

    /** Convolves the first channel (one output channel), carrying history across calls. */
    double** Process (double** inputs, size_t numChannels, size_t numFrames) override;

    /** Clears the convolution history. */
    void reset() noexcept;

    /** The raw samples and rate the object was built from. */
    IRData getData() const { return raw; }
    const std::vector<float>& getRawAudio() const noexcept { return raw.mRawAudio; }
    double getRawAudioSampleRate() const noexcept { return raw.mRawAudioSampleRate; }

    double getSampleRate() const noexcept { return sampleRate; }
    size_t getExpectedBlockFrames() const noexcept { return expectedBlockFrames; }

    /** The response as convolved, at the target rate. */
    const std::vector<float>& getResponse() const noexcept { return response; }

    /** Reads a file as the file constructor does; an unreadable file gives no samples. */
    static IRData readFile (const char* fileName);

    /** True when readFile would give samples: a regular WAV file (or a link to one) whose
        header wav::parseHeader accepts (8 kHz to 384 kHz, 1 to 8 channels, at least one
        frame in the file, every chunk but the audio within the file). Files are outside
        input: anything else counts as unreadable, and nothing is allocated from a
        header beyond these bounds. */
    static bool canReadFile (const char* fileName);

    /** What readFile does once the file is open: the header checked, then at most
        maxLengthSeconds of the frames the file really holds decoded. */
    static IRData readWav (std::uint64_t fileSize, const wav::ReadAt& read);

    /** The same on a file's bytes in memory. */
    static IRData readWavBytes (const void* bytes, size_t size);

    /** The raw response resampled to targetRate (before the length limit). */
    static std::vector<float> resample (const std::vector<float>& samples, double fromRate, double targetRate);

private:
    IRData raw;
    double sampleRate;
    size_t expectedBlockFrames;
    std::vector<float> response;
    std::unique_ptr<PartitionedConvolver> convolver;
};

} // namespace dsp
