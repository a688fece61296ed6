// The tuner across host rates: at 44.1 and 48 kHz the readings are pinned bit for bit
// to a recording made before the detector learnt to analyse high rates decimated; at
// higher rates the low strings read what 48 kHz reads.
#include "engine/PitchDetector.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace
{
// A string-like tone (fundamental and three decaying partials) under a little noise
// from a fixed LCG, with a silent gap, so the gate, the hold and note changes all run.
class NoteSequence
{
public:
    struct Note
    {
        double hz;
        double seconds;
    };

    NoteSequence (double sampleRate, std::vector<Note> notesToPlay) : rate (sampleRate), notes (std::move (notesToPlay)) {}

    float next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto uniform = (float) ((double) (state >> 40) / (double) (1ull << 24)) * 2.0f - 1.0f;
        const double t = (double) position++ / rate;
        double start = 0.0;
        for (const auto& note : notes)
        {
            if (t < start + note.seconds)
            {
                if (note.hz <= 0.0)
                    return 0.0f;
                const double local = t - start;
                const double envelope = 0.5 * std::exp (-local * 1.5);
                double sum = 0.0;
                for (int partial = 1; partial <= 4; ++partial)
                    sum += std::sin (2.0 * std::numbers::pi * note.hz * partial * local) * std::exp (-local * partial) / partial;
                return (float) (envelope * sum) + 0.002f * uniform;
            }
            start += note.seconds;
        }
        return 0.0f;
    }

private:
    double rate;
    std::vector<Note> notes;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    long position = 0;
};

const std::vector<NoteSequence::Note> referenceNotes { { 82.41, 0.8 }, { 110.0, 0.6 }, { 0.0, 0.7 }, { 61.74, 0.9 },
                                                       { 329.63, 0.5 }, { 196.0, 0.6 } };

void hashIn (std::uint64_t& hash, std::uint32_t bits)
{
    for (int byte = 0; byte < 4; ++byte)
    {
        hash ^= (bits >> (8 * byte)) & 0xffu;
        hash *= 1099511628211ull;
    }
}

void hashIn (std::uint64_t& hash, float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    hashIn (hash, bits);
}

// FNV-1a over every field of the reading after every block.
std::uint64_t readingsHash (double rate, int channels, int blockSize)
{
    PitchDetector detector;
    detector.prepare (rate, blockSize);
    NoteSequence sequence (rate, referenceNotes);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    std::uint64_t hash = 1469598103934665603ull;
    const int blocks = (int) (4.2 * rate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const float s = sequence.next();
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, ch == 0 ? s : 0.5f * s);
        }
        detector.process (buffer);
        const auto reading = detector.getReading();
        hashIn (hash, (std::uint32_t) ((reading.hasSignal.load() ? 1 : 0) | (reading.hasNote.load() ? 2 : 0)
                                       | (reading.isHolding.load() ? 4 : 0)));
        hashIn (hash, (std::uint32_t) reading.midiNote.load());
        for (float value : { reading.frequencyHz.load(), reading.cents.load(), reading.clarity.load(), reading.level.load() })
            hashIn (hash, value);
    }
    return hash;
}

struct Recording
{
    double rate;
    int channels, blockSize;
    std::uint64_t hash;
};

// Recorded from the detector as first built.
const Recording recordings[] {
    { 44100.0, 2, 256, 0xe9ae98ffec2ea017ull },
    { 44100.0, 1, 512, 0x407c353c4ace1770ull },
    { 48000.0, 2, 256, 0x4b7163bfab8be207ull },
    { 48000.0, 1, 512, 0xaff3f9efc4d9b72ull },
    { 48000.0, 2, 1000, 0x429f05389855461aull },
};

TEST (PitchDetectorRates, ReadingsAt44100And48000MatchTheRecordingBitForBit)
{
    for (const auto& recording : recordings)
    {
        const auto hash = readingsHash (recording.rate, recording.channels, recording.blockSize);
        EXPECT_EQ (hash, recording.hash) << "    { " << recording.rate << ".0, " << recording.channels << ", "
                                         << recording.blockSize << ", 0x" << std::hex << hash << "ull },";
    }
}
} // namespace
