/*
 * Builds and runs the LSTM architecture. parseLSTMConfig checks the config, and LstmConfig::create
 * measures the weight count, then turns each layer's row-major gate matrix into a column-major
 * layout padded to the SIMD kernel's size. When the kernel table offers an LSTM kernel,
 * LstmModel::processChunk hands it raw per-layer pointers gathered at construction. Otherwise it
 * steps each sample through a scalar loop over the unpadded layout. Each layer's hidden and cell
 * vectors carry state between samples and chunks: Reset keeps that state unless it has gone
 * non-finite, fills the snapshot copies, and ResetFromSnapshot copies them back.
 */
#include "nam/LSTM.h"

#include "nam/JsonAccess.h"
#include "nam/WeightReader.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace nam
{
namespace
{
// The state and every gate block hold `size` entries: the hidden size padded for the
// kernel (see simd::LstmArgs), or the hidden size itself for the plain loop.
// Whole cache lines: a vector load that straddles two costs twice, and the
// recurrence waits for every one.
template <typename T>
struct CacheLineAllocator
{
    using value_type = T;
    CacheLineAllocator() = default;
    // This is the converting constructor the standard containers need to rebind the allocator, and
    // it has no state to copy.
    template <typename U>
    CacheLineAllocator (const CacheLineAllocator<U>&) {}
    // Every block starts on a 64-byte boundary. The allocator is stateless, so any two instances
    // compare equal and either one may free the other's memory.
    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t (64))); }
    void deallocate (T* p, std::size_t) { ::operator delete (p, std::align_val_t (64)); }
    bool operator== (const CacheLineAllocator&) const { return true; }
    bool operator!= (const CacheLineAllocator&) const { return false; }
};

using AlignedFloats = std::vector<float, CacheLineAllocator<float>>;

struct LstmLayer
{
    // The number of input columns: 1 for the first layer, otherwise the lower layer's padded state
    // size.
    int inputs = 0;
    AlignedFloats weights;   // column-major: [column][4 size], gates i, f, g, o
    AlignedFloats bias;      // 4 size
    AlignedFloats hidden, cell;
    AlignedFloats initialHidden, initialCell; // the file's state
    AlignedFloats snapshotHidden, snapshotCell; // the state the last Reset left
};

float sigmoid (float x) { return 1.0f / (1.0f + std::exp (-x)); }

class LstmModel final : public DSP
{
public:
    LstmModel (std::vector<LstmLayer> stack, int hidden, simd::LstmKernel kernelToUse, AlignedFloats head, float headBiasValue,
               double rate)
        : DSP (rate), layers (std::move (stack)), hiddenSize (hidden), kernel (kernelToUse), headWeights (std::move (head)),
          headBias (headBiasValue)
    {
        // The pointers are gathered once and stay valid because layers is never resized and the
        // state vectors are only copied into, never reassigned.
        for (auto& layer : layers)
        {
            weightPointers.push_back (layer.weights.data());
            biasPointers.push_back (layer.bias.data());
            hiddenPointers.push_back (layer.hidden.data());
            cellPointers.push_back (layer.cell.data());
        }
        // Gate scratch space for step: headWeights holds size entries, so this is 4 * size.
        gates.resize (4 * headWeights.size());
    }

    // The file's rate sets the settling time; at an unknown rate one sample is fed.
    int PrewarmSamples() const override
    {
        const double rate = GetExpectedSampleRate();
        return rate > 0.0 ? (int) std::floor (0.5 * rate) : 1;
    }

    void processChunk (const float* input, float* output, int frames) override
    {
        // When a kernel is present it handles the whole chunk on the padded layout. step runs only
        // when there is none.
        if (kernel.run != nullptr)
        {
            simd::LstmArgs args;
            args.hiddenSize = hiddenSize;
            args.numLayers = (int) layers.size();
            args.layerWeights = weightPointers.data();
            args.layerBias = biasPointers.data();
            args.hidden = hiddenPointers.data();
            args.cell = cellPointers.data();
            args.headWeights = headWeights.data();
            args.headBias = headBias;
            args.input = input;
            args.output = output;
            args.frames = frames;
            kernel.run (args);
            return;
        }
        for (int t = 0; t < frames; ++t)
            output[t] = step (input[t]);
    }

protected:
    // The recurrent state carries on through a reset, as the trained model expects; only
    // a state that is no longer finite (it would never recover) starts again from the file's.
    void clearHistory() override
    {
        // Nothing is zeroed here, unlike in the convolutional models, so the state after Reset
        // depends on how much silence prewarming fed.
        const auto isFinite = [] (float x) { return std::isfinite (x); };
        for (auto& layer : layers)
            if (! std::all_of (layer.hidden.begin(), layer.hidden.end(), isFinite)
                || ! std::all_of (layer.cell.begin(), layer.cell.end(), isFinite))
            {
                std::copy (layer.initialHidden.begin(), layer.initialHidden.end(), layer.hidden.begin());
                std::copy (layer.initialCell.begin(), layer.initialCell.end(), layer.cell.begin());
            }
    }

