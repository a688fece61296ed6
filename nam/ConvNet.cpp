/*
 * Builds and runs the ConvNet architecture. parseConvNetConfig reads and checks the JSON config
 * into a ConvNetShape. ConvNetConfig::create checks the weight count, then reads the weights in
 * file order and folds any batch norm into each block's scale and bias. ConvNetModel runs the
 * result: each block is a two-tap dilated convolution followed by the activation, and it writes
 * its output rows straight into the next block's history, so data passes down the stack without
 * copies. The last block writes into a buffer that a single-row pointwise head reads, and the
 * histories are the only state that is cleared, saved and restored.
 */
#include "nam/ConvNet.h"

#include "nam/Activation.h"
#include "nam/JsonAccess.h"
#include "nam/PackedWeights.h"

#include <cmath>

namespace nam
{
namespace
{
struct ConvNetShape
{
    int channels = 1;
    std::vector<int> dilations;
    bool batchnorm = false;
    Activation activation;
    int groups = 1;
    int outChannels = 1;

    // One sample plus how far back each block reaches: dilations {1, 2, 4} give 1 + 7 = 8 samples
    // of silence before the output settles.
    int prewarmSamples() const
    {
        int p = 1;
        for (int d : dilations)
            p += d;
        return p;
    }
};

class ConvNetModel final : public DSP
{
public:
    ConvNetModel (const ConvNetShape& s, std::vector<PackedWeights> blockWeights, PackedWeights headWeights, double rate)
        : DSP (rate), kernels (simd::activeKernels()), shape (s), blocks (std::move (blockWeights)), head (std::move (headWeights))
    {
        // Each history keeps the dilation's worth of past samples that its older tap needs. Block
        // 0 sees only the mono input, so its history has one row; every other block has one row
        // per channel.
        histories.resize (blocks.size());
        for (std::size_t b = 0; b < blocks.size(); ++b)
            histories[b].allocate (b == 0 ? 1 : shape.channels, shape.dilations[b]);
        last.allocate (shape.channels);
        // Two tap pointers per input row make 2 * channels entries, which is also enough for block
        // 0, since it uses only two.
        inputs.resize ((std::size_t) (2 * shape.channels));
        outRows.resize ((std::size_t) shape.channels);
    }

    int PrewarmSamples() const override { return shape.prewarmSamples(); }

    void processChunk (const float* input, float* output, int frames) override
    {
        for (auto& h : histories)
            h.prepare (frames);
        // Block 0 reads its input from its history, so the chunk is copied into that history's
        // current frames.
        std::copy (input, input + frames, histories[0].current (0));
        for (std::size_t b = 0; b < blocks.size(); ++b)
        {
            for (int c = 0; c < shape.channels; ++c)
                outRows[(std::size_t) c] = b + 1 < blocks.size() ? histories[b + 1].current (c) : last.row (c);
            // Gathers both taps' pointers for every input row, with the older tap dilation samples
            // back.
            collectTapInputs (histories[b], 2, shape.dilations[b], inputs.data());
            blocks[b].run (kernels, inputs.data(), nullptr, outRows.data(), frames);
            // The activation runs in place after the block. With batch norm folded into the block,
            // the order is convolution, normalisation, activation.
            shape.activation.apply (kernels, outRows.data(), shape.channels, frames);
        }
        float* out[] = { output };
        head.run (kernels, last.rows(), nullptr, out, frames);
        // Histories advance only after every block has read them, so each one keeps the past
        // samples the next chunk needs.
        for (auto& h : histories)
            h.advance (frames);
    }

protected:
    // last carries no state: in each chunk the final block rewrites it before the head reads it.
    void clearHistory() override
    {
        for (auto& h : histories)
            h.clear();
    }

    void saveSnapshot() noexcept override
    {
        for (auto& h : histories)
            h.saveSnapshot();
    }

    void restoreSnapshot() noexcept override
    {
        for (auto& h : histories)
            h.restoreSnapshot();
    }

private:
    const simd::KernelTable& kernels;
    ConvNetShape shape;
    std::vector<PackedWeights> blocks;
    PackedWeights head;
    std::vector<SignalHistory> histories;
    RowBuffer last;
    std::vector<const float*> inputs;
    std::vector<float*> outRows;
};

class ConvNetConfig final : public ModelConfig
{
public:
    ConvNetShape shape;

