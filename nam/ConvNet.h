#pragma once

#include "nam/ArchitectureRegistry.h"

namespace nam
{
/** Config parser for "ConvNet": a stack of kernel-2 dilated convolutions with an
    optional frozen batch norm, and a pointwise head. */
std::unique_ptr<ModelConfig> parseConvNetConfig (const nlohmann::json& config, double sampleRate);
} // namespace nam
