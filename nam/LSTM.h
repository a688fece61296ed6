#pragma once

#include "nam/ArchitectureRegistry.h"

namespace nam
{
/** Config parser for "LSTM": stacked LSTM layers and a linear head. */
std::unique_ptr<ModelConfig> parseLSTMConfig (const nlohmann::json& config, double sampleRate);
} // namespace nam
