/*
 * Checks the pitch detector end to end by feeding it synthetic tones block by block and reading
 * its atomic reading after each feed: note and name, frequency, cents against a reference,
 * clarity, level and hold state. SignalFeeder keeps one running sample position across calls, so
 * each signal function is evaluated at absolute sample indices and a switch between tones
 * continues mid-stream rather than restarting from phase zero. Behaviour tests cover analysis
 * timing, the two-analysis note change, hold and decay, reset and empty input. Accuracy tests
 * sweep E1 to E6 and Karplus-Strong plucks, printing figures and asserting error bounds.
 */
#include "engine/PitchDetector.h"

#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Every generator and conversion here assumes this rate, so it must match the rate passed to
// prepare.
constexpr double rate = 48000.0;

// Feeds a generated signal through the detector in blocks.
class SignalFeeder
{
public:
    // The buffer is sized once here, so every block fed has exactly blockSize samples on every
    // channel.
    SignalFeeder (PitchDetector& detectorToFeed, int channels, int blockSize)
        : detector (detectorToFeed), buffer (channels, blockSize) {}

    // Writes numBlocks consecutive blocks and copies each sample to every channel, so the stereo
    // runs give the detector identical channels.
    void feed (const std::function<float (long)>& signal, int numBlocks)
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // Indexing by the absolute position lets successive feed calls continue the
                // waveform instead of restarting it.
                const float s = signal (position + i);
                buffer.setSample (0, i, s);
                for (int ch = 1; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, s);
            }
            // Advanced before process, so after each block position equals the number of samples
            // the detector has seen; measure uses it as the time of a reading.
            position += buffer.getNumSamples();
            detector.process (buffer);
        }
    }

    long position = 0;

private:
    PitchDetector& detector;
    juce::AudioBuffer<float> buffer;
};

std::function<float (long)> sine (double hz, float amplitude = 0.5f)
{
    // Phase comes from the absolute index n in double precision, so long runs keep accurate phase;
    // 440 Hz at 48 kHz repeats every 109.09 samples.
    return [hz, amplitude] (long n) { return amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (double) n / rate); };
}

std::function<float (long)> silence()
{
    return [] (long) { return 0.0f; };
}

double midiToHz (int note, double reference = 440.0)
{
    // Equal temperament around MIDI 69: note 72 gives 440 × 2^(3/12) ≈ 523.25 Hz.
    return reference * std::pow (2.0, (note - 69) / 12.0);
}

double centsBetween (double measured, double truth)
{
    // Positive when measured is sharp; 440 against 432 gives 1200 × log2(1.0185) ≈ 31.77.
    return 1200.0 * std::log2 (measured / truth);
}

TEST (PitchDetector, FindsA440)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    SignalFeeder feeder (detector, 2, 512);
    // 40 blocks of 512 is 20480 samples, well past the first analysis.
    feeder.feed (sine (440.0), 40);

    const auto reading = detector.getReading();
    EXPECT_TRUE (reading.hasSignal.load());
    EXPECT_TRUE (reading.hasNote.load());
    EXPECT_EQ (reading.midiNote.load(), 69);
    EXPECT_EQ (PitchDetector::getNoteName (reading.midiNote.load()), "A");
    EXPECT_NEAR (reading.frequencyHz.load(), 440.0f, 0.2f);
    EXPECT_NEAR (reading.cents.load(), 0.0f, 1.0f);
    EXPECT_GT (reading.clarity.load(), 0.9f);
    // A sine of peak 0.5 has RMS 0.5/√2 ≈ 0.354, so level is expected to read as an RMS value.
    EXPECT_NEAR (reading.level.load(), 0.5f / std::sqrt (2.0f), 0.01f);
    EXPECT_EQ (reading.referenceHz.load(), 440.0f);
}

