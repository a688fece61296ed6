/*
 * Counts, before anything is allocated, the weight values a config will consume and the floats its
 * model will hold, and rejects configs beyond fixed limits. Each add call increases one or both
 * counters. check() then compares the value count with the weights array length before the memory
 * limit. Every sum and product saturates at the largest uint64, so an overflowing count fails the
 * limits instead of wrapping to a small number.
 */
#include "nam/ModelSize.h"

#include "nam/DSP.h"
#include "nam/ModelError.h"

#include <limits>

namespace nam
{
namespace
{
// Limits far above any trained model (the largest public ones hold well under a
// million weights), so a damaged or hostile file fails cleanly instead of asking for
// gigabytes: one layer's weights, one layer's look-back, and the whole model.
constexpr std::uint64_t kMaxLayerWeights = std::uint64_t (1) << 26;
// The limits are 1<<22 = 4194304 samples of look-back per layer and 1<<26 = 67108864 floats for
// the whole model.
constexpr std::uint64_t kMaxLookBack = std::uint64_t (1) << 22;
constexpr std::uint64_t kMaxModelFloats = std::uint64_t (1) << 26;
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
} // namespace

std::uint64_t ModelSize::product (std::uint64_t a, std::uint64_t b)
{
    std::uint64_t result = 0;
    // This uses the GCC/Clang overflow builtin. For example, 2^32 times 2^32 returns kSaturated
    // instead of 0.
    return __builtin_mul_overflow (a, b, &result) ? kSaturated : result;
}

std::uint64_t ModelSize::sum (std::uint64_t a, std::uint64_t b)
{
    std::uint64_t result = 0;
    return __builtin_add_overflow (a, b, &result) ? kSaturated : result;
}

void ModelSize::addValues (std::uint64_t count)
{
    // Values kept as read count both as consumed values and as held floats.
    valueCount = sum (valueCount, count);
    floatCount = sum (floatCount, count);
}

void ModelSize::addConvolution (int inChannels, int outChannels, int kernelSize, int dilation, int groups, bool hasBias,
                                const std::string& where)
{
    // These checks run before the casts below, so every uint64 conversion is non-negative, taps-1
    // cannot wrap, and dense divides evenly by groups.
    if (inChannels < 1 || outChannels < 1)
        throw ModelError (where + ": channel counts must be at least 1");
    if (groups < 1 || inChannels % groups != 0 || outChannels % groups != 0)
        throw ModelError (where + ": " + std::to_string (inChannels) + " inputs and " + std::to_string (outChannels)
                          + " outputs cannot be split into " + std::to_string (groups) + " groups");
    if (kernelSize < 1 || dilation < 1)
        throw ModelError (where + ": kernel size and dilation must be at least 1");
    const std::uint64_t in = (std::uint64_t) inChannels, out = (std::uint64_t) outChannels, taps = (std::uint64_t) kernelSize;
    // dense counts the weights with groups expanded. For in 8, out 8, kernel 3, groups 2 and a
    // bias: dense is 192, values are 192/2+8 = 104, and floats are 192+8 = 200.
    const std::uint64_t dense = product (product (out, in), taps);
    if (dense > kMaxLayerWeights)
        throw ModelError (where + ": the layer is too large");
    // Kernel 3 with dilation 4 looks back (3-1)*4 = 8 samples.
    const std::uint64_t lookBack = product (taps - 1, (std::uint64_t) dilation);
    if (lookBack > kMaxLookBack)
        throw ModelError (where + ": the receptive field is too long");
    const std::uint64_t bias = hasBias ? out : 0;
    valueCount = sum (valueCount, sum (dense / (std::uint64_t) groups, bias));
    floatCount = sum (floatCount, sum (dense, bias));
    // Input rows keep the look-back; output rows need only the current chunk.
    addSignal (inChannels, lookBack);
    addSignal (outChannels, 0);
}

void ModelSize::addSignal (int channels, std::uint64_t history)
{
    // The past up to twice over in the ring, once more in the reset snapshot.
    const std::uint64_t perChannel = sum (product (history, 3), 2 * kMaxChunkFrames);
    // A channel count of zero or less is counted as one row.
    floatCount = sum (floatCount, product ((std::uint64_t) (channels > 0 ? channels : 1), perChannel));
}

// Only floats are added. The nested model's values belong to its own weights array and must not
// change this model's length check.
void ModelSize::include (const ModelSize& other) { floatCount = sum (floatCount, other.floatCount); }

void ModelSize::check (const std::vector<float>& weights) const
{
    if (valueCount != weights.size())
        throw ModelError (name + ": the weights array has " + std::to_string (weights.size()) + " values but the config needs "
                          + (valueCount == kSaturated ? std::string ("more than can be counted") : std::to_string (valueCount)));
    checkMemory();
}

void ModelSize::checkMemory() const
{
    if (floatCount > kMaxModelFloats)
        throw ModelError (name + ": the model is too large (it would hold " + std::to_string (floatCount) + " values)");
}
} // namespace nam
