/*
 * Turns audio blocks into a tuner reading. process() tracks a smoothed level and, above the gate,
 * writes the mono sum (decimated when the host rate needs it) through a DC blocker and two
 * low-passes into a 2048-sample ring. Once the ring is full and 2560 samples have arrived since
 * the last analysis, analyse() takes every second ring sample and searches a normalised difference
 * function for the period. acceptOrHold() turns a clear enough result into a note and cents;
 * otherwise showHeldNoteOrNothing() keeps the last note for holdSeconds or clears it. Until
 * prepare() has run, process() returns at once.
 */
#include "engine/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float decimatedLowestHz = 40.0f;
constexpr float thresholdFind = 0.22f;     // first dip of the normalised difference
constexpr float thresholdAccept = 0.45f;   // clarity to show a note
constexpr float thresholdChange = 0.62f;   // clarity to count towards a new note
// A new note must reach this count, with no other candidate and no accepted analysis in between,
// before it replaces the shown note.
constexpr int confirmationsForChange = 2;
constexpr float levelTimeConstant = 0.05f;
// Weight of the newest cents value while the note stays the same; the rest comes from the previous
// smoothed value.
constexpr float centsSmoothing = 0.18f;
// Factor applied to the smoothed cents on each block that shows no note.
constexpr float centsDecay = 0.9f;
constexpr float silentFrameEnergy = 1e-20f; // RMS about 3e-12 over the frame
} // namespace

void PitchDetector::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    const int factor = TunerDecimator::factorFor (newSampleRate);
    analysisRate = factor == 1 ? newSampleRate : newSampleRate / factor;
    decimator.prepare (newSampleRate, factor);

    // The period of 40 Hz at the decimated rate, within what a 1024-sample frame can
    // compare against itself.
    maxLag = std::min ((int) (analysisRate * 0.5 / (double) decimatedLowestHz), 512);
    // The hop is counted in samples written to the ring, so at the analysis rate; at 48000 Hz that
    // is about 53 ms between analyses.
    hop = 2560;

    // One-pole DC blocker at 20 Hz and two one-pole low-passes at 400 Hz, ahead of
    // the decimation by 2.
    dcCoefficient = (float) (1.0 / (125.66371 / analysisRate + 1.0));
    // 125.66371 and 2513.2742 are 2π·20 and 2π·400. At 48000 Hz the DC coefficient is about 0.9974
    // and the low-pass coefficient is 2513.27 / 50513.27 ≈ 0.0498.
    lowPassCoefficient = (float) (2513.2742 / (analysisRate + 2513.2742));

    ring.assign ((size_t) ringSize, 0.0f);
    frame.assign ((size_t) frameSize, 0.0f);
    // difference is indexed by lag from 0 to maxLag. energy holds prefix sums, so it has one more
    // entry than the frame.
    difference.assign ((size_t) maxLag + 1, 0.0f);
    // 2 · ringSize floats hold ringSize = 2^fftOrder interleaved complex values for the transform.
    fftBuffer.assign ((size_t) 2 * ringSize, 0.0f);
    fftOutput.assign ((size_t) 2 * ringSize, 0.0f);
    energy.assign ((size_t) frameSize + 1, 0.0f);

    // The FFT is built once and kept across later prepare() calls; only releaseBuffers() drops it,
    // and process() checks for it.
    if (fft == nullptr)
        fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    reset();
}

void PitchDetector::reset() noexcept
{
    dcLastInput = dcLastOutput = lowPass1 = lowPass2 = 0.0f;
    decimator.reset();
    meanSquare = 0.0f;
    ringWrite = ringFill = hopCounter = 0;
    smoothedCents = 0.0f;
    candidateCount = 0;
    candidateNote = -1;
    lastNote = -1;
    haveNote = false;
    lastFrequency = lastCents = lastClarity = 0.0f;
    // Starting the clock at holdSeconds means nothing is held after a reset.
    timeSinceDetection = holdSeconds;

    constexpr auto relaxed = std::memory_order_relaxed;
    reading.hasSignal.store (false, relaxed);
    reading.hasNote.store (false, relaxed);
    reading.isHolding.store (false, relaxed);
    reading.frequencyHz.store (0.0f, relaxed);
    reading.midiNote.store (-1, relaxed);
    reading.cents.store (0.0f, relaxed);
    reading.clarity.store (0.0f, relaxed);
    reading.level.store (0.0f, relaxed);
}

