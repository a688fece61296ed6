#pragma once

#include <cstdint>

namespace nam::simd
{
/** Element-wise functions the kernels evaluate. PReLU runs as LeakyReLU with one
    slope per row. */
enum class ActivationKind : std::uint8_t
{
    identity,
    tanh,
    hardTanh,
    fastTanh,
    relu,
    leakyRelu,
    sigmoid,
    silu,
    hardSwish,
    leakyHardTanh,
    softSign
};

struct ActivationParams
{
    ActivationKind kind = ActivationKind::identity;
    float slope = 0.01f;      // LeakyReLU / PReLU negative slope
    float minValue = -1.0f;   // LeakyHardtanh
    float maxValue = 1.0f;
    float minSlope = 0.01f;
    float maxSlope = 0.01f;
};

/** out[r][t] = bias[r] + add[r][t] + sum_i weights[i][r] * inputs[i][t] for t < frames.

    Weights are stored input-major (all rows of input 0, then input 1, ...), so a
    convolution tap is just another input row read at a shifted pointer. Every row
    pointer must stay readable and writable for frames rounded up to kRowPadding
    floats: the kernels work in whole vectors and never branch on a tail. */
struct MatMulArgs
{
    const float* const* inputs = nullptr;
    int numInputs = 0;
    const float* weights = nullptr;
    const float* bias = nullptr;             // may be null
    const float* const* addRows = nullptr;   // may be null
    float* const* outRows = nullptr;
    int rows = 0;
    int frames = 0;
};

/** One plain WaveNet layer (ungated, bottleneck = channels, active layer1x1, skip =
    activation) over a block, done tile by tile in registers:
        z = convWeights * inputs + convBias;  a = f(z);  skip += a;
        next = x + mixWeights * a + mixBias   (skipped when next is null). */
struct PlainLayerArgs
{
    const float* const* inputs = nullptr;   // the convolution's taps, then the condition rows
    int numInputs = 0;
    const float* convWeights = nullptr;     // input-major, channels per input
    const float* convBias = nullptr;
    ActivationParams activation;
    const float* mixWeights = nullptr;      // input-major, channels per input
    const float* mixBias = nullptr;
    float* const* inputRows = nullptr;      // x
    float* const* nextRows = nullptr;
    float* const* skipRows = nullptr;
    int channels = 0;
    int frames = 0;
};

/** One LSTM stack run over a block, sample by sample, with the head applied.
    Everything is laid out for the kernel's padded size P >= H (see LstmKernel): layer
    weights are column-major, for each input column (the layer input: 1 column for
    the first layer, P for the others; then P hidden-state columns) the 4P gate rows
    in the order i, f, g, o; bias 4P, hidden and cell state P, head weights P. Rows,
    columns and head weights past H are zero, so the padding units stay at zero and
    never reach the output. */
struct LstmArgs
{
    int hiddenSize = 0;   // H, the model's own size
    int numLayers = 0;
    const float* const* layerWeights = nullptr;
    const float* const* layerBias = nullptr;
    float* const* hidden = nullptr;
    float* const* cell = nullptr;
    const float* headWeights = nullptr;   // H values
    float headBias = 0.0f;
    const float* input = nullptr;
    float* output = nullptr;
    int frames = 0;
};

using MatMulFunction = void (*) (const MatMulArgs&);
using ActivateFunction = void (*) (const ActivationParams&, const float* rowSlopes, float* const* rows, int numRows, int frames);
using ActivateAccumulateFunction = void (*) (const ActivationParams&, const float* rowSlopes, float* const* rows, float* const* sums,
                                             int numRows, int frames);
using BinaryFunction = void (*) (float* destination, const float* source, int frames);
using BlendFunction = void (*) (float* activated, const float* raw, const float* alpha, int frames);
using LstmFunction = void (*) (const LstmArgs&);
using PlainLayerFunction = bool (*) (const PlainLayerArgs&);

/** The LSTM kernel that runs a hidden size, and the size it pads the state to. */
struct LstmKernel
{
    LstmFunction run = nullptr;   // null: no kernel for this size
    int paddedSize = 0;
};

/** The hot loops, compiled once per instruction set. A model takes one table when it
    is built and calls through it once per block and layer, never per sample. */
struct KernelTable
{
    const char* name;
    MatMulFunction matMul;
    ActivateFunction activate;                       // rows[r] = f(rows[r]); rowSlopes (may be null) overrides the slope per row
    ActivateAccumulateFunction activateAccumulate;   // the same, then sums[r] += rows[r]
    BinaryFunction multiply;
    BinaryFunction add;
    BlendFunction blend;      // activated = alpha * activated + (1 - alpha) * raw
    PlainLayerFunction plainLayer;   // false when this width or activation has no fused form
    LstmKernel (*lstmKernel) (int hiddenSize);     // every hidden size from 1 to kMaxLstmKernelSize
};

/** The largest LSTM hidden size the kernels run; larger models use a plain loop. */
constexpr int kMaxLstmKernelSize = 64;

/** Rows handed to the kernels are padded by this many floats past the frames used. */
constexpr int kRowPadding = 64;

/** The fastest table this processor runs, unless a test forced another. */
const KernelTable& activeKernels();

/** Every table this processor can run, baseline first; for tests and benchmarks. */
int availableKernelCount();
const KernelTable& availableKernels (int index);

/** Makes models built from now on use the given table (null: back to automatic). */
void forceKernels (const KernelTable* table);

namespace baseline { extern const KernelTable table; }
namespace avx2 { extern const KernelTable table; }
namespace avx512 { extern const KernelTable table; }

} // namespace nam::simd
