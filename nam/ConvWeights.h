#pragma once

#include "nam/WeightReader.h"

#include <vector>

namespace nam
{
/** A causal convolution's parameters, with groups expanded to a dense matrix
    (zeros outside each group). A pointwise layer is the kernel-1 case.
    weights[(o * inChannels + i) * kernelSize + k]; tap k looks back (K-1-k)*dilation. */
struct ConvWeights
{
    int outChannels = 0;
    int inChannels = 0;
    int kernelSize = 1;
    int dilation = 1;
    std::vector<float> weights;
    std::vector<float> bias;   // empty: no bias

    float at (int o, int i, int k) const { return weights[((std::size_t) o * (std::size_t) inChannels + (std::size_t) i) * (std::size_t) kernelSize + (std::size_t) k]; }
    float& at (int o, int i, int k) { return weights[((std::size_t) o * (std::size_t) inChannels + (std::size_t) i) * (std::size_t) kernelSize + (std::size_t) k]; }

    /** Samples of past input that reach the output. */
    int history() const { return (kernelSize - 1) * dilation; }

    /** Reads weights in the file's order (per output, per input of its group, per tap), then the bias.
        The size limits are checked before, by ModelSize::addConvolution. */
    static ConvWeights read (WeightReader& reader, int inChannels, int outChannels, int kernelSize, int dilation, int groups,
                             bool hasBias, const std::string& where);

    /** The leading rows and columns, all taps and the leading biases. */
    ConvWeights slice (int rows, int columns) const;
};
} // namespace nam