void PitchDetector::setReferenceFrequency (float hz) noexcept
{
    reading.referenceHz.store (hz, std::memory_order_relaxed);
}

void PitchDetector::releaseBuffers()
{
    for (auto* buffer : { &ring, &frame, &difference, &fftBuffer, &fftOutput, &energy })
    {
        buffer->clear();
        buffer->shrink_to_fit();
    }
    fft.reset();
}

juce::String PitchDetector::getNoteName (int midiNote)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    if (midiNote < 0 || midiNote > 127)
        return "?";
    // Pitch class counted from MIDI 0 as C: 69 gives 69 % 12 = 9, which is "A".
    return names[midiNote % 12];
}

void PitchDetector::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (fft == nullptr || buffer.getNumChannels() < 1 || n < 1)
        return;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() >= 2 ? buffer.getReadPointer (1) : nullptr;
    auto mono = [left, right] (int i) { return right != nullptr ? (left[i] + right[i]) * 0.5f : left[i]; };

    const double blockSeconds = (double) n / sampleRate;
    // The hold clock advances by each block's duration, whether or not a note is found.
    timeSinceDetection += blockSeconds;

    float sumOfSquares = 0.0f;
    for (int i = 0; i < n; ++i)
        sumOfSquares += mono (i) * mono (i);
    // One-pole smoothing of the block's mean square with a 50 ms time constant. A 512-sample block
    // at 48000 Hz gives alpha = exp(−0.01067 / 0.05) ≈ 0.81, so the block contributes about 19%.
    const auto alpha = (float) std::exp (-blockSeconds / (double) levelTimeConstant);
    meanSquare = (sumOfSquares / (float) n) * (1.0f - alpha) + alpha * meanSquare;
    const float level = std::sqrt (meanSquare);
    reading.level.store (level, std::memory_order_relaxed);
    reading.hasSignal.store (level >= gateLevel, std::memory_order_relaxed);

    // Below the gate the ring is not written and the hop count stands still, so an analysis only
    // sees samples that arrived above the gate.
    if (level >= gateLevel)
    {
        int written = 0;
        if (decimator.getFactor() == 1)
        {
            for (int i = 0; i < n; ++i)
                writeToRing (mono (i));
            written = n;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                float decimated;
                // push() returns whether an output sample is ready; only those samples are written
                // and counted.
                if (decimator.push (mono (i), decimated))
                {
                    writeToRing (decimated);
                    ++written;
                }
            }
        }

        ringFill = std::min (ringFill + written, ringSize);
        hopCounter += written;
        // Analysis waits for a full ring. The counter is zeroed rather than reduced, so any excess
        // over hop in this block is dropped.
        if (hopCounter >= hop && ringFill == ringSize)
        {
            hopCounter = 0;
            const auto analysis = analyse();
            reading.clarity.store (analysis.clarity, std::memory_order_relaxed);
            if (analysis.frequency > 0.0f && analysis.clarity >= thresholdAccept)
            {
                acceptOrHold (analysis.frequency, analysis.clarity);
                // Returning here skips the hold path; every other outcome, including a rejected
                // analysis, falls through to it.
                return;
            }
        }
    }

    showHeldNoteOrNothing();
}

void PitchDetector::writeToRing (float m) noexcept
{
    const float a = lowPassCoefficient;
    // DC blocker y[n] = a·(x[n] − x[n−1] + y[n−1]), followed by two identical one-pole low-passes
    // in series that act as the anti-alias filter for analyse() taking every second sample.
    const float y = (m + dcLastOutput - dcLastInput) * dcCoefficient;
    dcLastInput = m;
    dcLastOutput = y;
    lowPass1 = (1.0f - a) * lowPass1 + a * y;
    lowPass2 = a * lowPass1 + (1.0f - a) * lowPass2;
    ring[(size_t) ringWrite] = lowPass2;
    ringWrite = (ringWrite + 1) % ringSize;
}

