// Every compiled kernel variant against plain scalar arithmetic.
#include "TestModels.h"
#include "nam/ArchitectureRegistry.h"
#include "nam/ModelFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include <nlohmann/json.hpp>

namespace zelvo::test
{
namespace
{
using nam::simd::ActivationKind;

// For each compiled variant, each kind is run in place over one long row and compared with its
// formula in double precision. The tolerance 5e-7 is absolute below magnitude 1 and relative above
// it, so large silu outputs are held to the same relative precision as tanh near zero.
TEST (Kernels, ActivationsMatchTheirFormulas)
{
    // The references are captureless lambdas, so they convert to plain function pointers; relu,
    // hardTanh and leakyRelu are exercised through the plain layer further down.
    const std::pair<ActivationKind, double (*) (double)> cases[] = {
        { ActivationKind::tanh, [] (double x) { return std::tanh (x); } },
        { ActivationKind::sigmoid, [] (double x) { return 1.0 / (1.0 + std::exp (-x)); } },
        { ActivationKind::silu, [] (double x) { return x / (1.0 + std::exp (-x)); } },
        { ActivationKind::softSign, [] (double x) { return x / (1.0 + std::abs (x)); } },
        { ActivationKind::hardSwish, [] (double x) { return x * std::clamp (x + 3.0, 0.0, 6.0) / 6.0; } },
    };
    // Steps of 0.00731 from -40 give about 10,944 points, so most inputs are not round numbers and
    // both saturated tails are sampled densely.
    std::vector<float> grid;
    for (double x = -40.0; x <= 40.0; x += 0.00731)
        grid.push_back ((float) x);
    // Signed zeros and tiny values test the region near zero, ±88 sits close to where exp leaves
    // the float range, and ±1e6 must saturate without turning into NaN or infinity.
    grid.insert (grid.end(), { 0.0f, -0.0f, 1e-30f, -1e-30f, 1e-8f, 88.0f, -88.0f, 1e6f, -1e6f });
    // Rounds up to a multiple of 64 and appends one more block of 64 zeros that is never passed as
    // frames. For example, 10,953 points round to 11,008, the buffer grows to 11,072, and 11,008
    // frames are processed, including the padded zeros.
    grid.resize ((grid.size() + 63) / 64 * 64 + 64, 0.0f);
    for (int k = 0; k < nam::simd::availableKernelCount(); ++k)
    {
        const auto& kernels = nam::simd::availableKernels (k);
        for (const auto& [kind, reference] : cases)
        {
            // A fresh copy per kind, because activate overwrites the row; the check reads inputs
            // from grid and outputs from data.
            auto data = grid;
            nam::simd::ActivationParams params;
            params.kind = kind;
            float* rows[] = { data.data() };
            kernels.activate (params, nullptr, rows, 1, (int) grid.size() - 64);
            // The condition i + 64 < grid.size() covers exactly the frames handed to activate.
            for (std::size_t i = 0; i + 64 < grid.size(); ++i)
            {
                const double expected = reference (grid[i]);
                ASSERT_NEAR (data[i], expected, 5e-7 * std::max (1.0, std::abs (expected)))
                    << kernels.name << " kind " << (int) kind << " at " << grid[i];
            }
        }
    }
}

// For each variant, row counts and frame counts around tile widths (1, 8, 9, 16, 17, 33 rows; 7,
// 100 frames) check out = bias + addRows + weights·inputs against a double-precision sum.
TEST (Kernels, MatrixProductMatchesScalarArithmeticForAnyShape)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int k = 0; k < nam::simd::availableKernelCount(); ++k)
    {
        const auto& kernels = nam::simd::availableKernels (k);
        for (int rows : { 1, 2, 3, 5, 8, 9, 16, 17, 33 })
            for (int frames : { 1, 7, 16, 64, 100, 256 })
            {
                // Varies the input count with the shape, in the range 1 to 40: 5 rows and 100
                // frames give 1 + 135 % 40 = 16 inputs.
                const int inputs = 1 + (rows * 7 + frames) % 40;
                // Rows lie back to back in one buffer, each frames long plus kRowPadding spare
                // floats.
                const std::size_t stride = (std::size_t) frames + nam::simd::kRowPadding;
                std::vector<float> in ((std::size_t) inputs * stride), add ((std::size_t) rows * stride), out ((std::size_t) rows * stride);
                std::vector<float> weights ((std::size_t) (inputs * rows)), bias ((std::size_t) rows);
                // Inputs, added rows, weights and biases are random in [-1, 1], padding included;
                // out starts at zero.
                for (auto* v : { &in, &add, &weights, &bias })
                    for (auto& x : *v)
                        x = uniform (random);
                std::vector<const float*> inRows, addRows;
                std::vector<float*> outRows;
                for (int i = 0; i < inputs; ++i)
                    inRows.push_back (in.data() + (std::size_t) i * stride);
                for (int r = 0; r < rows; ++r)
                {
                    addRows.push_back (add.data() + (std::size_t) r * stride);
                    outRows.push_back (out.data() + (std::size_t) r * stride);
                }
                nam::simd::MatMulArgs args;
                args.inputs = inRows.data();
                args.numInputs = inputs;
                args.weights = weights.data();
                args.bias = bias.data();
                args.addRows = addRows.data();
                args.outRows = outRows.data();
                args.rows = rows;
                args.frames = frames;
                kernels.matMul (args);
                for (int r = 0; r < rows; ++r)
                    for (int t = 0; t < frames; ++t)
                    {
                        // Weights are input-major: weights[i * rows + r] multiplies input i into
                        // output row r.
                        double expected = bias[(std::size_t) r] + addRows[(std::size_t) r][t];
                        for (int i = 0; i < inputs; ++i)
                            expected += (double) weights[(std::size_t) (i * rows + r)] * inRows[(std::size_t) i][t];
                        // An absolute 1e-5 bound suffices because each sum has at most 40 products
                        // of values in [-1, 1].
                        ASSERT_NEAR (outRows[(std::size_t) r][t], expected, 1e-5) << kernels.name << " rows " << rows << " frames " << frames;
                    }
            }
    }
}

