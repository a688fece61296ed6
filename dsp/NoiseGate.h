#pragma once

#include "dsp/DSP.h"

#include <cstddef>
#include <vector>

namespace dsp::noise_gate
{
/** Settings of a Trigger, in seconds and decibels. */
struct TriggerParams
{
    double time = 0.01;        // time constant of the level detector
    double threshold = -80.0;  // level (dB of mean square) below which the gate closes
    double ratio = 0.1;        // expansion below the threshold: the output falls 1 / ratio dB per dB
    double openTime = 0.005;   // fade from closed to open
    double holdTime = 0.01;    // wait after the level drops before closing starts
    double closeTime = 0.05;   // fade from open to closed
};

/** Receives the per-sample gain reduction a Trigger computed. */
class TriggerListener
{
public:
    virtual ~TriggerListener() = default;

    /** reductionDb[channel][frame], valid only during the call. */
    virtual void setGainReduction (const double* const* reductionDb, size_t numChannels, size_t numFrames) noexcept = 0;
};

/** The gate's detector: passes the signal through unchanged and tells its listeners how
    much to attenuate each sample.

    Detector: the mean square of the signal, smoothed by a one-pole average with time
    constant `time`, read in dB. Curve: below `threshold` a downward expander, depth =
    (level - threshold) * (1 / ratio - 1) dB, floored at -maxReductionDb; the depth follows
    the level while it is below the threshold and stays put while it is above. Envelope:
    an open amount e (1 open, 0 closed) scales the depth, reduction = (1 - e) * depth.
    While the level is at or above the threshold, e rises linearly to 1 over `openTime`
    and the hold count is refilled; once it drops below, e stays for `holdTime`, then falls
    linearly to 0 over `closeTime`. A gate that is fully open therefore passes the signal
    bit for bit. The gate starts closed at full depth. Each channel has its own detector
    and envelope.

    Sample rate and parameters may change before every call; the state carries over. */
class Trigger : public DSP
{
public:
    static constexpr double maxReductionDb = 120.0;
    static constexpr size_t maxChannels = 2;
    static constexpr size_t maxBlockFrames = 8192;

    Trigger();

    void setParams (const TriggerParams& newParams) noexcept { params = newParams; }
    void setSampleRate (double newSampleRate) noexcept { sampleRate = newSampleRate; }
    const TriggerParams& getParams() const noexcept { return params; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Registers a listener (not on the audio thread); a listener is added once. */
    void addListener (TriggerListener* listener);
    void removeListener (TriggerListener* listener);

    /** Returns a copy of the input and sends the block's gain reduction to every
        listener. Up to maxChannels and maxBlockFrames run without allocating. */
    double** Process (double** inputs, size_t numChannels, size_t numFrames) override;

    /** Back to a closed gate with a silent detector. */
    void reset() noexcept;

    /** False once a detector or envelope value is NaN or infinite: such a gate never
        opens again until reset(). Allocation-free, for the audio thread. */
    bool isStateFinite() const noexcept;

private:
    struct ChannelState
    {
        double meanSquare = 0.0;
        double openAmount = 0.0;
        double depthDb = -maxReductionDb;
        double holdRemaining = 0.0;
    };

    TriggerParams params;
    double sampleRate = 48000.0;
    std::vector<ChannelState> states;
    std::vector<std::vector<double>> reduction;
    std::vector<double*> reductionPointers;
    std::vector<TriggerListener*> listeners;
};

/** Applies the gain reduction of the Trigger it listens to. */
class Gain : public DSP, public TriggerListener
{
public:
    Gain();

    void setGainReduction (const double* const* reductionDb, size_t numChannels, size_t numFrames) noexcept override;

    /** Multiplies each sample by its reduction; frames or channels the trigger did not
        cover in its last call pass unchanged. */
    double** Process (double** inputs, size_t numChannels, size_t numFrames) override;

private:
    std::vector<std::vector<double>> gains; // linear, per channel and frame
    size_t coveredChannels = 0, coveredFrames = 0;
};

} // namespace dsp::noise_gate