void PitchDetector::acceptOrHold (float f, float q) noexcept
{
    const float ref = reading.referenceHz.load (std::memory_order_relaxed);
    // Nearest equal-tempered note to the reference: 445 Hz against 440 Hz gives 12·log2(1.0114) +
    // 69 ≈ 69.20, which rounds to 69.
    const int note = std::clamp ((int) std::round (12.0f * std::log2 (f / ref) + 69.0f), 0, 127);

    // Only a different note needs confirmation. haveNote stays true after the hold lapses, so only
    // reset() lets a first note through at once.
    if (haveNote && note != lastNote)
    {
        // A less clear analysis of another note leaves the candidate as it is, neither counted nor
        // discarded.
        if (q >= thresholdChange)
        {
            if (note == candidateNote)
                ++candidateCount;
            else
            {
                candidateNote = note;
                candidateCount = 1;
            }
        }
        if (candidateCount < confirmationsForChange)
        {
            // A new note must be confirmed before it replaces the one shown.
            timeSinceDetection = 0.0;
            showHeldNoteOrNothing();
            return;
        }
    }

    // Cents are measured from the chosen note's own pitch: 445 Hz against note 69 at 440 Hz gives
    // 1200·log2(445/440) ≈ 19.6.
    float c = 1200.0f * std::log2 (f / (ref * std::pow (2.0f, (float) (note - 69) / 12.0f)));
    if (note == lastNote)
        c = centsSmoothing * c + (1.0f - centsSmoothing) * smoothedCents;
    smoothedCents = c;

    lastFrequency = f;
    lastCents = c;
    lastClarity = q;
    lastNote = note;
    candidateNote = -1;
    candidateCount = 0;
    haveNote = true;
    // Zeroing the clock restarts the hold from this detection.
    timeSinceDetection = 0.0;

    constexpr auto relaxed = std::memory_order_relaxed;
    reading.hasNote.store (true, relaxed);
    reading.isHolding.store (false, relaxed);
    reading.frequencyHz.store (f, relaxed);
    reading.midiNote.store (note, relaxed);
    reading.cents.store (smoothedCents, relaxed);
}

void PitchDetector::showHeldNoteOrNothing() noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    // Within the hold the last note is shown as holding, and hasSignal is forced true even when
    // the level has fallen below the gate.
    if (timeSinceDetection < holdSeconds && haveNote)
    {
        reading.hasSignal.store (true, relaxed);
        reading.hasNote.store (true, relaxed);
        reading.isHolding.store (true, relaxed);
        reading.frequencyHz.store (lastFrequency, relaxed);
        reading.midiNote.store (lastNote, relaxed);
        reading.cents.store (lastCents, relaxed);
        reading.clarity.store (lastClarity, relaxed);
        return;
    }

    // The cents fade towards 0 block by block; a later analysis of the same note smooths from this
    // faded value.
    smoothedCents *= centsDecay;
    reading.hasNote.store (false, relaxed);
    reading.isHolding.store (false, relaxed);
    reading.frequencyHz.store (0.0f, relaxed);
    reading.midiNote.store (-1, relaxed);
    reading.cents.store (smoothedCents, relaxed);
    reading.clarity.store (0.0f, relaxed);
}