// The fused plain layer against the layer written out in double precision: widths that
// take the register-tile and the staged forms, block lengths that end in each tile width,
// the last layer (no residual output), and LeakyReLU slopes on both sides of [0, 1].
TEST (Kernels, PlainLayerMatchesScalarArithmetic)
{
    // One activation to test; slope is read only by the LeakyReLU branch of the reference.
    struct Case
    {
        ActivationKind kind;
        float slope;
    };
    const Case activations[] = { { ActivationKind::tanh, 0.01f },      { ActivationKind::relu, 0.01f },
                                 { ActivationKind::hardTanh, 0.01f },  { ActivationKind::leakyRelu, 0.01f },
                                 { ActivationKind::leakyRelu, 1.5f },  { ActivationKind::leakyRelu, -0.2f } };
    // LeakyReLU equals max(x, slope·x) only for slopes in [0, 1], so the 1.5 and -0.2 cases catch
    // a kernel that takes that shortcut.
    const auto reference = [] (const Case& c, double x)
    {
        switch (c.kind)
        {
            case ActivationKind::tanh: return std::tanh (x);
            case ActivationKind::relu: return std::max (x, 0.0);
            case ActivationKind::hardTanh: return std::clamp (x, -1.0, 1.0);
            default: return x > 0.0 ? x : x * c.slope;
        }
    };
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int k = 0; k < nam::simd::availableKernelCount(); ++k)
    {
        const auto& kernels = nam::simd::availableKernels (k);
        for (int channels : { 3, 5, 8, 16 })
            for (int frames : { 64, 40, 32, 7 })
                for (bool last : { false, true })
                    for (const auto& activation : activations)
                    {
                        // Three taps per channel plus one conditioning row: 5 channels give 16
                        // inputs.
                        const int taps = 3, dilation = 5, inputs = channels * taps + 1;
                        // Each row holds past = 5 · 2 = 10 frames of history, then the block, then
                        // kRowPadding; 64 frames make the stride 74 + kRowPadding.
                        const int stride = dilation * (taps - 1) + frames + nam::simd::kRowPadding;
                        const int past = dilation * (taps - 1);
                        auto filled = [&] (std::size_t n)
                        {
                            std::vector<float> v (n);
                            for (auto& x : v)
                                x = uniform (random);
                            return v;
                        };
                        auto x = filled ((std::size_t) (channels * stride)), condition = filled ((std::size_t) stride);
                        auto skip = filled ((std::size_t) (channels * stride)), next = filled ((std::size_t) (channels * stride));
                        const auto convWeights = filled ((std::size_t) (inputs * channels)), convBias = filled ((std::size_t) channels);
                        const auto mixWeights = filled ((std::size_t) (channels * channels)), mixBias = filled ((std::size_t) channels);
                        // The kernel adds the activation into the skip rows, so the expected value
                        // is this copy plus a.
                        const auto skipBefore = skip;
                        std::vector<const float*> in;
                        std::vector<float*> xRows, skipRows, nextRows;
                        for (int c = 0; c < channels; ++c)
                        {
                            // Row starts at frame 0 after the history; tap 0 reads 10 frames back,
                            // tap 1 five back and tap 2 the current frame, and the inputs are
                            // channel by channel with the condition row last.
                            float* row = x.data() + c * stride + past;
                            for (int tap = 0; tap < taps; ++tap)
                                in.push_back (row - (taps - 1 - tap) * dilation);
                            xRows.push_back (row);
                            skipRows.push_back (skip.data() + c * stride);
                            nextRows.push_back (next.data() + c * stride);
                        }
                        in.push_back (condition.data());

                        nam::simd::PlainLayerArgs args;
                        args.inputs = in.data();
                        args.numInputs = inputs;
                        args.convWeights = convWeights.data();
                        args.convBias = convBias.data();
                        args.activation.kind = activation.kind;
                        args.activation.slope = activation.slope;
                        args.mixWeights = mixWeights.data();
                        args.mixBias = mixBias.data();
                        args.inputRows = xRows.data();
                        // A null nextRows marks the last layer, where only the skip rows are
                        // updated.
                        args.nextRows = last ? nullptr : nextRows.data();
                        args.skipRows = skipRows.data();
                        args.channels = channels;
                        args.frames = frames;
                        // plainLayer reports whether it handled the shape; every shape here must
                        // succeed.
                        ASSERT_TRUE (kernels.plainLayer (args)) << kernels.name << " " << channels << " channels";

                        for (int t = 0; t < frames; ++t)
                        {
                            // The convolution output z is built in input-major order like the
                            // matrix product, then passed through the reference activation.
                            std::vector<double> a ((std::size_t) channels);
                            for (int r = 0; r < channels; ++r)
                            {
                                double z = convBias[(std::size_t) r];
                                for (int i = 0; i < inputs; ++i)
                                    z += (double) convWeights[(std::size_t) (i * channels + r)] * in[(std::size_t) i][t];
                                a[(std::size_t) r] = reference (activation, z);
                                ASSERT_NEAR (skipRows[(std::size_t) r][t], skipBefore[(std::size_t) (r * stride + t)] + a[(std::size_t) r], 2e-5)
                                    << kernels.name << " " << channels << " channels, kind " << (int) activation.kind << " slope " << activation.slope;
                            }
                            if (last)
                                continue;
                            for (int o = 0; o < channels; ++o)
                            {
                                // Next layer input = mixBias + the residual row + mixWeights·a,
                                // with mixWeights[b * channels + o] taking activation b into
                                // output o.
                                double expected = mixBias[(std::size_t) o] + xRows[(std::size_t) o][t];
                                for (int b = 0; b < channels; ++b)
                                    expected += (double) mixWeights[(std::size_t) (b * channels + o)] * a[(std::size_t) b];
                                ASSERT_NEAR (nextRows[(std::size_t) o][t], expected, 2e-5)
                                    << kernels.name << " " << channels << " channels, kind " << (int) activation.kind << " slope " << activation.slope;
                            }
                        }
                    }
    }
}

