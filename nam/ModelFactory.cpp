#include "nam/ModelFactory.h"

#include "nam/ArchitectureRegistry.h"
#include "nam/JsonAccess.h"
#include "nam/ModelError.h"
#include "nam/Version.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace nam
{
namespace
{
std::optional<double> metadataNumber (const nlohmann::json& metadata, const char* key)
{
    if (! metadata.is_object())
        return std::nullopt;
    const auto found = metadata.find (key);
    if (found == metadata.end() || ! found->is_number())
        return std::nullopt;
    return found->get<double>();
}
} // namespace

std::unique_ptr<DSP> get_dsp (const dspData& data)
{
    checkVersion (data.version);
    const ConfigParser parser = findArchitecture (data.architecture);
    const double rate = std::isfinite (data.expected_sample_rate) && data.expected_sample_rate > 0.0 ? data.expected_sample_rate : -1.0;
    const auto config = parser (data.config, rate);
    if (config == nullptr)
        throw ModelError ("architecture \"" + data.architecture + "\": the parser returned no config");
    auto dsp = config->create (data.weights, rate);
    dsp->SetMetadata (metadataNumber (data.metadata, "loudness"), metadataNumber (data.metadata, "input_level_dbu"),
                      metadataNumber (data.metadata, "output_level_dbu"));
    return dsp;
}

dspData parseModelJson (const nlohmann::json& root)
{
    const std::string where = "model file";
    if (! root.is_object())
        throw ModelError (where + ": the root is not a JSON object");
    dspData data;
    data.version = json::asString (json::require (root, "version", where), "version");
    data.architecture = json::asString (json::require (root, "architecture", where), "architecture");
    data.config = json::require (root, "config", where);
    if (! data.config.is_object())
        throw ModelError ("config: expected a JSON object");
    const auto& weights = json::require (root, "weights", where);
    if (! weights.is_array())
        throw ModelError ("weights: expected an array of numbers");
    data.weights.reserve (weights.size());
    for (const auto& w : weights)
        data.weights.push_back ((float) json::asNumber (w, "weights"));
    if (json::has (root, "sample_rate"))
        data.expected_sample_rate = json::asNumber (root.at ("sample_rate"), "sample_rate");
    if (json::has (root, "metadata"))
        data.metadata = root.at ("metadata");
    return data;
}

dspData parseModelText (std::string_view text)
{
    nlohmann::json root;
    try
    {
        root = nlohmann::json::parse (text);
    }
    catch (const nlohmann::json::parse_error& e)
    {
        throw ModelError (std::string ("model file is not valid JSON: ") + e.what());
    }
    return parseModelJson (root);
}

dspData loadModelFile (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        throw ModelError ("cannot open model file " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return parseModelText (text.str());
}
} // namespace nam
