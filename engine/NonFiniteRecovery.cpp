// Samples and states that are not finite. One NaN or infinity left in a recursive state
// (a filter, a delay line, a model's history, the gate's detector) would spoil every
// later block, and a new prepare step does not empty all of them. So the input is cleaned
// before any stage keeps it, the output is checked once per block, and a prepare step
// clears what it would otherwise carry on.
#include "engine/EqAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
/** True when no sample is NaN or infinite. Non-finite floats are exactly those whose
    exponent bits are all set; an integer test and OR over the block vectorises (under
    1 us per stereo block of 512), where a branch per sample would not. */
bool allFinite (const float* samples, int numSamples) noexcept
{
    constexpr uint32_t exponentBits = 0x7f800000u;
    uint32_t nonFinite = 0;
    for (int k = 0; k < numSamples; ++k)
    {
        uint32_t bits;
        std::memcpy (&bits, samples + k, sizeof bits);
        nonFinite |= (uint32_t) ((bits & exponentBits) == exponentBits);
    }
    return nonFinite == 0;
}
} // namespace

double EqAudioProcessor::silenceNonFiniteInput (const juce::AudioBuffer<float>& buffer, int numInputs,
                                               int numSamples) noexcept
{
    // A non-finite input sample counts as silence in the mono sum: the chain then plays
    // exactly what it would for a zero there, and the other channel's sample is kept.
    double sumOfSquares = 0.0;
    for (int k = 0; k < numSamples; ++k)
    {
        auto& mono = monoBuffer[(size_t) k];
        if (! std::isfinite (mono))
        {
            float sum = 0.0f;
            for (int channel = 0; channel < std::min (numInputs, 2); ++channel)
            {
                const auto x = buffer.getSample (channel, k);
                sum += std::isfinite (x) ? x : 0.0f;
            }
            const float sample = numInputs >= 2 ? sum * 0.5f : sum;
            mono = std::isfinite (sample) ? sample : 0.0f;
        }
        sumOfSquares += mono * mono;
    }
    return sumOfSquares;
}

void EqAudioProcessor::recoverFromNonFiniteOutput (juce::AudioBuffer<float>& buffer, int numOutputs,
                                                   int numSamples) noexcept
{
    bool finite = true;
    for (int channel = 0; channel < numOutputs; ++channel)
        finite = finite && allFinite (buffer.getReadPointer (channel), numSamples);
    if (finite)
        return;

    // Some stage's state went bad although its input was clean: start the chain again
    // from silence and bring the sound back in over the preset fade-in.
    for (int channel = 0; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);
    clearChainState();
    fadeInRequested.store (true);
}

void EqAudioProcessor::clearChainState() noexcept
{
    noiseGateTrigger.reset();
    for (auto* model : { boostModel.get(), currentAmpModel, previousAmpModel })
        clearModelState (model);
    for (auto* resampler : { &ampResampler, &previousAmpResampler, &boostResampler })
        resampler->clearHistory();
    crossfadeLowPass.x1 = crossfadeLowPass.y1 = 0.0f;
    toneStage.resetState();
    if (currentIR != nullptr)
        currentIR->reset();
    delayStage.clearState();
    reverbStage.clearState();
}

void EqAudioProcessor::clearModelState (nam::DSP* model) noexcept
{
    if (model == nullptr)
        return;

    // The settled silent state of the model's last Reset, copied back: no settling runs
    // on the audio thread.
    model->ResetFromSnapshot();
}

void EqAudioProcessor::clearNonFiniteState()
{
    // The states a prepare step keeps. The models' histories are cleared by their reset,
    // and the reverb's lines and the ping-pong delay by their own preparation.
    if (! noiseGateTrigger.isStateFinite())
        noiseGateTrigger.reset();
    for (auto* resampler : { &ampResampler, &previousAmpResampler, &boostResampler })
        if (! resampler->isHistoryFinite())
            resampler->clearHistory();
    if (! delayStage.isStateFinite())
        delayStage.clearState();
    if (! reverbStage.isStateFinite())
        reverbStage.clearState();
}
