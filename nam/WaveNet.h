#pragma once

#include "nam/ArchitectureRegistry.h"

namespace nam
{
/** Config parser for "WaveNet": layer arrays of gated or plain dilated residual
    layers, with optional condition model, FiLM, post-stack head and channel slicing. */
std::unique_ptr<ModelConfig> parseWaveNetConfig (const nlohmann::json& config, double sampleRate);
} // namespace nam