TEST (PitchDetector, ReferencePitchMovesTheCents)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    detector.setReferenceFrequency (432.0f);
    SignalFeeder feeder (detector, 1, 512);
    feeder.feed (sine (440.0), 200); // long enough for the cents smoothing to settle

    const auto reading = detector.getReading();
    EXPECT_EQ (reading.midiNote.load(), 69);
    // The note stays A (69) because 440 Hz is still nearest to the A of a 432 Hz reference; the
    // offset is 1200 × log2(440/432) ≈ 31.77 cents sharp.
    EXPECT_NEAR (reading.cents.load(), 31.77f, 0.5f);
}

TEST (PitchDetector, FirstNoteComesWithTheFirstAnalysis)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    SignalFeeder feeder (detector, 1, 512);
    feeder.feed (sine (440.0), 4); // 2048 samples: ring full, no hop yet
    EXPECT_FALSE (detector.getReading().hasNote.load());
    feeder.feed (sine (440.0), 1); // 2560 samples
    // One more block, 2560 samples in all, brings the first analysis, and its note is shown at
    // once, with isHolding false rather than waiting for a second analysis.
    EXPECT_TRUE (detector.getReading().hasNote.load());
    EXPECT_FALSE (detector.getReading().isHolding.load());
}

TEST (PitchDetector, ToneBelowTheLagLimitGivesNoNote)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    EXPECT_EQ (detector.getMaxLag(), 512); // lowest 46.875 Hz at 48 kHz
    SignalFeeder feeder (detector, 1, 512);
    // 41.2 Hz (E1) lies below the 46.875 Hz that the 512-sample lag limit allows.
    feeder.feed (sine (41.2), 200);
    EXPECT_FALSE (detector.getReading().hasNote.load());
    EXPECT_EQ (detector.getReading().midiNote.load(), -1);
    // The level still passes the gate, so a signal is reported while the note stays absent with
    // midiNote -1.
    EXPECT_TRUE (detector.getReading().hasSignal.load());
}

TEST (PitchDetector, ANewNoteNeedsTwoAgreeingAnalyses)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    // One analysis per 2560-sample block, each on the block's last 2048 samples.
    SignalFeeder feeder (detector, 1, 2560);
    // Four analyses of A4 settle note 69 before the change.
    feeder.feed (sine (440.0), 4);
    ASSERT_EQ (detector.getReading().midiNote.load(), 69);

    // The first analysis of C5 (523.25 Hz) leaves the shown note at A, and isHolding marks the
    // pending change.
    feeder.feed (sine (midiToHz (72)), 1);
    EXPECT_EQ (detector.getReading().midiNote.load(), 69);
    EXPECT_TRUE (detector.getReading().isHolding.load());

    // A second agreeing analysis of C5 commits note 72 and clears isHolding.
    feeder.feed (sine (midiToHz (72)), 1);
    EXPECT_EQ (detector.getReading().midiNote.load(), 72);
    EXPECT_FALSE (detector.getReading().isHolding.load());
    EXPECT_EQ (PitchDetector::getNoteName (72), "C");
}

TEST (PitchDetector, AnAnalysisOfTheOldNoteCancelsAPendingChange)
{
    PitchDetector detector;
    detector.prepare (rate, 2560);
    SignalFeeder feeder (detector, 1, 2560);
    const auto a4 = sine (440.0), c5 = sine (midiToHz (72)), e5 = sine (midiToHz (76));
    // Block size 2560 again gives one analysis per block, so each feed below is one analysis.
    feeder.feed (a4, 3);
    feeder.feed (c5, 1);
    feeder.feed (a4, 1); // confirms A again
    // This single C5 follows an A, so its count starts again and A stays.
    feeder.feed (c5, 1);
    EXPECT_EQ (detector.getReading().midiNote.load(), 69);
    feeder.feed (e5, 1); // a third note restarts the count
    // One C5 after E5 is the first of a new run, not the second.
    feeder.feed (c5, 1);
    EXPECT_EQ (detector.getReading().midiNote.load(), 69);
    feeder.feed (c5, 1);
    // Two consecutive C5 analyses finally switch the note.
    EXPECT_EQ (detector.getReading().midiNote.load(), 72);
}

