#pragma once

#include "nam/ConvWeights.h"
#include "nam/SignalHistory.h"
#include "nam/simd/Kernels.h"

#include <vector>

namespace nam
{
/** Weights of one or more convolutions that write the same output rows, laid out
    input-major for the matrix kernel: input (i, k) of each convolution in turn. */
class PackedWeights
{
public:
    PackedWeights() = default;
    explicit PackedWeights (int outputRows) : rows (outputRows) {}

    /** Adds a convolution's inputs; its bias, if any, is added to the common bias. */
    void append (const ConvWeights& conv);

    /** Adds a per-row bias to the common bias. */
    void addBias (const std::vector<float>& extra);

    /** Scales row r of the weights and the bias by scale[r] (folds a batch norm). */
    void scaleRows (const std::vector<float>& scale);

    int outputRows() const { return rows; }
    const float* weightData() const { return weights.data(); }
    const float* biasData() const { return bias.empty() ? nullptr : bias.data(); }
    int inputs() const { return numInputs; }

    /** out = W * inputs + bias (+ addRows if given). */
    void run (const simd::KernelTable& kernels, const float* const* inputs, const float* const* addRows, float* const* out,
              int frames) const
    {
        simd::MatMulArgs args;
        args.inputs = inputs;
        args.numInputs = numInputs;
        args.weights = weights.data();
        args.bias = bias.empty() ? nullptr : bias.data();
        args.addRows = addRows;
        args.outRows = out;
        args.rows = rows;
        args.frames = frames;
        kernels.matMul (args);
    }

private:
    int rows = 0;
    int numInputs = 0;
    std::vector<float> weights;
    std::vector<float> bias;
};

/** Input pointers of a convolution reading a history: channel-major, tap by tap. */
inline int collectTapInputs (const SignalHistory& source, int kernelSize, int dilation, const float** out)
{
    // The pointer is read once per channel: the stores through out could otherwise
    // alias the history's own data pointer and force a reload per tap.
    int n = 0;
    for (int c = 0; c < source.channels(); ++c)
    {
        const float* oldest = source.current (c) - (kernelSize - 1) * dilation;
        for (int k = 0; k < kernelSize; ++k)
            out[n++] = oldest + k * dilation;
    }
    return n;
}
} // namespace nam
