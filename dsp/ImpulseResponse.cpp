#include "dsp/ImpulseResponse.h"

#include "dsp/PartitionedConvolver.h"
#include "dsp/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dsp
{
namespace
{
    // Offline, so the kernel may be long: flat to 0.45 of the lower rate, nothing folded
    // or imaged below its Nyquist frequency.
    constexpr double resamplingAttenuationDb = 140.0;
    constexpr int64_t maxPhases = 4096;
} // namespace

std::vector<float> ImpulseResponse::resample (const std::vector<float>& samples, double fromRate, double targetRate)
{
    if (samples.empty() || fromRate == targetRate)
        return samples;

    const auto ratio = RateRatio::between (fromRate, targetRate, maxPhases);
    const double lowerRate = std::min (fromRate, targetRate);
    const auto kernel = WindowedSinc::design (fromRate, 0.45 * lowerRate, 0.5 * lowerRate, resamplingAttenuationDb);

    // Zero phase: output n is centred on input n * from / target, so the response keeps
    // its timing; the trailing zeros let the last outputs see the kernel's full width.
    const auto count = static_cast<size_t> (std::ceil (static_cast<double> (samples.size()) * ratio.up / ratio.down));
    std::vector<double> input (samples.begin(), samples.end());
    input.resize (samples.size() + 2 * static_cast<size_t> (kernel.halfTaps) + 2, 0.0);

    PolyphaseResampler resampler;
    resampler.prepare (ratio.up, ratio.down, kernel, 0, input.size());
    resampler.push (input.data(), input.size());
    std::vector<double> output (count, 0.0);
    resampler.pull (output.data(), count);

    // A sampled response is the continuous one divided by its rate: keep the integral.
    const double scale = static_cast<double> (ratio.down) / static_cast<double> (ratio.up);
    std::vector<float> result (count);
    std::transform (output.begin(), output.end(), result.begin(), [scale] (double x) { return static_cast<float> (x * scale); });
    return result;
}

ImpulseResponse::ImpulseResponse (const IRData& data, double targetRate, size_t expectedBlocks)
    : raw (data), sampleRate (targetRate), expectedBlockFrames (std::min (expectedBlocks, maxBlockFrames))
{
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)))
        throw std::invalid_argument ("ImpulseResponse: the target sample rate must be positive");

    std::vector<float> clean (raw.mRawAudio);
    for (auto& sample : clean)
        if (! std::isfinite (sample))
            sample = 0.0f;

    const double rawRate = raw.mRawAudioSampleRate > 0.0 && std::isfinite (raw.mRawAudioSampleRate) ? raw.mRawAudioSampleRate : sampleRate;
    // Cut before resampling too, so an absurd input costs no more than the limit.
    const auto rawLimit = static_cast<size_t> (maxLengthSeconds * rawRate);
    if (clean.size() > rawLimit)
        clean.resize (rawLimit);

    response = resample (clean, rawRate, sampleRate);
    const auto limit = static_cast<size_t> (maxLengthSeconds * sampleRate);
    if (response.size() > limit)
        response.resize (limit);

    convolver = std::make_unique<PartitionedConvolver> (response.data(), response.size(), expectedBlockFrames);
    prepareOutputs (1, maxBlockFrames);
}

ImpulseResponse::~ImpulseResponse() = default;

void ImpulseResponse::reset() noexcept
{
    convolver->reset();
}

double** ImpulseResponse::Process (double** inputs, size_t numChannels, size_t numFrames)
{
    prepareOutputs (1, numFrames);
    double** outputs = getOutputPointers();
    if (numChannels == 0)
        std::fill_n (outputs[0], numFrames, 0.0);
    else
        convolver->process (inputs[0], outputs[0], numFrames);
    return outputs;
}

} // namespace dsp