TEST (PitchDetector, HoldsTheNoteForFourTenthsOfASecondThenDecays)
{
    PitchDetector detector;
    // 480 samples is 10 ms at 48 kHz, so block counts read as hundredths of a second.
    detector.prepare (rate, 480);
    SignalFeeder feeder (detector, 1, 480); // 10 ms blocks
    feeder.feed (sine (440.0, 0.5f), 30);
    ASSERT_EQ (detector.getReading().midiNote.load(), 69);

    // The level follower needs a few blocks to fall below the gate; then hold.
    int heldBlocks = 0;
    // Stops at the first block without a note; 60 blocks (0.6 s) bounds the wait beyond the
    // expected hold.
    for (int b = 0; b < 60; ++b)
    {
        feeder.feed (silence(), 1);
        if (! detector.getReading().hasNote.load())
            break;
        ++heldBlocks;
        EXPECT_EQ (detector.getReading().midiNote.load(), 69);
        EXPECT_TRUE (detector.getReading().hasSignal.load());
    }
    // 38 to 40 blocks is 0.38 to 0.40 s from the start of silence to release, covering both the
    // level follower's fall below the gate and the hold.
    EXPECT_GE (heldBlocks, 38);
    EXPECT_LE (heldBlocks, 40);

    const auto released = detector.getReading();
    EXPECT_EQ (released.midiNote.load(), -1);
    EXPECT_EQ (released.frequencyHz.load(), 0.0f);
    EXPECT_EQ (released.clarity.load(), 0.0f);
    EXPECT_FALSE (released.isHolding.load());

    const float before = released.cents.load();
    feeder.feed (silence(), 1);
    // After release, one more 480-sample block of silence leaves cents at exactly 0.9 of its value
    // rather than dropping it to zero.
    EXPECT_FLOAT_EQ (detector.getReading().cents.load(), before * 0.9f);

    // The level follower (50 ms) takes a little longer than the hold to fall below the gate.
    feeder.feed (silence(), 30);
    EXPECT_FALSE (detector.getReading().hasSignal.load());
}

TEST (PitchDetector, ResetClearsTheNoteAndKeepsTheReference)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    detector.setReferenceFrequency (442.0f);
    SignalFeeder feeder (detector, 1, 512);
    feeder.feed (sine (440.0), 10);
    ASSERT_TRUE (detector.getReading().hasNote.load());

    // Reset empties the reading but keeps the 442 Hz reference set before it.
    detector.reset();
    const auto reading = detector.getReading();
    EXPECT_FALSE (reading.hasNote.load());
    EXPECT_EQ (reading.midiNote.load(), -1);
    EXPECT_EQ (reading.level.load(), 0.0f);
    EXPECT_EQ (reading.referenceHz.load(), 442.0f);

    feeder.feed (sine (440.0), 4);
    EXPECT_FALSE (detector.getReading().hasNote.load()); // the ring refills first
}

TEST (PitchDetector, StereoInputIsAveraged)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < 40; ++b)
    {
        // Only channel 0 carries the sine; channel 1 stays cleared.
        buffer.clear();
        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, sine (440.0) (b * 512 + i));
        detector.process (buffer);
    }
    // Averaging a 0.5-peak left channel with a silent right gives a 0.25-peak mono signal, RMS
    // 0.25/√2 ≈ 0.177.
    EXPECT_NEAR (detector.getReading().level.load(), 0.25f / std::sqrt (2.0f), 0.005f);
}

TEST (PitchDetector, DoesNothingBeforePrepareOrOnEmptyBlocks)
{
    PitchDetector detector;
    juce::AudioBuffer<float> buffer (1, 512);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    // Before prepare, even a block holding an impulse must leave level at zero.
    detector.process (buffer);
    EXPECT_EQ (detector.getReading().level.load(), 0.0f);

    detector.prepare (rate, 512);
    juce::AudioBuffer<float> empty (1, 0);
    // A zero-sample block after prepare must change nothing either.
    detector.process (empty);
    EXPECT_EQ (detector.getReading().level.load(), 0.0f);

    detector.releaseBuffers();
    // After releaseBuffers the detector again ignores input.
    detector.process (buffer);
    EXPECT_EQ (detector.getReading().level.load(), 0.0f);
}

