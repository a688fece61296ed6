/*
 * Turns model files into DSP objects. loadModelFile reads the bytes and passes them to
 * parseModelText, which checks nesting, parses the JSON and passes the root to readRecord, which
 * fills a dspData. get_dsp and measureModel both go through configOf: version check, nesting
 * checks, registry lookup and the architecture's parser. They then call create or measure on the
 * resulting config. Every public entry point runs inside reportingModelErrors, so standard
 * exceptions surface as ModelError with a reason.
 */
#include "nam/ModelFactory.h"

#include "nam/ArchitectureRegistry.h"
#include "nam/JsonAccess.h"
#include "nam/JsonNesting.h"
#include "nam/ModelConfig.h"
#include "nam/ModelError.h"
#include "nam/Version.h"

#include <cmath>
#include <fstream>
#include <new>
#include <sstream>
#include <type_traits>
#include <utility>

namespace nam
{
namespace
{
// A missing key, a non-numeric value or metadata that is not an object all yield nullopt instead
// of throwing.
std::optional<double> metadataNumber (const nlohmann::json& metadata, const char* key)
{
    if (! metadata.is_object())
        return std::nullopt;
    const auto found = metadata.find (key);
    if (found == metadata.end() || ! found->is_number())
        return std::nullopt;
    return found->get<double>();
}

// Whatever goes wrong while a file is read or a model is built reaches the caller as
// a ModelError with the reason; nothing else escapes the loader.
template <typename Function>
auto reportingModelErrors (Function&& function)
{
    try
    {
        // ModelError is caught first so its message passes through without a prefix. bad_alloc
        // must come before std::exception, which it derives from, or it would get the generic
        // wording.
        return function();
    }
    catch (const ModelError&)
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        throw ModelError ("not enough memory to build the model");
    }
    catch (const std::exception& e)
    {
        throw ModelError (std::string ("the model cannot be built: ") + e.what());
    }
}

// A sample rate far beyond any audio rate would make the LSTM's settling time overflow.
constexpr double kMaxSampleRate = 1.0e7;

// The root's members are moved out, not copied, when the root is not needed after.
template <typename Json>
nlohmann::json take (Json& root, const char* key)
{
    // parseModelJson hands in a const root, which forces a copy. parseModelText owns its parsed
    // root, so its members can be moved out.
    if constexpr (std::is_const_v<Json>)
        return root.at (key);
    else
        return std::move (root.at (key));
}

template <typename Json>
dspData readRecord (Json& root)
{
    const std::string where = "model file";
    if (! root.is_object())
        throw ModelError (where + ": the root is not a JSON object");
    dspData data;
    data.version = json::asString (json::require (root, "version", where), "version");
    data.architecture = json::asString (json::require (root, "architecture", where), "architecture");
    if (! json::require (root, "config", where).is_object())
        throw ModelError ("config: expected a JSON object");
    // Taken only after the object check above, so a config that is not an object never reaches the
    // record.
    data.config = take (root, "config");
    const auto& weights = json::require (root, "weights", where);
    if (! weights.is_array())
        throw ModelError ("weights: expected an array of numbers");
    data.weights.reserve (weights.size());
    // Each element goes through asFloat, so one non-numeric entry rejects the whole array.
    for (const auto& w : weights)
        data.weights.push_back (json::asFloat (w, "weights"));
    if (json::has (root, "sample_rate"))
    {
        data.expected_sample_rate = json::asNumber (root.at ("sample_rate"), "sample_rate");
        // Written as a negated <= so that NaN, which fails every comparison, is rejected too. Zero
        // and negative rates pass here; knownRateOf treats them as unknown.
        if (! (data.expected_sample_rate <= kMaxSampleRate))
            throw ModelError ("sample_rate: " + std::to_string (data.expected_sample_rate) + " is out of range");
    }
    if (json::has (root, "metadata"))
        data.metadata = take (root, "metadata");
    return data;
}
} // namespace

namespace
{
double knownRateOf (const dspData& data)
{
    const double rate = data.expected_sample_rate;
    // Any rate that is not finite and in (0, 1e7] becomes -1, meaning unknown to the parsers and
    // to create. For example, 48000 stays 48000, while 0 or -5 becomes -1.
    return std::isfinite (rate) && rate > 0.0 && rate <= kMaxSampleRate ? rate : -1.0;
}

std::unique_ptr<ModelConfig> configOf (const dspData& data)
{
    // The version is checked before the registry is consulted, so an unsupported version is
    // reported instead of an unknown architecture.
    checkVersion (data.version);
    json::checkNesting (data.config, "config");
    json::checkNesting (data.metadata, "metadata");
    const ConfigParser parser = findArchitecture (data.architecture);
    auto config = parser (data.config, knownRateOf (data));
    if (config == nullptr)
        throw ModelError ("architecture \"" + data.architecture + "\": the parser returned no config");
    return config;
}
} // namespace

std::unique_ptr<DSP> get_dsp (const dspData& data)
{
    return reportingModelErrors ([&] {
        // A fresh config is parsed on every call. The three metadata numbers are passed as
        // optionals, absent when missing or non-numeric.
        auto dsp = configOf (data)->create (data.weights, knownRateOf (data));
        dsp->SetMetadata (metadataNumber (data.metadata, "loudness"), metadataNumber (data.metadata, "input_level_dbu"),
                          metadataNumber (data.metadata, "output_level_dbu"));
        return dsp;
    });
}

ModelSize measureModel (const dspData& data)
{
    return reportingModelErrors ([&] { return configOf (data)->measure (data.weights); });
}

dspData parseModelJson (const nlohmann::json& root)
{
    return reportingModelErrors ([&] {
        // The already parsed root is checked for nesting depth before readRecord walks it.
        json::checkNesting (root, "model file");
        return readRecord (root);
    });
}

dspData parseModelText (std::string_view text)
{
    return reportingModelErrors ([&] {
        // The raw text is checked for nesting before nlohmann parses it.
        json::checkNesting (text, "model file");
        nlohmann::json root;
        try
        {
            root = nlohmann::json::parse (text);
        }
        catch (const nlohmann::json::parse_error& e)
        {
            // This inner catch gives JSON syntax errors their own message. Without it they would
            // reach the outer wrapper and read as "the model cannot be built".
            throw ModelError (std::string ("model file is not valid JSON: ") + e.what());
        }
        return readRecord (root);
    });
}

dspData loadModelFile (const std::filesystem::path& path)
{
    return reportingModelErrors ([&] {
        // Binary mode reads the bytes unchanged. The whole file is streamed into one string before
        // parsing.
        std::ifstream file (path, std::ios::binary);
        if (! file)
            throw ModelError ("cannot open model file " + path.string());
        std::ostringstream text;
        text << file.rdbuf();
        return parseModelText (text.str());
    });
}
} // namespace nam