    void saveSnapshot() noexcept override
    {
        for (auto& layer : layers)
        {
            std::copy (layer.hidden.begin(), layer.hidden.end(), layer.snapshotHidden.begin());
            std::copy (layer.cell.begin(), layer.cell.end(), layer.snapshotCell.begin());
        }
    }

    void restoreSnapshot() noexcept override
    {
        for (auto& layer : layers)
        {
            std::copy (layer.snapshotHidden.begin(), layer.snapshotHidden.end(), layer.hidden.begin());
            std::copy (layer.snapshotCell.begin(), layer.snapshotCell.end(), layer.cell.begin());
        }
    }

private:
    float step (float x)
    {
        const std::size_t h = headWeights.size();
        const float* layerInput = &x;
        for (auto& layer : layers)
        {
            // The gates start from the bias, then add the input columns and then the recurrent
            // columns, each column 4 * h long.
            std::copy (layer.bias.begin(), layer.bias.end(), gates.begin());
            const float* column = layer.weights.data();
            for (int j = 0; j < layer.inputs; ++j, column += 4 * h)
                for (std::size_t r = 0; r < 4 * h; ++r)
                    gates[r] += column[r] * layerInput[j];
            // column carries on past the input columns into the recurrent ones, in the order
            // create laid them out.
            for (std::size_t j = 0; j < h; ++j, column += 4 * h)
                for (std::size_t r = 0; r < 4 * h; ++r)
                    gates[r] += column[r] * layer.hidden[j];
            // All gates are summed before any state entry changes, so the recurrent term uses the
            // previous sample's hidden state.
            for (std::size_t j = 0; j < h; ++j)
            {
                const float i = sigmoid (gates[j]), f = sigmoid (gates[h + j]);
                const float g = std::tanh (gates[2 * h + j]), o = sigmoid (gates[3 * h + j]);
                layer.cell[j] = f * layer.cell[j] + i * g;
                layer.hidden[j] = o * std::tanh (layer.cell[j]);
            }
            // The next layer reads this layer's new hidden state as its input.
            layerInput = layer.hidden.data();
        }
        // The head is a dot product with the top layer's hidden state, plus the bias.
        float y = headBias;
        for (std::size_t j = 0; j < h; ++j)
            y += headWeights[j] * layerInput[j];
        return y;
    }

    std::vector<LstmLayer> layers;
    int hiddenSize;
    simd::LstmKernel kernel;
    AlignedFloats headWeights;
    float headBias;
    std::vector<const float*> weightPointers, biasPointers;
    std::vector<float*> hiddenPointers, cellPointers;
    std::vector<float> gates;
};

class LstmConfig final : public ModelConfig
{
public:
    int hiddenSize = 1, numLayers = 1, outChannels = 1;

    ModelSize measure (const std::vector<float>& weights) const override
    {
        ModelSize size ("LSTM");
        const std::uint64_t h = (std::uint64_t) hiddenSize;
        for (int l = 0; l < numLayers; ++l)
        {
            // Layer 0 has one input column; later layers have the lower layer's h outputs. The
            // extra 6 * h covers 4 * h biases plus the initial hidden and cell states, so with h =
            // 16, layer 0 needs 4 * 16 * 17 + 96 = 1184 values.
            const std::uint64_t columns = (l == 0 ? 1 : h) + h;
            size.addValues (ModelSize::sum (ModelSize::product (4 * h, columns), 6 * h));
        }
        // Each output channel has h weights and one bias.
        size.addValues (ModelSize::product ((std::uint64_t) outChannels, h + 1));
        size.check (weights);
        return size;
    }

