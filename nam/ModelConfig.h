#pragma once

#include "nam/DSP.h"
#include "nam/ModelSize.h"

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

    /** Counts what create() would allocate, without allocating it. Throws ModelError
        when the weights do not have exactly the length the config needs or the model
        would not fit the kit's memory limit. */
    virtual ModelSize measure (const std::vector<float>& weights) const = 0;

    /** Throws ModelError as measure() does, before anything is allocated. */
    virtual std::unique_ptr<DSP> create (const std::vector<float>& weights, double expectedSampleRate) const = 0;
};
} // namespace nam
