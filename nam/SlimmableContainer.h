#pragma once

#include "nam/ArchitectureRegistry.h"

namespace nam
{
/** Config parser for "SlimmableContainer": complete submodels, one of which runs,
    chosen by a size control against each submodel's max_value. */
std::unique_ptr<ModelConfig> parseSlimmableContainerConfig (const nlohmann::json& config, double sampleRate);
} // namespace nam
