#pragma once

#include "nam/DSP.h"
#include "nam/DspData.h"
#include "nam/ModelSize.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string_view>

namespace nam
{
/** Builds the model a record describes, through the architecture registry. Throws
    ModelError for an unsupported version, an unknown architecture, a config that
    does not fit or a weights array of the wrong length. */
std::unique_ptr<DSP> get_dsp (const dspData& data);

/** Counts what get_dsp would allocate for the record, without building anything;
    throws ModelError where get_dsp would, for a weights array of the wrong length
    or a model beyond the kit's memory limit. */
ModelSize measureModel (const dspData& data);

/** Reads a parsed model file (the JSON root object) into a record. */
dspData parseModelJson (const nlohmann::json& root);

/** Parses model file text; throws ModelError for invalid JSON or a bad layout. */
dspData parseModelText (std::string_view text);

/** Reads and parses a .nam file. */
dspData loadModelFile (const std::filesystem::path& path);
} // namespace nam
