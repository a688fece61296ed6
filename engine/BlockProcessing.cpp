// The signal chain of one audio block, run on the host's audio thread.
#include "engine/EqAudioProcessor.h"

#include <cmath>

namespace
{
/** The input reading of a block that carried a NaN or an infinity: an overload (full
    bar, clip lamp lit) rather than the silence the chain makes of it. */
constexpr float nonFiniteInputLevelDb = 6.0f;

/** Level in dB of an rms value: 20 log10, floored at -100; -100 for silence or NaN. */
float levelInDecibels (float rms)
{
    return rms > 0.0f ? juce::Decibels::gainToDecibels (rms) : -100.0f;
}

/** Meters rise at once and fall linearly over their ramp (0.5 s). */
void updateMeter (juce::SmoothedValue<float>& meter, float level, int numSamples)
{
    meter.skip (numSamples);
    if (level < meter.getCurrentValue())
        meter.setTargetValue (level);
    else
        meter.setCurrentAndTargetValue (level);
}

/** Multiplies every channel by one smoother that steps once per sample of each
    channel in turn (a ramp runs through channel 0, then continues on channel 1). */
void applySharedSmoother (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                          juce::SmoothedValue<float>& smoother)
{
    // At rest the smoother hands out its target for every step. A gain of exactly 1
    // leaves the samples as they are (denormals aside, which the chain flushes anyway).
    if (! smoother.isSmoothing())
    {
        const float gain = smoother.getTargetValue();
        if (gain != 1.0f)
            for (int channel = 0; channel < numChannels; ++channel)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), gain, numSamples);
        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int k = 0; k < numSamples; ++k)
            samples[k] *= smoother.getNextValue();
    }
}
} // namespace

void EqAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // After a prepare step at an unusable rate nothing runs until a usable one.
    if (! sampleRateUsable)
    {
        buffer.clear();
        inputLevelDb.store (-100.0f, std::memory_order_relaxed);
        outputLevelDb.store (-100.0f, std::memory_order_relaxed);
        return;
    }

    // Hosts may send more than the work buffers hold: run such a block as consecutive
    // chunks, which gives the same output as the host sending the chunks itself.
    const auto total = buffer.getNumSamples();
    if (total <= maxBlockSize)
    {
        processChunk (buffer);
        return;
    }
    for (int start = 0; start < total; start += maxBlockSize)
    {
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                        std::min (maxBlockSize, total - start));
        processChunk (chunk);
    }
}

void EqAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    modelsRunLastBlock = modelsRunThisBlock;
    modelsRunThisBlock = {};
    const int numInputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, n);

    // Tuner analysis on the input as it arrived, before any gain; each opening of the
    // tuner starts from a clean detector.
    const bool tunerOn = tunerEnabled.load();
    if (! tunerOn)
    {
        tunerWasEnabled = false;
    }
    else
    {
        if (! tunerWasEnabled)
        {
            pitchDetector.reset();
            tunerWasEnabled = true;
        }
        pitchDetector.setReferenceFrequency (tunerReferenceHz.load());
        pitchDetector.process (buffer);
    }

    // Input gain is a power ratio: +20 dB multiplies the signal by 100.
    const float inputGainExponent = inputGainValue->load() / 10.0f;
    inputGainSmoother.setTargetValue ((float) std::pow (10.0, (double) inputGainExponent));
    applySharedSmoother (buffer, numInputs, n, inputGainSmoother);

    // Mono sum, added and halved in single precision.
    if (numInputs == 1)
    {
        const auto* in = buffer.getReadPointer (0);
        for (int k = 0; k < n; ++k)
            monoBuffer[(size_t) k] = in[k];
    }
    else if (numInputs >= 2)
    {
        const auto* left = buffer.getReadPointer (0);
        const auto* right = buffer.getReadPointer (1);
        for (int k = 0; k < n; ++k)
            monoBuffer[(size_t) k] = (left[k] + right[k]) * 0.5f;
    }
    else
    {
        std::fill (monoBuffer.begin(), monoBuffer.begin() + n, 0.0);
    }

    double sumOfSquares = 0.0;
    for (int k = 0; k < n; ++k)
        sumOfSquares += monoBuffer[(size_t) k] * monoBuffer[(size_t) k];
    const bool inputIsFinite = std::isfinite (sumOfSquares);
    if (! inputIsFinite)
    {
        sumOfSquares = silenceNonFiniteInput (buffer, numInputs, n);
        if (tunerOn)
            pitchDetector.reset(); // it saw the bad sample; its filters start again
    }
    const float inputRms = std::sqrt ((float) sumOfSquares / (float) n);
    updateMeter (inputMeter, inputIsFinite ? levelInDecibels (inputRms) : nonFiniteInputLevelDb, n);

    runNoiseGate (n);

    if (numOutputs > 0)
    {
        if (tunerOn)
        {
            for (int channel = 0; channel < std::min (numOutputs, 2); ++channel)
                buffer.clear (channel, 0, n);
        }
        else
        {
            const auto* ampOutput = runBoostAndAmpStages (n);
            for (int channel = 0; channel < std::min (numOutputs, 2); ++channel)
            {
                auto* out = buffer.getWritePointer (channel);
                for (int k = 0; k < n; ++k)
                    out[k] = (float) ampOutput[k];
            }
        }

        toneStage.process (buffer, numOutputs, eq1Value->load(), eq2Value->load());
        runCabinetStage (buffer, n);
        delayStage.process (buffer, numOutputs, delayTempo (getPlayHead(), wrapperType == wrapperType_Standalone),
                            delayMixValue->load());
        reverbStage.process (buffer, numOutputs, reverbValue->load());
    }
    else
    {
        takeOverIR();
    }

    // Output gain is an amplitude ratio.
    const float outputGainExponent = outputGainValue->load() / 20.0f;
    outputGainSmoother.setTargetValue ((float) std::pow (10.0, (double) outputGainExponent));
    applySharedSmoother (buffer, numOutputs, n, outputGainSmoother);

    if (fadeInRequested.load())
        applyFadeIn (buffer, numOutputs < 2 ? numOutputs : 2);

    muteSmoother.setTargetValue (muted.load() ? 0.0f : 1.0f);
    applySharedSmoother (buffer, numOutputs, n, muteSmoother);

    // The start-up fade steps once per sample index, across all channels at once.
    if (startFadeSmoother.isSmoothing())
        for (int k = 0; k < n; ++k)
        {
            const auto gain = startFadeSmoother.getNextValue();
            for (int channel = 0; channel < numOutputs; ++channel)
                buffer.getWritePointer (channel)[k] *= gain;
        }

    recoverFromNonFiniteOutput (buffer, numOutputs, n);

    const float outputRms = numOutputs > 0 && n > 0 ? buffer.getRMSLevel (0, 0, n) : 0.0f;
    updateMeter (outputMeter, levelInDecibels (outputRms), n);

    inputLevelDb.store (inputMeter.getCurrentValue(), std::memory_order_relaxed);
    outputLevelDb.store (outputMeter.getCurrentValue(), std::memory_order_relaxed);
}

void EqAudioProcessor::runNoiseGate (int numSamples)
{
    // The parameter's two lowest steps, -100 and -99.9 (which lies just below -99.9 as a
    // double), switch the gate off.
    const double threshold = (double) noiseGateValue->load();
    if (threshold < -99.9)
        return;

    dsp::noise_gate::TriggerParams params;
    params.time = 0.01;
    params.threshold = threshold;
    params.ratio = 0.1;
    params.openTime = 0.005;
    params.holdTime = 0.0;
    params.closeTime = 0.01;
    noiseGateTrigger.setParams (params);
    noiseGateTrigger.setSampleRate (hostSampleRate);

    double* channels[1] = { monoBuffer.data() };
    auto** triggered = noiseGateTrigger.Process (channels, 1, (size_t) numSamples);
    const auto* gated = noiseGateGain.Process (triggered, 1, (size_t) numSamples)[0];
    std::copy (gated, gated + numSamples, monoBuffer.begin());

    // A detector that went NaN would hold the gate shut for good.
    if (! noiseGateTrigger.isStateFinite())
        noiseGateTrigger.reset();
}

void EqAudioProcessor::applyFadeIn (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const auto length = (float) (unsigned) fadeInLength;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& position = fadeInPositions[(size_t) channel];
        auto* samples = buffer.getWritePointer (channel);
        for (int k = 0; k < buffer.getNumSamples(); ++k)
        {
            samples[k] *= (float) (unsigned) position / length;
            if (++position >= fadeInLength)
            {
                position = 0;
                fadeInRequested.exchange (false);
                break;
            }
        }
    }
}