PitchDetector::Analysis PitchDetector::analyse() noexcept
{
    // Every second sample, oldest first: the ring's 2048 samples decimated by 2.
    for (int i = 0; i < frameSize; ++i)
        frame[(size_t) i] = ring[(size_t) ((ringWrite + 2 * i) % ringSize)];

    energy[0] = 0.0f;
    for (int i = 0; i < frameSize; ++i)
        energy[(size_t) i + 1] = energy[(size_t) i] + frame[(size_t) i] * frame[(size_t) i];
    const float E = energy[(size_t) frameSize];
    // A frame of filter tails far below the gate carries no pitch, only rounding noise
    // (and, near the denormal range, spurious perfect "periods").
    if (E < silentFrameEnergy)
        return { -1.0f, 0.0f };

    // Autocorrelation as the inverse transform of the power spectrum; the frame is
    // zero-padded to twice its length so that no lag wraps around. The complex
    // transform is used because the real-only ones allocate inside FFTW on every call.
    auto* spectrumIn = reinterpret_cast<juce::dsp::Complex<float>*> (fftBuffer.data());
    auto* spectrumOut = reinterpret_cast<juce::dsp::Complex<float>*> (fftOutput.data());
    std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
    for (int i = 0; i < frameSize; ++i)
        fftBuffer[(size_t) 2 * i] = frame[(size_t) i];
    fft->perform (spectrumIn, spectrumOut, false);
    // The frame's power spectrum, inverse-transformed, gives its autocorrelation for lags 0 to
    // frameSize − 1, up to whatever factor the transform applies.
    for (int k = 0; k < ringSize; ++k)
        spectrumIn[k] = { std::norm (spectrumOut[k]), 0.0f };
    fft->perform (spectrumIn, spectrumOut, true);
    auto autocorrelation = [spectrumOut] (int lag) { return spectrumOut[lag].real(); };

    const float r0 = autocorrelation (0);
    // The true lag-0 autocorrelation equals E, so E / r0 rescales the transform's output to
    // time-domain sums. A non-positive r0 drops the correlation term.
    const float scale = r0 > 0.0f ? E / r0 : 0.0f;
    // d(τ) = Σ over j < frameSize − τ of (x[j] − x[j+τ])². The energy terms are Σ x[j+τ]² = E −
    // energy[τ] and Σ x[j]² = energy[frameSize − τ], less twice the correlation.
    for (int tau = 1; tau <= maxLag; ++tau)
        difference[(size_t) tau] = E - energy[(size_t) tau] + energy[(size_t) (frameSize - tau)]
                                 - 2.0f * scale * autocorrelation (tau);

    // Cumulative-mean normalisation, in place.
    difference[0] = 1.0f;
    float runningSum = 0.0f;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        runningSum += difference[(size_t) tau];
        // d'(τ) = τ·d(τ) / Σ d(1..τ), so a lag scores below 1 only where it dips under the running
        // mean; a zero sum counts as no dip.
        difference[(size_t) tau] = runningSum > 0.0f ? (float) tau * difference[(size_t) tau] / runningSum : 1.0f;
    }
    const auto& normalised = difference;

    // Starting at lag 2, the first lag under thresholdFind is taken and then followed down to the
    // bottom of its dip. A qualifying dip at a shorter lag therefore wins over a deeper one
    // further on.
    int tau = 2;
    while (tau <= maxLag && normalised[(size_t) tau] >= thresholdFind)
        ++tau;
    if (tau > maxLag)
        return { -1.0f, 0.0f };
    while (tau + 1 <= maxLag && normalised[(size_t) tau] > normalised[(size_t) tau + 1])
        ++tau;
    // Still falling at the longest lag: the period lies beyond the search (a tone below
    // the lowest detectable pitch), not at its edge.
    if (tau == maxLag)
        return { -1.0f, 0.0f };

    // Clarity is how far the dip falls below 1: a dip to 0.05 gives 0.95.
    const float clarity = 1.0f - normalised[(size_t) tau];

    auto period = (float) tau;
    if (tau > 1 && tau < maxLag)
    {
        const float before = normalised[(size_t) tau - 1];
        const float at = normalised[(size_t) tau];
        const float after = normalised[(size_t) tau + 1];
        // A parabola through the three points puts its vertex (after − before) / h from tau. With
        // before 0.10, at 0.05 and after 0.08, h = −0.16 and the period is 55.125.
        const float h = 2.0f * (2.0f * at - after - before);
        if (std::abs (h) > 1e-6f)
            period = (float) tau + (after - before) / h;
    }

    // The frame runs at half the analysis rate: at 48000 Hz, 24000 / 55.125 ≈ 435.4 Hz.
    return { (float) (analysisRate * 0.5 / (double) period), clarity };
}