// Every hidden size from 1 to 64 runs in a kernel (padded as the kernel chooses), and a
// two-layer model of each follows the gate equations evaluated in double precision.
TEST (Kernels, LstmOfEveryHiddenSizeFollowsTheGateEquations)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<double> uniform (-0.5, 0.5);
    std::vector<float> input (100);
    for (auto& x : input)
        x = (float) (2.0 * uniform (random));
    const auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
    nam::registerDefaultArchitectures();
    for (int hidden = 1; hidden <= 65; ++hidden)
    {
        // The weights are built in file order and mirrored into doubles, so the reference uses
        // exactly the float values the model reads.
        const int layers = 2, h = hidden;
        std::vector<float> weights;
        std::vector<std::vector<double>> w ((std::size_t) layers), b ((std::size_t) layers), hState ((std::size_t) layers),
            cState ((std::size_t) layers);
        const auto take = [&] (std::vector<double>& into, int count)
        {
            for (int i = 0; i < count; ++i)
            {
                const float v = (float) uniform (random);
                weights.push_back (v);
                into.push_back (v);
            }
        };
        for (int l = 0; l < layers; ++l)
        {
            // Per layer: a 4h × (input + h) matrix (input is 1 for layer 0, h after), 4h biases,
            // then the initial h and c states. For h = 2 that is 36 values for layer 0, 44 for
            // layer 1 and 3 for the head, 83 in all.
            take (w[(std::size_t) l], 4 * h * ((l == 0 ? 1 : h) + h));
            take (b[(std::size_t) l], 4 * h);
            take (hState[(std::size_t) l], h);
            take (cState[(std::size_t) l], h);
        }
        std::vector<double> head;
        take (head, h + 1);
        nam::dspData record;
        record.version = "0.5.4";
        record.architecture = "LSTM";
        record.config = { { "input_size", 1 }, { "hidden_size", h }, { "num_layers", layers } };
        record.weights = weights;
        record.expected_sample_rate = 48000.0;

        std::vector<double> expected;
        for (float x : input)
        {
            std::vector<double> v { x };
            for (int l = 0; l < layers; ++l)
            {
                auto& hs = hState[(std::size_t) l];
                auto& cs = cState[(std::size_t) l];
                const std::size_t columns = v.size() + (std::size_t) h;
                std::vector<double> z (4 * (std::size_t) h), layerInput = v;
                layerInput.insert (layerInput.end(), hs.begin(), hs.end());
                // z = b + W·[x, h_prev], with W row-major over input + h columns.
                for (std::size_t r = 0; r < z.size(); ++r)
                {
                    z[r] = b[(std::size_t) l][r];
                    for (std::size_t c = 0; c < columns; ++c)
                        z[r] += w[(std::size_t) l][r * columns + c] * layerInput[c];
                }
                for (std::size_t j = 0; j < (std::size_t) h; ++j)
                {
                    // The four slices of z are, in order, the input gate, forget gate, cell
                    // candidate and output gate.
                    cs[j] = sigmoid (z[(std::size_t) h + j]) * cs[j] + sigmoid (z[j]) * std::tanh (z[2 * (std::size_t) h + j]);
                    hs[j] = sigmoid (z[3 * (std::size_t) h + j]) * std::tanh (cs[j]);
                }
                v = hs;
            }
            // The head stores h weights followed by its bias.
            double y = head[(std::size_t) h];
            for (std::size_t j = 0; j < (std::size_t) h; ++j)
                y += head[j] * v[j];
            expected.push_back (y);
        }

        for (int k = 0; k < nam::simd::availableKernelCount(); ++k)
        {
            const auto& kernels = nam::simd::availableKernels (k);
            SCOPED_TRACE (std::string (kernels.name) + ", hidden size " + std::to_string (h));
            const auto kernel = kernels.lstmKernel (h);
            // Sizes up to kMaxLstmKernelSize must get a kernel padded to at least h; the size
            // above it is checked only against the reference output.
            if (h <= nam::simd::kMaxLstmKernelSize)
            {
                ASSERT_NE (kernel.run, nullptr);
                ASSERT_GE (kernel.paddedSize, h);
            }
            ScopedKernels scoped (kernels);
            auto model = nam::get_dsp (record);
            // The reference starts from the file's initial states with no warm-up samples, so the
            // model runs without prewarm.
            model->SetPrewarmEnabled (false);
            model->Reset (48000.0, 64);
            const auto output = render (*model, input, { 64, 7, 1 });
            for (std::size_t t = 0; t < output.size(); ++t)
                ASSERT_NEAR (output[t], expected[t], 1e-5 * std::max (1.0, std::abs (expected[t]))) << "at sample " << t;
        }
    }
}
} // namespace
} // namespace zelvo::test