TEST (PitchDetector, NoteNames)
{
    EXPECT_EQ (PitchDetector::getNoteName (61), "C#");
    EXPECT_EQ (PitchDetector::getNoteName (0), "C");
    // 127 is ten octaves plus seven semitones above note 0's C, hence G; -1 and 128 lie outside 0
    // to 127 and give "?".
    EXPECT_EQ (PitchDetector::getNoteName (127), "G");
    EXPECT_EQ (PitchDetector::getNoteName (-1), "?");
    EXPECT_EQ (PitchDetector::getNoteName (128), "?");
}

TEST (PitchDetector, ProcessNeitherAllocatesNorLocks)
{
    PitchDetector detector;
    detector.prepare (rate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    // Built before the guard is constructed, so creating this std::function falls outside the
    // guarded span.
    const auto signal = sine (220.0, 0.3f);

    zelvo::test::AllocationGuard guard;
    for (int b = 0; b < 20; ++b) // several analyses
    {
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, signal (b * 512 + i));
            buffer.setSample (1, i, signal (b * 512 + i));
        }
        detector.process (buffer);
    }
    EXPECT_TRUE (guard.isClean()) << guard.describe();
    // 220 Hz is one octave below A4, so note 57.
    EXPECT_EQ (detector.getReading().midiNote.load(), 57);
}

// Accuracy over the guitar's range, E1 to E6, and on a plucked string. Prints the
// figures; asserts what the lag limit allows.
struct Accuracy
{
    // Stays true only if every counted reading had the expected note.
    bool noteCorrect = true;
    double worstCents = 0.0;
    // -1 means no settled reading came; otherwise it holds the time at the end of the block that
    // first gave one.
    double firstReadingSeconds = -1.0;
};

Accuracy measure (const std::function<float (long)>& signal, double trueHz, int expectedNote, double seconds)
{
    PitchDetector detector;
    // 256-sample blocks read the detector every 5.3 ms, which is the resolution of
    // firstReadingSeconds.
    detector.prepare (rate, 256);
    SignalFeeder feeder (detector, 1, 256);
    Accuracy result;
    // 1.0 s gives 187 blocks, with 187.5 truncated.
    const int blocks = (int) (seconds * rate / 256);
    for (int b = 0; b < blocks; ++b)
    {
        feeder.feed (signal, 1);
        const auto reading = detector.getReading();
        // Readings with no note or with a pending change are skipped, so neither the timing nor
        // the error counts them.
        if (! reading.hasNote.load() || reading.isHolding.load())
            continue;
        if (result.firstReadingSeconds < 0.0)
            result.firstReadingSeconds = (double) feeder.position / rate;
        result.noteCorrect = result.noteCorrect && reading.midiNote.load() == expectedNote;
        result.worstCents = std::max (result.worstCents, std::abs (centsBetween (reading.frequencyHz.load(), trueHz)));
    }
    return result;
}

TEST (PitchDetectorAccuracy, SinesFromE1ToE6)
{
    double worstCents = 0.0, slowest = 0.0;
    std::printf ("note   Hz       first reading (ms)  worst error (cents)\n");
    // MIDI 28 is E1 (41.2 Hz) and 88 is E6 (1318.5 Hz).
    for (int note = 28; note <= 88; ++note)
    {
        const double hz = midiToHz (note);
        const auto result = measure (sine (hz, 0.3f), hz, note, 1.0);
        // note / 12 - 1 is the octave in the scheme where 60 is C4, so 28 prints as E1.
        std::printf ("%-3s%d  %7.2f  %8.1f            %6.3f%s\n", PitchDetector::getNoteName (note).toRawUTF8(), note / 12 - 1, hz,
                     result.firstReadingSeconds * 1000.0, result.worstCents, result.noteCorrect ? "" : "  wrong note");

        // The bound is 46.875 Hz × 1.02 ≈ 47.8 Hz: E1, F1 and F#1 (41.2, 43.7, 46.2 Hz) are
        // printed but not asserted, while G1 at 49.0 Hz is asserted.
        if (hz < 48000.0 * 0.5 / 512.0 * 1.02) // at or just above the lag limit
            continue;
        EXPECT_TRUE (result.noteCorrect) << note;
        EXPECT_GT (result.firstReadingSeconds, 0.0) << note;
        worstCents = std::max (worstCents, result.worstCents);
        slowest = std::max (slowest, result.firstReadingSeconds);
    }
    std::printf ("worst %.3f cents, slowest first reading %.1f ms\n", worstCents, slowest * 1000.0);
    EXPECT_LT (worstCents, 4.0);
}

