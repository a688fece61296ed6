#pragma once

#include "engine/TunerDecimator.h"
#include "engine/TunerReading.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/** The tuner's pitch detector. It follows the input level, gates quiet input, filters
    and decimates the signal by 2 into a ring of recent samples and, every 2560
    samples, finds the period with an FFT autocorrelation and a cumulative-mean-
    normalised difference search. Changes of note are confirmed by two analyses, and
    the last note is held for 0.4 s after detection stops.

    Above 48000 Hz the input is first low-passed and decimated by an integer factor to
    48000 Hz or just below, and everything after (filters, ring, hop, lag limit) works
    at that rate, so every host rate reads what 44100 and 48000 Hz read.

    prepare() allocates; process() runs on the audio thread and neither allocates nor
    locks. getReading() may be called from any thread. */
class PitchDetector
{
public:
    static constexpr int ringSize = 2048;
    static constexpr int frameSize = 1024;
    static constexpr int fftOrder = 11;
    static constexpr float gateLevel = 0.0015f;
    static constexpr double holdSeconds = 0.4;

    PitchDetector() = default;

    /** Sizes the buffers for the rate, makes the FFT on the first call, then reset().
        The block size is not used. */
    void prepare (double sampleRate, int maximumBlockSize = 0);

    /** Clears filters, ring, level and note state; the reference pitch stays. */
    void reset() noexcept;

    /** Analyses a block as it arrived (channels 0 and 1 averaged when there are two).
        Does nothing before prepare() or on an empty buffer. Audio thread. */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** The pitch of A4 for the note and the cents. */
    void setReferenceFrequency (float hz) noexcept;

    TunerReading getReading() const noexcept { return reading; }

    /** "C" … "B" by the note's pitch class; "?" outside 0 to 127. */
    static juce::String getNoteName (int midiNote);

    /** Frees the buffers and the FFT; process() does nothing until prepared again. */
    void releaseBuffers();

    int getMaxLag() const noexcept { return maxLag; }

    /** The rate the ring is filled at: the host rate up to 48000 Hz, the decimated
        rate above. */
    double getAnalysisRate() const noexcept { return analysisRate; }

private:
    struct Analysis
    {
        float frequency;
        float clarity;
    };

    Analysis analyse() noexcept;
    void acceptOrHold (float frequency, float clarity) noexcept;
    void showHeldNoteOrNothing() noexcept;
    void writeToRing (float m) noexcept;

    double sampleRate = 44100.0;
    double analysisRate = 44100.0;
    TunerDecimator decimator;
    int maxLag = 512;
    int hop = 2560;
    float dcCoefficient = 0.997f, lowPassCoefficient = 0.05f;
    float dcLastInput = 0.0f, dcLastOutput = 0.0f, lowPass1 = 0.0f, lowPass2 = 0.0f;
    float meanSquare = 0.0f;
    std::vector<float> ring;
    int ringWrite = 0, ringFill = 0, hopCounter = 0;
    std::vector<float> frame, difference, fftBuffer, fftOutput, energy;
    std::unique_ptr<juce::dsp::FFT> fft;
    float smoothedCents = 0.0f;
    int candidateNote = -1, candidateCount = 0;
    bool haveNote = false;
    float lastFrequency = 0.0f;
    int lastNote = -1;
    float lastCents = 0.0f, lastClarity = 0.0f;
    double timeSinceDetection = holdSeconds;
    TunerReading reading;
};
