/*
 * Runs a single-channel FIR filter built from a config and a flat weights array. parseLinearConfig
 * checks the JSON into a LinearConfig. Its create() checks the array length, then reads the taps
 * in reverse order and the optional bias into a ConvWeights, and wraps them in a LinearModel. For
 * each chunk, the model copies the input into a SignalHistory, gathers one pointer per tap, and
 * lets PackedWeights run the matrix kernel into the output.
 */
#include "nam/Linear.h"

#include "nam/JsonAccess.h"
#include "nam/PackedWeights.h"

#include <algorithm>
#include <cctype>

namespace nam
{
namespace
{
class LinearModel final : public DSP
{
public:
    // PackedWeights gets one output row. The inputs vector holds one tap pointer per kernel
    // position and is refilled on every chunk.
    LinearModel (const ConvWeights& filter, double rate)
        : DSP (rate), kernels (simd::activeKernels()), packed (1), kernelSize (filter.kernelSize)
    {
        packed.append (filter);
        history.allocate (1, filter.history());
        inputs.resize ((std::size_t) kernelSize);
    }

    // The order matters. prepare() may move the past to the front of the row, so the tap pointers
    // are gathered only after it. advance() comes after run(), so this chunk becomes the past for
    // the next one. With kernelSize 3, the pointers are current-2, current-1 and current.
    void processChunk (const float* input, float* out, int frames) override
    {
        history.prepare (frames);
        std::copy (input, input + frames, history.current (0));
        collectTapInputs (history, kernelSize, 1, inputs.data());
        float* outRows[] = { out };
        packed.run (kernels, inputs.data(), nullptr, outRows, frames);
        history.advance (frames);
    }

protected:
    // The snapshot and clear calls only forward to the one history, which is the model's whole
    // state.
    void clearHistory() override { history.clear(); }
    void saveSnapshot() noexcept override { history.saveSnapshot(); }
    void restoreSnapshot() noexcept override { history.restoreSnapshot(); }

private:
    const simd::KernelTable& kernels;
    PackedWeights packed;
    int kernelSize;
    SignalHistory history;
    std::vector<const float*> inputs;
};

class LinearConfig final : public ModelConfig
{
public:
    int receptiveField = 1;
    bool bias = false;

    ModelSize measure (const std::vector<float>& weights) const override
    {
        ModelSize size ("Linear");
        // The weights array must hold exactly receptiveField values, plus one if there is a bias.
        // For example, receptive_field 4 with bias needs 5 values.
        size.addValues ((std::uint64_t) receptiveField + (bias ? 1u : 0u));
        size.addSignal (1, (std::uint64_t) receptiveField);   // the history, and the taps packed once more
        size.check (weights);
        return size;
    }

    std::unique_ptr<DSP> create (const std::vector<float>& weights, double rate) const override
    {
        // Called only so that it throws before anything is allocated; its result is not kept.
        measure (weights);
        WeightReader reader (weights, "Linear");
        const auto taps = reader.take ((std::size_t) receptiveField);
        ConvWeights filter;
        filter.outChannels = filter.inChannels = 1;
        filter.kernelSize = receptiveField;
        // The file holds the impulse response in natural order; a convolution tap k
        // looks back K-1-k samples, so the order flips.
        filter.weights.assign (taps.rbegin(), taps.rend());
        // The bias is the single value that follows the taps in the array.
        if (bias)
            filter.bias = { reader.next() };
        reader.finish();
        return std::make_unique<LinearModel> (filter, rate);
    }
};
} // namespace

std::unique_ptr<ModelConfig> parseLinearConfig (const nlohmann::json& config, double)
{
    const std::string where = "Linear config";
    auto c = std::make_unique<LinearConfig>();
    // receptive_field is required and must be positive. The in_channels and out_channels results
    // are discarded, so those keys are only checked to be positive when present.
    c->receptiveField = json::positive (json::requireInt (config, "receptive_field", where), where + ".receptive_field");
    c->bias = json::requireBool (config, "bias", where);
    json::positive (json::optionalInt (config, "in_channels", 1, where), where + ".in_channels");
    json::positive (json::optionalInt (config, "out_channels", 1, where), where + ".out_channels");
    if (json::hasValue (config, "implementation"))
    {
        std::string strategy = json::asString (config.at ("implementation"), where + ".implementation");
        // Lowercasing lets "FFT" or "Auto" match the known names. The strategy is only checked,
        // never stored on the config.
        std::transform (strategy.begin(), strategy.end(), strategy.begin(), [] (unsigned char ch) { return (char) std::tolower (ch); });
        const char* known[] = { "auto", "direct", "legacy", "old", "fft", "partitioned_fft", "partitioned-fft" };
        if (std::none_of (std::begin (known), std::end (known), [&] (const char* k) { return strategy == k; }))
            throw ModelError (where + ".implementation: unknown strategy \"" + strategy + "\"");
    }
    return c;
}
} // namespace nam
