#pragma once

#include "nam/ModelError.h"

#include <string>
#include <vector>

namespace nam
{
/** Takes values from the front of a flat weights array. Reading past the end yields
    zeros and is reported by finish(), so the error can name the exact count needed. */
class WeightReader
{
public:
    WeightReader (const std::vector<float>& weights, std::string modelName)
        : values (weights), name (std::move (modelName)) {}

    float next()
    {
        const float v = position < values.size() ? values[position] : 0.0f;
        ++position;
        return v;
    }

    std::vector<float> take (std::size_t count)
    {
        std::vector<float> result (count);
        for (auto& v : result)
            v = next();
        return result;
    }

    /** Passes over values that are not used. */
    void skip (std::size_t count) { position += count; }

    /** The value n places before the end (0 = the last); for trailing parameters. */
    float fromEnd (std::size_t n) const { return n < values.size() ? values[values.size() - 1 - n] : 0.0f; }

    /** Throws unless every value was read exactly once. */
    void finish() const
    {
        if (position != values.size())
            throw ModelError (name + ": the weights array has " + std::to_string (values.size()) + " values but the config needs "
                              + std::to_string (position));
    }

private:
    const std::vector<float>& values;
    std::string name;
    std::size_t position = 0;
};
} // namespace nam
