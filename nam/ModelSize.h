#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nam
{
/** What a config asks for, counted before anything is allocated: the number of values
    it takes from the weights array and the floats the built model will hold. Counts
    saturate instead of overflowing, so any config can be counted. */
class ModelSize
{
public:
    explicit ModelSize (std::string modelName) : name (std::move (modelName)) {}

    /** Values read from the file and kept as they are. */
    void addValues (std::uint64_t count);

    /** A convolution in the file's layout (see ConvWeights::read): its values, its
        weights with groups expanded, and the history its taps look back on. Throws
        ModelError for groups that do not divide or a layer beyond the kit's limits. */
    void addConvolution (int inChannels, int outChannels, int kernelSize, int dilation, int groups, bool hasBias,
                         const std::string& where);

    /** Signal rows the model keeps: channels by (past samples, with their reset snapshot,
        + one chunk). */
    void addSignal (int channels, std::uint64_t history);

    /** Adds another model's memory (a nested model with its own weights array). */
    void include (const ModelSize& other);

    std::uint64_t values() const { return valueCount; }

    /** Throws ModelError unless the weights array has exactly the values counted and
        everything counted so far fits the kit's memory limit. */
    void check (const std::vector<float>& weights) const;

    /** Throws ModelError unless everything counted fits the kit's memory limit. */
    void checkMemory() const;

    static std::uint64_t product (std::uint64_t a, std::uint64_t b);
    static std::uint64_t sum (std::uint64_t a, std::uint64_t b);

private:
    std::string name;
    std::uint64_t valueCount = 0, floatCount = 0;
};
} // namespace nam
