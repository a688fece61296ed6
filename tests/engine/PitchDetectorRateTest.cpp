// The tuner across host rates: at 44.1 and 48 kHz the readings are pinned bit for bit
// to a recording made before the detector learnt to analyse high rates decimated; at
// higher rates the low strings read what 48 kHz reads.
#include "engine/PitchDetector.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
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
// What the detector reads for a steady note: the mean of its fresh (not held) readings
// over two seconds, and whether every one of them named the expected note.
struct SteadyReading
{
    double meanHz = 0.0;
    int freshReadings = 0;
    bool allOnNote = true;
};

SteadyReading readSteadyNote (double rate, double hz, int expectedNote, double ultrasonicHz = 0.0)
{
    constexpr int blockSize = 512;
    PitchDetector detector;
    detector.prepare (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    SteadyReading result;
    double sum = 0.0;
    long position = 0;
    for (int b = 0; b < (int) (2.0 * rate / blockSize); ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++position)
        {
            const double t = (double) position / rate;
            double s = 0.0;
            for (int partial = 1; partial <= 4; ++partial)
                s += 0.3 * std::sin (2.0 * std::numbers::pi * hz * partial * t) / partial;
            if (ultrasonicHz > 0.0)
                s += 0.3 * std::sin (2.0 * std::numbers::pi * ultrasonicHz * t);
            buffer.setSample (0, i, (float) s);
            buffer.setSample (1, i, (float) s);
        }
        detector.process (buffer);
        const auto reading = detector.getReading();
        if (! reading.hasNote.load() || reading.isHolding.load())
            continue;
        ++result.freshReadings;
        sum += reading.frequencyHz.load();
        result.allOnNote = result.allOnNote && reading.midiNote.load() == expectedNote;
    }
    result.meanHz = result.freshReadings > 0 ? sum / result.freshReadings : 0.0;
    return result;
}

struct LowString
{
    const char* name;
    double hz;
    int midiNote;
};

constexpr LowString lowStrings[] { { "B1", 61.735, 35 }, { "E2", 82.407, 40 }, { "A2", 110.0, 45 } };

// The low strings (B1 of a seven-string guitar is the lowest) read at every rate above
// 48 kHz what they read at 48 kHz, to within a cent; the lag limit would otherwise put
// B1 out of reach from 88.2 kHz up and E2 from 96 kHz.
TEST (PitchDetectorRates, LowStringsReadTheSameAtHighRates)
{
    for (const auto& string : lowStrings)
    {
        const auto at48 = readSteadyNote (48000.0, string.hz, string.midiNote);
        ASSERT_GT (at48.freshReadings, 10) << string.name;
        ASSERT_TRUE (at48.allOnNote) << string.name;

        for (double rate : { 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
        {
            const auto high = readSteadyNote (rate, string.hz, string.midiNote);
            EXPECT_GT (high.freshReadings, 10) << string.name << " at " << rate;
            EXPECT_TRUE (high.allOnNote) << string.name << " at " << rate;
            const double cents = 1200.0 * std::log2 (high.meanHz / at48.meanHz);
            std::printf ("%s at %6.0f Hz: %.3f Hz, %+.3f cents from 48 kHz\n", string.name, rate, high.meanHz, cents);
            EXPECT_NEAR (cents, 0.0, 1.0) << string.name << " at " << rate;
        }
    }
}

// A loud tone far above the audio band that decimation would fold onto 150 Hz (without
// the anti-alias low-pass) leaves the A2 reading where it is.
TEST (PitchDetectorRates, UltrasoundDoesNotFoldIntoTheReading)
{
    const auto clean = readSteadyNote (192000.0, 110.0, 45);
    for (double foldsTo150 : { 48000.0 + 150.0, 96000.0 - 150.0 })
    {
        const auto withUltrasound = readSteadyNote (192000.0, 110.0, 45, foldsTo150);
        EXPECT_TRUE (withUltrasound.allOnNote) << foldsTo150;
        EXPECT_NEAR (1200.0 * std::log2 (withUltrasound.meanHz / clean.meanHz), 0.0, 1.0) << foldsTo150;
    }
}

TEST (PitchDetectorRates, DecimatedPathNeitherAllocatesNorLocks)
{
    PitchDetector detector;
    detector.prepare (192000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);

    zelvo::test::AllocationGuard guard;
    for (int b = 0; b < 80; ++b) // several analyses
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto s = 0.3f * (float) std::sin (2.0 * std::numbers::pi * 110.0 * (b * 512 + i) / 192000.0);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        detector.process (buffer);
    }
    EXPECT_TRUE (guard.isClean()) << guard.describe();
    EXPECT_EQ (detector.getReading().midiNote.load(), 45);
}
} // namespace
