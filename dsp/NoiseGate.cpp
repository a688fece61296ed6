/*
 * A two-block noise gate. Trigger smooths each channel's mean square, turns it into a per-sample
 * reduction in dB, and passes the input through unchanged. Gain turns each reduction into a linear
 * factor and applies it. The two are linked by the listener call at the end of Trigger::Process,
 * and Gain keeps only the last block it was sent. So the Trigger must process a block before its
 * Gain does for the gains to match that block. Detector and envelope state per channel lives in
 * Trigger and carries over between calls.
 */
#include "dsp/NoiseGate.h"

#include <algorithm>
#include <cmath>

namespace dsp::noise_gate
{
namespace
{
    // Keeps log10 finite on silence, far below any threshold.
    constexpr double silenceFloor = 1.0e-30;

    // Negative durations count as zero samples; for example, 0.01 s at 48000 Hz gives 480.
    double samplesFor (double seconds, double sampleRate) noexcept
    {
        return std::max (0.0, seconds * sampleRate);
    }
} // namespace

// Sized for maxChannels and maxBlockFrames up front, so Process allocates nothing within those
// bounds.
Trigger::Trigger()
    : states (maxChannels),
      reduction (maxChannels, std::vector<double> (maxBlockFrames, 0.0)),
      reductionPointers (maxChannels)
{
    prepareOutputs (maxChannels, maxBlockFrames);
}

void Trigger::addListener (TriggerListener* listener)
{
    // Null and duplicate listeners are ignored, so each registered listener hears a block exactly
    // once.
    if (listener != nullptr && std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void Trigger::removeListener (TriggerListener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void Trigger::reset() noexcept
{
    std::fill (states.begin(), states.end(), ChannelState {});
}

bool Trigger::isStateFinite() const noexcept
{
    for (const auto& state : states)
        if (! (std::isfinite (state.meanSquare) && std::isfinite (state.openAmount) && std::isfinite (state.depthDb)
               && std::isfinite (state.holdRemaining)))
            return false;
    return true;
}

double** Trigger::Process (double** inputs, size_t numChannels, size_t numFrames)
{
    if (numChannels > states.size() || numFrames > reduction[0].size())
    {
        // Beyond the preallocated size: grows once, off the real-time contract.
        states.resize (std::max (numChannels, states.size()));
        reduction.resize (states.size());
        for (auto& channel : reduction)
            channel.resize (std::max (numFrames, channel.size()), 0.0);
        reductionPointers.resize (states.size());
    }
    prepareOutputs (numChannels, numFrames);

    // A zero, negative or NaN rate falls back to 48 kHz.
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double detectorSamples = samplesFor (params.time, rate);
    // One-pole coefficient: 480 detector samples give 1 - exp(-1/480), about 0.00208. A zero time
    // makes the detector follow x squared with no smoothing.
    const double smoothing = detectorSamples > 0.0 ? 1.0 - std::exp (-1.0 / detectorSamples) : 1.0;
    // Per-sample envelope steps: 0.005 s at 48 kHz gives 1/240, and any time under one sample
    // opens or closes in a single step.
    const double openStep = 1.0 / std::max (1.0, samplesFor (params.openTime, rate));
    const double closeStep = 1.0 / std::max (1.0, samplesFor (params.closeTime, rate));
    const double holdSamples = samplesFor (params.holdTime, rate);
    // The clamp keeps the slope between 0 and 999. A ratio of 0.1 gives a slope of 9.
    const double ratio = std::clamp (params.ratio, 1.0e-3, 1.0);
    const double slope = 1.0 / ratio - 1.0;
    // Above this mean square the level is over the threshold by far more than log10's
    // rounding, so the comparison needs no logarithm (the level is not used then).
    const double surelyOpenMeanSquare = std::pow (10.0, params.threshold / 10.0) * (1.0 + 1.0e-9);

    double** outputs = getOutputPointers();
    for (size_t c = 0; c < numChannels; ++c)
    {
        auto& state = states[c];
        const double* input = inputs[c];
        double* reductionDb = reduction[c].data();
        for (size_t i = 0; i < numFrames; ++i)
        {
            const double x = input[i];
            state.meanSquare += smoothing * (x * x - state.meanSquare);
            const double power = state.meanSquare + silenceFloor;
            const double level = power >= surelyOpenMeanSquare ? params.threshold : 10.0 * std::log10 (power);

            if (level >= params.threshold)
            {
                // Opening fades out the depth the gate had when the signal returned.
                state.openAmount = std::min (1.0, state.openAmount + openStep);
                // Refilled on every loud sample, so the hold counts from the last sample at or
                // above the threshold.
                state.holdRemaining = holdSamples;
            }
            else
            {
                // With a threshold of -80, a level of -85 and a slope of 9, the depth is -45 dB.
                // Deeper results stop at -120.
                state.depthDb = std::max (-maxReductionDb, (level - params.threshold) * slope);
                // Hold counts whole samples; once under one sample remains, closing begins.
                if (state.holdRemaining >= 1.0)
                    state.holdRemaining -= 1.0;
                else
                    state.openAmount = std::max (0.0, state.openAmount - closeStep);
            }

            // A fully open gate gives exactly 0 here.
            reductionDb[i] = (1.0 - state.openAmount) * state.depthDb;
        }
        std::copy (input, input + numFrames, outputs[c]);
        reductionPointers[c] = reductionDb;
    }

    // Listeners run inside Process on the calling thread and see only this block's channels and
    // frames.
    for (auto* listener : listeners)
        listener->setGainReduction (reductionPointers.data(), numChannels, numFrames);
    return outputs;
}

Gain::Gain() : gains (Trigger::maxChannels, std::vector<double> (Trigger::maxBlockFrames, 1.0))
{
    prepareOutputs (Trigger::maxChannels, Trigger::maxBlockFrames);
}

void Gain::setGainReduction (const double* const* reductionDb, size_t numChannels, size_t numFrames) noexcept
{
    // Clamped to the preallocated buffers. gains[0] stands for every channel's length, since all
    // are built the same size.
    coveredChannels = std::min (numChannels, gains.size());
    coveredFrames = std::min (numFrames, gains[0].size());
    for (size_t c = 0; c < coveredChannels; ++c)
        for (size_t i = 0; i < coveredFrames; ++i)
            gains[c][i] = reductionDb[c][i] == 0.0 ? 1.0 : std::pow (10.0, reductionDb[c][i] / 20.0);
}

double** Gain::Process (double** inputs, size_t numChannels, size_t numFrames)
{
    prepareOutputs (numChannels, numFrames);
    double** outputs = getOutputPointers();
    for (size_t c = 0; c < numChannels; ++c)
    {
        // Channels and frames past the last coverage pass unchanged, as when this block is longer
        // than the Trigger's last one.
        const bool covered = c < coveredChannels;
        for (size_t i = 0; i < numFrames; ++i)
            outputs[c][i] = covered && i < coveredFrames ? inputs[c][i] * gains[c][i] : inputs[c][i];
    }
    return outputs;
}

} // namespace dsp::noise_gate
