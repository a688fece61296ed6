#pragma once

#include "nam/DSP.h"

#include <memory>
#include <vector>

namespace nam
{
/** An architecture's parsed and checked configuration: builds the model once the
    weights are known. */
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;

    /** Throws ModelError when the weights do not have exactly the length the config needs. */
    virtual std::unique_ptr<DSP> create (const std::vector<float>& weights, double expectedSampleRate) const = 0;
};
} // namespace nam