    ModelSize measure (const std::vector<float>& weights) const override
    {
        ModelSize size ("ConvNet");
        const int c = shape.channels;
        for (std::size_t b = 0; b < shape.dilations.size(); ++b)
        {
            // A batch-norm block has no convolution bias, because the folded shift takes its
            // place.
            size.addConvolution (b == 0 ? 1 : c, c, 2, shape.dilations[b], shape.groups, ! shape.batchnorm,
                                 "ConvNet block " + std::to_string (b));
            if (shape.batchnorm)
                size.addValues (4 * (std::uint64_t) c + 1);
        }
        size.addConvolution (c, shape.outChannels, 1, 1, 1, true, "ConvNet head");
        size.check (weights);
        return size;
    }

    std::unique_ptr<DSP> create (const std::vector<float>& weights, double rate) const override
    {
        // Measuring first refuses a wrong weight count before any value is read.
        measure (weights);
        WeightReader reader (weights, "ConvNet");
        std::vector<PackedWeights> blocks;
        const int c = shape.channels;
        for (std::size_t b = 0; b < shape.dilations.size(); ++b)
        {
            const std::string where = "ConvNet block " + std::to_string (b);
            const auto conv = ConvWeights::read (reader, b == 0 ? 1 : c, c, 2, shape.dilations[b], shape.groups, ! shape.batchnorm, where);
            PackedWeights packed (c);
            packed.append (conv);
            if (shape.batchnorm)
            {
                const auto mean = reader.take ((std::size_t) c);
                const auto variance = reader.take ((std::size_t) c);
                const auto gamma = reader.take ((std::size_t) c);
                const auto beta = reader.take ((std::size_t) c);
                const float eps = reader.next();
                std::vector<float> scale ((std::size_t) c), shift ((std::size_t) c);
                for (std::size_t i = 0; i < (std::size_t) c; ++i)
                {
                    // Folds frozen batch norm into the block as y = scale * conv + shift. For
                    // example, gamma 2, variance 3, eps 1, mean 0.5 and beta 1 give scale = 2 / 2
                    // = 1 and shift = 1 - 0.5 = 0.5.
                    scale[i] = gamma[i] / std::sqrt (variance[i] + eps);
                    shift[i] = beta[i] - scale[i] * mean[i];
                }
                packed.scaleRows (scale);
                packed.addBias (shift);
            }
            blocks.push_back (std::move (packed));
        }
        const auto headConv = ConvWeights::read (reader, c, shape.outChannels, 1, 1, 1, true, "ConvNet head");
        reader.finish();
        PackedWeights head (1);
        // All outChannels rows were read to keep the reader in step with the file. Only row 0,
        // across all c inputs, becomes the head.
        head.append (headConv.slice (1, c));
        return std::make_unique<ConvNetModel> (shape, std::move (blocks), std::move (head), rate);
    }
};
} // namespace

std::unique_ptr<ModelConfig> parseConvNetConfig (const nlohmann::json& config, double)
{
    const std::string where = "ConvNet config";
    auto c = std::make_unique<ConvNetConfig>();
    auto& s = c->shape;
    s.channels = json::positive (json::requireInt (config, "channels", where), where + ".channels");
    const auto& dilations = json::require (config, "dilations", where);
    if (! dilations.is_array() || dilations.empty())
        throw ModelError (where + ".dilations: expected a non-empty list");
    for (const auto& d : dilations)
        s.dilations.push_back (json::positive (json::asInt (d, where + ".dilations"), where + ".dilations"));
    s.batchnorm = json::requireBool (config, "batchnorm", where);
    s.activation = Activation::parse (json::require (config, "activation", where), where + ".activation");
    // A PReLU slope list must have one slope per channel. An activation without per-channel slopes
    // passes.
    if (! s.activation.channelSlopes.empty() && (int) s.activation.channelSlopes.size() != s.channels)
        throw ModelError (where + ".activation: PReLU needs one slope per channel");
    // groups is not checked here. ConvWeights::read refuses a count below 1 or one that does not
    // divide both channel counts.
    s.groups = json::optionalInt (config, "groups", 1, where);
    if (json::optionalInt (config, "in_channels", 1, where) != 1)
        throw ModelError (where + ".in_channels: only mono models are supported");
    s.outChannels = json::positive (json::optionalInt (config, "out_channels", 1, where), where + ".out_channels");
    return c;
}
} // namespace nam