// Karplus-Strong string: a noise burst circulating in a delay line with a two-point
// average, which decays and loses its highs like a plucked string. Its pitch is set by
// the loop length plus the half-sample delay of the average.
std::function<float (long)> pluckedString (double hz, unsigned seed)
{
    // Loop length in samples less the half-sample delay of the two-point average; for 440 Hz,
    // 109.09 - 0.5 = 108.59.
    const double loop = rate / hz - 0.5;
    const int length = (int) loop;
    const double fraction = loop - length; // first-order all-pass tunes the remainder
    // For 440 Hz the fraction 0.59 gives (1 - 0.59)/(1 + 0.59) ≈ 0.257, the coefficient at which
    // the all-pass delays the lows by about that fraction.
    const double allPass = (1.0 - fraction) / (1.0 + fraction);
    // Line and state are shared pointers, so the returned lambda and every copy of it drive the
    // same single string.
    auto line = std::make_shared<std::vector<double>> ((size_t) length);
    // Seeded, so the noise burst, and with it every run, is repeatable.
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    for (auto& s : *line)
        s = dist (random);
    struct State { long next = 0; double previous = 0.0, allPassIn = 0.0, allPassOut = 0.0; };
    auto state = std::make_shared<State>();

    return [line, state, length, allPass] (long n) {
        // Samples are produced lazily up to n, so n must not go backwards: an earlier index only
        // returns the last value computed.
        while (state->next <= n)
        {
            auto& slot = (*line)[(size_t) (state->next % length)];
            const double current = slot;
            // The 0.996 factor is a per-pass loss on top of the averaging, so even the lowest
            // partials decay.
            const double averaged = 0.996 * 0.5 * (current + state->previous);
            state->previous = current;
            const double tuned = allPass * averaged + state->allPassIn - allPass * state->allPassOut;
            state->allPassIn = averaged;
            state->allPassOut = tuned;
            slot = tuned;
            ++state->next;
        }
        // Returns the value read out of the line at step n, the string's output at that sample.
        return (float) state->previous;
    };
}

TEST (PitchDetectorAccuracy, PluckedStrings)
{
    double worstCents = 0.0, slowest = 0.0;
    for (int note : { 40, 45, 50, 55, 59, 64, 69, 76 }) // open strings E2 to E4, then A4 and E5
    {
        const double hz = midiToHz (note);
        // The note number seeds the noise, so each string gets its own fixed burst; 1.5 s gives
        // 281 blocks.
        const auto result = measure (pluckedString (hz, (unsigned) note), hz, note, 1.5);
        std::printf ("plucked %-2s%d %7.2f Hz: first reading %6.1f ms, worst %.3f cents%s\n",
                     PitchDetector::getNoteName (note).toRawUTF8(), note / 12 - 1, hz, result.firstReadingSeconds * 1000.0,
                     result.worstCents, result.noteCorrect ? "" : "  wrong note");
        EXPECT_TRUE (result.noteCorrect) << note;
        EXPECT_GT (result.firstReadingSeconds, 0.0) << note;
        worstCents = std::max (worstCents, result.worstCents);
        slowest = std::max (slowest, result.firstReadingSeconds);
    }
    std::printf ("plucked: worst %.3f cents, slowest first reading %.1f ms\n", worstCents, slowest * 1000.0);
    // 5 cents, a looser bound than the 4 cents of the sine sweep.
    EXPECT_LT (worstCents, 5.0);
}
} // namespace
