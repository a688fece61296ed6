#pragma once

#include "nam/ModelConfig.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace nam
{
/** Maps a model file's "config" and sample rate to a checked ModelConfig. */
using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const nlohmann::json& config, double sampleRate)>;

/** True when a parser is registered under this architecture name (case-sensitive). */
bool isArchitectureRegistered (const std::string& name);

/** Adds a parser for one name; the registry is shared by the whole process. Throws
    std::invalid_argument when the name is already taken. */
void registerArchitecture (const std::string& name, ConfigParser parser);

/** The registered parser; throws ModelError for a name nobody registered. */
ConfigParser findArchitecture (const std::string& name);

/** Registers this kit's parsers for "WaveNet", "SlimmableContainer", "ConvNet",
    "LSTM" and "Linear", each only if the name is still free. */
void registerDefaultArchitectures();
} // namespace nam
