#pragma once

#include "nam/ArchitectureRegistry.h"

namespace nam
{
/** Config parser for "Linear": a plain FIR filter whose first weight multiplies the
    current sample. */
std::unique_ptr<ModelConfig> parseLinearConfig (const nlohmann::json& config, double sampleRate);
} // namespace nam
