// Readies the engine for a host rate: every rate-dependent length, ramp and
// coefficient, the models, the resamplers and the cabinets.
#include "engine/EqAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
/** The ramp length floor(r * seconds) in steps, with seconds in single precision. */
int rampSteps (double sampleRate, float seconds)
{
    return (int) std::floor (sampleRate * (double) seconds);
}

/** Rates from telephone audio to the highest any interface offers. Outside them (0,
    negative, NaN, infinite or absurd rates) the lengths derived from the rate overflow
    or vanish and the resamplers refuse the rate. */
bool isUsableSampleRate (double sampleRate)
{
    return sampleRate >= 8000.0 && sampleRate <= 768000.0;
}

void setRampSteps (juce::SmoothedValue<float>& smoother, int steps)
{
    // SmoothedValue takes its ramp in seconds; a rate of 1 makes seconds count steps.
    smoother.reset (1.0, (double) steps);
}
} // namespace

void EqAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const double r = sampleRate;
    char rateText[32];
    std::snprintf (rateText, sizeof (rateText), "%g", r); // six significant digits, no trailing zeros
    juce::Logger::writeToLog ("=== Zelvo prepareToPlay === sampleRate: " + juce::String (rateText)
                              + " samplesPerBlock: " + juce::String (samplesPerBlock));

    // Such a prepare step changes nothing else; block processing outputs silence until
    // a prepare step at a usable rate.
    sampleRateUsable = isUsableSampleRate (r);
    if (! sampleRateUsable)
        return;

    toneStage.prepare (r);
    setRampSteps (inputGainSmoother, rampSteps (r, 0.2f));
    setRampSteps (outputGainSmoother, rampSteps (r, 0.2f));

    crossfadeLength = (int32_t) (r * 0.2);
    fadeInLength = (int) (r * 0.5);

    const auto k = (float) std::tan (juce::MathConstants<double>::pi * 3000.0 / r);
    crossfadeLowPass.b0 = crossfadeLowPass.b1 = k / (k + 1.0f);
    crossfadeLowPass.a1 = (k - 1.0f) / (k + 1.0f);
    crossfadeLowPass.x1 = crossfadeLowPass.y1 = 0.0f;

    for (auto* meter : { &outputMeter, &inputMeter })
    {
        setRampSteps (*meter, rampSteps (r, 0.5f));
        meter->setCurrentAndTargetValue (-100.0f);
    }

    reverbStage.prepare (r);
    hostSampleRate = r;

    ampResampler.Reset (hostSampleRate);
    previousAmpResampler.Reset (hostSampleRate);
    boostResampler.Reset (hostSampleRate);

    pitchDetector.prepare (r, samplesPerBlock);

    const int modelBlock = samplesPerBlock > 1 ? samplesPerBlock : 1;
    modelBlockSize = modelBlock;
    // Every model starts again from its settled silent state. Settling feeds each model
    // its receptive field of silence, so it runs only for a block size the models have
    // not settled at (an LSTM settles a little differently per size); otherwise the
    // snapshot of the last settling is copied back. Either way any model can later come
    // into use on the audio thread with a copy instead of a settling.
    const bool settle = modelBlock != settledBlockSize;
    settledBlockSize = modelBlock;
    const auto startModel = [&] (nam::DSP* model)
    {
        if (model == nullptr)
            return;
        if (settle)
            model->Reset (r, modelBlock);
        else
            model->ResetFromSnapshot();
    };
    for (const auto& model : ampModels)
        startModel (model.get());
    startModel (boostModel.get());
    // Marked as run, the models about to run are not restored a second time in the first block.
    modelsRunThisBlock = { currentAmpModel, previousAmpModel, boostModel.get(), ampModelForGain (ampGainValue->load()) };

    // floor(r * 0.03) taken in double precision: 1440 steps at 48 kHz, 1323 at 44.1 kHz.
    setRampSteps (muteSmoother, (int) std::floor (r * 0.03));
    muteSmoother.setCurrentAndTargetValue (muted.load() ? 0.0f : 1.0f);

    if (juce::JUCEApplicationBase::isStandaloneApp())
    {
        setRampSteps (startFadeSmoother, rampSteps (r, 0.3f));
        startFadeSmoother.setCurrentAndTargetValue (0.0f);
        startFadeSmoother.setTargetValue (1.0f);
    }
    else
    {
        startFadeSmoother.setCurrentAndTargetValue (1.0f);
    }

    updateAmpModel();
    preparedBlockSize = (size_t) std::max (samplesPerBlock, 0);
    rebuildIRsForHostRate();
    updateIRSelection();

    delayStage.prepare (r, getTotalNumInputChannels());

    clearNonFiniteState();
}