    std::unique_ptr<DSP> create (const std::vector<float>& weights, double rate) const override
    {
        measure (weights);
        WeightReader reader (weights, "LSTM");
        const auto kernel = simd::activeKernels().lstmKernel (hiddenSize);
        const std::size_t h = (std::size_t) hiddenSize;
        // size is the kernel's padded size when a kernel exists and h otherwise; in the second
        // case step's stride of 4 * h matches the layout.
        const std::size_t size = kernel.run != nullptr ? (std::size_t) kernel.paddedSize : h;
        // Padding entries stay zero: the gate rows past h, and the columns past h of the
        // recurrent state and of a lower layer's output.
        const auto padded = [&] (std::size_t count) {
            const auto values = reader.take (count);
            AlignedFloats result (values.begin(), values.end());
            result.resize (size, 0.0f);
            return result;
        };
        std::vector<LstmLayer> layers ((std::size_t) numLayers);
        for (std::size_t l = 0; l < layers.size(); ++l)
        {
            auto& layer = layers[l];
            const std::size_t inputs = l == 0 ? 1 : h;
            // A lower layer's output is its hidden vector padded to size, so each later layer has
            // size input columns.
            layer.inputs = l == 0 ? 1 : (int) size;
            const std::size_t columns = inputs + h;
            const auto rowMajor = reader.take (4 * h * columns);
            // (inputs + size) columns of 4 * size entries each, with zeros wherever there is
            // padding.
            layer.weights.assign (((std::size_t) layer.inputs + size) * 4 * size, 0.0f);
            for (std::size_t gate = 0; gate < 4; ++gate)
                for (std::size_t r = 0; r < h; ++r)
                    for (std::size_t c = 0; c < columns; ++c)
                    {
                        // Input columns keep their index, and recurrent column c moves to
                        // layer.inputs + (c - inputs). With h = 3 and a padded size of 8, layer 1
                        // has inputs 3 and layer.inputs 8, so file column 4 lands in column 9, at
                        // 9 * 32 + gate * 8 + r.
                        const std::size_t column = c < inputs ? c : (std::size_t) layer.inputs + (c - inputs);
                        layer.weights[column * 4 * size + gate * size + r] = rowMajor[(gate * h + r) * columns + c];
                    }
            layer.bias.assign (4 * size, 0.0f);
            // The biases follow the weights, gate by gate, with h values per gate.
            for (std::size_t gate = 0; gate < 4; ++gate)
                for (std::size_t r = 0; r < h; ++r)
                    layer.bias[gate * size + r] = reader.next();
            // The file's initial hidden and cell states come next; they also seed the initial and
            // snapshot copies.
            layer.hidden = padded (h);
            layer.cell = padded (h);
            layer.initialHidden = layer.snapshotHidden = layer.hidden;
            layer.initialCell = layer.snapshotCell = layer.cell;
        }
        // The host hears output channel 0.
        auto head = padded (h);
        // All head weights come before all head biases. With 2 output channels and h = 16, the
        // reader takes 16 weights, skips 16, takes one bias and skips one.
        reader.skip ((std::size_t) (outChannels - 1) * h);
        const float headBias = reader.next();
        reader.skip ((std::size_t) (outChannels - 1));
        reader.finish();
        return std::make_unique<LstmModel> (std::move (layers), hiddenSize, kernel, std::move (head), headBias, rate);
    }
};
} // namespace

std::unique_ptr<ModelConfig> parseLSTMConfig (const nlohmann::json& config, double)
{
    const std::string where = "LSTM config";
    auto c = std::make_unique<LstmConfig>();
    const int inputSize = json::positive (json::requireInt (config, "input_size", where), where + ".input_size");
    c->hiddenSize = json::positive (json::requireInt (config, "hidden_size", where), where + ".hidden_size");
    c->numLayers = json::positive (json::requireInt (config, "num_layers", where), where + ".num_layers");
    const int inChannels = json::optionalInt (config, "in_channels", 1, where);
    c->outChannels = json::positive (json::optionalInt (config, "out_channels", 1, where), where + ".out_channels");
    // in_channels defaults to 1 and must equal input_size, and both must be 1.
    if (inputSize != inChannels)
        throw ModelError (where + ": input_size must equal in_channels");
    if (inputSize != 1)
        throw ModelError (where + ": only mono models are supported (input_size 1)");
    // The product is computed in double so that it cannot overflow. h = 4096 with one layer is
    // exactly at the limit, and two layers are refused.
    if ((double) c->hiddenSize * (double) c->hiddenSize * (double) c->numLayers > (double) (1 << 24))
        throw ModelError (where + ": the model is too large");
    return c;
}
} // namespace nam
