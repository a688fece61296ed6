/*
 * Turns a parsed WaveNet shape and its weights into a DSP. WaveNetConfig checks the weights
 * against the shape and builds a WaveNetModel. The model keeps the full shape and weights, and
 * runs a WaveNetNetwork built for the currently active channel widths. SetSlimmableSize rebuilds
 * that network from leading weight slices when the chosen widths change. Chunk processing copies
 * the network's first output channel to the caller.
 */
#include "nam/WaveNet.h"

#include "nam/WaveNetNetwork.h"

#include <algorithm>
#include <cmath>

namespace nam
{
namespace
{
class WaveNetModel final : public DSP
{
public:
    WaveNetModel (WaveNetShape shapeToUse, WaveNetWeights weightsToUse, double rate)
        : DSP (rate), kernels (simd::activeKernels()), fullShape (std::move (shapeToUse)), fullWeights (std::move (weightsToUse)),
          activeShape (fullShape), network (std::make_unique<WaveNetNetwork> (fullShape, fullWeights, kernels))
    {
        // widths starts at each array's full channel count, so a size request that picks the full
        // widths keeps the initial network.
        for (const auto& a : fullShape.arrays)
            widths.push_back (a.channels);
    }

    int PrewarmSamples() const override { return activeShape.prewarmSamples(); }

    bool IsSlimmable() const override { return fullShape.isSlimmable(); }

    void SetSlimmableSize (double value) override
    {
        if (! IsSlimmable())
            return;
        std::vector<int> chosen;
        for (const auto& a : fullShape.arrays)
        {
            if (a.slimChannels.empty())
            {
                chosen.push_back (a.channels);
                continue;
            }
            const int count = (int) a.slimChannels.size();
            // A value is mapped to an index by floor(value * count), clamped to the list. With
            // allowed channels {4, 8, 16}, a value of 0.5 gives floor(1.5) = 1, which picks 8. A
            // value of 1.0 gives 3, clamped to 2, which picks 16. NaN or infinity picks the widest
            // entry.
            const double position = std::isfinite (value) ? std::clamp (std::floor (value * count), 0.0, (double) (count - 1)) : count - 1;
            const int index = (int) position;
            chosen.push_back (a.slimChannels[(std::size_t) index]);
        }
        if (chosen == widths)
            return;
        // A new width is a new model: built from the leading slices, then started
        // from a cleared and prewarmed history.
        widths = chosen;
        activeShape = slimShape (fullShape, widths);
        network = std::make_unique<WaveNetNetwork> (activeShape, fullWeights.slice (activeShape), kernels);
        // Reset is repeated only when the model has been reset before, reusing the rate and block
        // size stored then.
        if (hasBeenReset)
            Reset (currentSampleRate, currentMaxBlock);
    }

    void processChunk (const float* input, float* output, int frames) override
    {
        network->run (input, frames);
        const float* result = network->outputs()[0];
        std::copy (result, result + frames, output);
    }

protected:
    void clearHistory() override { network->clear(); }
    void saveSnapshot() noexcept override { network->saveSnapshot(); }
    void restoreSnapshot() noexcept override { network->restoreSnapshot(); }

private:
    const simd::KernelTable& kernels;
    WaveNetShape fullShape;
    WaveNetWeights fullWeights;
    WaveNetShape activeShape;
    std::unique_ptr<WaveNetNetwork> network;
    std::vector<int> widths;
};

class WaveNetConfig final : public ModelConfig
{
public:
    explicit WaveNetConfig (WaveNetShape s) : shape (std::move (s)) {}

    ModelSize measure (const std::vector<float>& weights) const override { return WaveNetWeights::measure (shape, weights); }

    std::unique_ptr<DSP> create (const std::vector<float>& weights, double rate) const override
    {
        // Called for its checks before the weights are read; the size it returns is discarded.
        measure (weights);
        return std::make_unique<WaveNetModel> (shape, WaveNetWeights::read (shape, weights), rate);
    }

private:
    WaveNetShape shape;
};
} // namespace

std::unique_ptr<ModelConfig> parseWaveNetConfig (const nlohmann::json& config, double sampleRate)
{
    return std::make_unique<WaveNetConfig> (WaveNetShape::parse (config, sampleRate));
}
} // namespace nam
