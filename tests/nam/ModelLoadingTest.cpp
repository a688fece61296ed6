// Loading: the registry, versions, and the errors a model file can raise.
#include "TestModels.h"
#include "nam/ArchitectureRegistry.h"
#include "nam/ModelError.h"
#include "nam/ModelFactory.h"
#include "nam/Version.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace zelvo::test
{
namespace
{
using nlohmann::json;

// The format's own minimal examples, one per architecture.
const char* const linearExample = R"({"version": "0.7.0", "architecture": "Linear", "sample_rate": 48000, "metadata": {},
 "config": {"receptive_field": 3, "bias": true}, "weights": [0.5, -0.25, 0.125, 0.01]})";

// Each example's weight count equals what its config needs; the length test depends on the
// unchanged example loading without error.
const char* const convNetExample = R"({"version": "0.5.4", "architecture": "ConvNet", "sample_rate": 48000,
 "config": {"channels": 2, "dilations": [1, 2], "batchnorm": false, "activation": "Tanh"},
 "weights": [0.3, 0.9, -0.4, 0.6, 0.05, -0.05, 0.2, 0.5, -0.1, 0.3, 0.4, -0.2, 0.1, 0.7, 0.0, 0.02, 0.8, -0.6, 0.01]})";

const char* const lstmExample = R"({"version": "0.5.4", "architecture": "LSTM", "sample_rate": 48000,
 "config": {"input_size": 1, "hidden_size": 1, "num_layers": 1},
 "weights": [0.5, 0.1, -0.3, 0.2, 0.8, -0.4, 0.6, 0.3, 0.0, 1.0, 0.1, -0.1, 0.05, 0.2, 1.5, 0.0]})";

const char* const waveNetExample = R"({"version": "0.5.4", "architecture": "WaveNet", "sample_rate": 48000,
 "config": {"layers": [{"input_size": 1, "condition_size": 1, "head_size": 1, "channels": 2,
                        "kernel_size": 2, "dilations": [1, 2], "activation": "Tanh", "gated": false, "head_bias": true}],
            "head": null, "head_scale": 0.5},
 "weights": [0.7, -0.3, 0.1, 0.2, -0.3, 0.4, 0.5, -0.6, 0.7, 0.8, 0.01, -0.02, 0.3, -0.2, 0.9, 0.1, -0.1, 0.9, 0.0, 0.05,
             0.2, -0.1, 0.3, 0.1, -0.2, 0.4, 0.1, 0.3, 0.02, 0.0, 0.1, 0.25, 1.0, 0.2, 0.3, 1.0, -0.01, 0.01,
             0.6, -0.4, 0.03, 0.5]})";

const char* const waveNet07Example = R"({"version": "0.7.0", "architecture": "WaveNet", "sample_rate": 48000,
 "config": {"layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "bottleneck": 1,
                        "kernel_sizes": [3, 2], "dilations": [1, 4],
                        "activation": [{"type": "LeakyReLU", "negative_slope": 0.1}, "Tanh"],
                        "gating_mode": ["none", "gated"], "secondary_activation": [null, "Sigmoid"],
                        "layer1x1": {"active": true, "groups": 1},
                        "head1x1": {"active": false, "out_channels": 1, "groups": 1},
                        "head": {"out_channels": 1, "kernel_size": 2, "bias": true}}],
            "head": null, "head_scale": 1.0},
 "weights": [0.5, -0.5, 0.1, 0.2, 0.3, -0.1, 0.0, 0.2, 0.05, 0.4, 0.7, -0.3, 0.0, 0.1,
             0.2, 0.1, -0.2, 0.3, 0.1, 0.4, 0.0, -0.1, 0.0, 0.02, 0.3, 0.6, 0.5, 0.5, -0.05, 0.05, 0.9, 0.4, 0.01, 1.0]})";

// Two Linear submodels with rising max_value ending at 1.0, which the container cases below break
// one rule at a time; the container's own weights are empty.
const char* const containerExample = R"({"version": "0.7.0", "architecture": "SlimmableContainer", "sample_rate": 48000, "weights": [],
 "metadata": {"loudness": -20.0},
 "config": {"submodels": [
   {"max_value": 0.5, "model": {"version": "0.7.0", "architecture": "Linear", "sample_rate": 48000,
                                "config": {"receptive_field": 1, "bias": false}, "weights": [0.5]}},
   {"max_value": 1.0, "model": {"version": "0.7.0", "architecture": "Linear", "sample_rate": 48000,
                                "config": {"receptive_field": 2, "bias": false}, "weights": [1.0, 0.5]}}]}})";

// Returns the ModelError message, or "(no error)" when loading succeeds; any other exception type
// escapes and fails the test.
std::string describeError (const json& model)
{
    try
    {
        modelFromText (model.dump());
    }
    catch (const nam::ModelError& e)
    {
        return e.what();
    }
    return "(no error)";
}

// Loads every public model and renders 3000 samples of constant 0.25 in blocks of 128; only
// finiteness is checked, and at least nine files must be found.
TEST (ModelLoading, EveryPublicModelLoadsAndRuns)
{
    const auto files = publicModelFiles();
    ASSERT_GE (files.size(), 9u);
    const std::vector<float> input (3000, 0.25f);
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.filename().string());
        auto model = loadModel (file);
        model->Reset (48000.0, 128);
        const auto output = render (*model, input, { 128 });
        for (float v : output)
            ASSERT_TRUE (std::isfinite (v));
    }
}

// Only the getters are checked: the rate and levels come back as stored in the file.
TEST (ModelLoading, ReadsRateAndMetadataButNeverAppliesThem)
{
    auto lstm = loadModel (publicModelsDir() / "lstm.nam");
    EXPECT_EQ (lstm->GetExpectedSampleRate(), 48000.0);
    EXPECT_NEAR (*lstm->GetLoudness(), -37.8406867980957, 1e-9);
    EXPECT_NEAR (*lstm->GetInputLevelDbu(), 18.3, 1e-12);
    EXPECT_NEAR (*lstm->GetOutputLevelDbu(), 12.3, 1e-12);

    auto standard = loadModel (publicModelsDir() / "wavenet_a1_standard.nam");
    // A missing sample_rate key loads as an unknown rate of zero or below, while an explicit null
    // is an error in the config cases.
    EXPECT_LE (standard->GetExpectedSampleRate(), 0.0) << "no sample_rate key means unknown";
    EXPECT_FALSE (standard->GetInputLevelDbu().has_value());
}

TEST (ModelLoading, RegistryKnowsTheFiveArchitecturesAndRefusesASecondRegistration)
{
    nam::registerDefaultArchitectures();
    // A second call must not throw.
    nam::registerDefaultArchitectures();   // registers only what is missing: a no-op now
    for (const char* name : { "WaveNet", "SlimmableContainer", "ConvNet", "LSTM", "Linear" })
    {
        EXPECT_TRUE (nam::isArchitectureRegistered (name)) << name;
        // Registering an existing name again throws std::invalid_argument, even with the same
        // parser.
        EXPECT_THROW (nam::registerArchitecture (name, nam::findArchitecture (name)), std::invalid_argument) << name;
    }
    EXPECT_FALSE (nam::isArchitectureRegistered ("wavenet")) << "names are case-sensitive";
}

TEST (ModelLoading, ARegisteredParserIsUsedByName)
{
    nam::registerDefaultArchitectures();
    // The registry lives for the whole process, so the alias is added only if an earlier run in
    // this process has not already added it.
    if (! nam::isArchitectureRegistered ("LinearAlias"))
        nam::registerArchitecture ("LinearAlias", nam::findArchitecture ("Linear"));
    auto model = json::parse (linearExample);
    model["architecture"] = "LinearAlias";
    EXPECT_NO_THROW (modelFromText (model.dump()));
}

TEST (ModelLoading, AcceptsVersionsFrom050To07x)
{
    // Accepted versions are 0.5.0 to 0.7.x with exactly three numeric parts; the rejections cover
    // too old, too new, two or four parts, a prefix, a suffix, a space and an empty string.
    const std::pair<const char*, bool> cases[] = {
        { "0.5.0", true },  { "0.5.4", true },  { "0.6.0", true },   { "0.7.0", true },      { "0.7.12", true },
        { "0.4.9", false }, { "0.8.0", false }, { "1.0.0", false },  { "0.5", false },       { "v0.5.0", false },
        { "0.5.0-beta", false }, { "", false }, { "0.5.0.1", false }, { "0. 5.0", false },
    };
    for (const auto& [version, accepted] : cases)
    {
        auto model = json::parse (linearExample);
        model["version"] = version;
        const std::string error = describeError (model);
        EXPECT_EQ (error == "(no error)", accepted) << version << ": " << error;
        if (! accepted)
        {
            // Each refusal must name the version as the cause.
            EXPECT_NE (error.find ("version"), std::string::npos) << error;
        }
    }
    // Loading and full support differ: 0.7.12 loads, yet only 0.7.0 is fully supported.
    EXPECT_TRUE (nam::isVersionFullySupported ("0.7.0"));
    EXPECT_FALSE (nam::isVersionFullySupported ("0.7.1"));
}

TEST (ModelLoading, WeightsOfTheWrongLengthAreRefusedForEveryArchitecture)
{
    for (const char* text : { linearExample, convNetExample, lstmExample, waveNetExample, waveNet07Example })
    {
        const auto good = json::parse (text);
        SCOPED_TRACE (good["architecture"].get<std::string>());
        EXPECT_EQ (describeError (good), "(no error)");

        auto shorter = good;
        // Dropping one weight must report both counts: an example with 19 weights yields "weights
        // array has 18" and "needs 19".
        shorter["weights"].erase (shorter["weights"].size() - 1);
        const std::string tooFew = describeError (shorter);
        EXPECT_NE (tooFew.find ("weights array has " + std::to_string (good["weights"].size() - 1)), std::string::npos) << tooFew;
        EXPECT_NE (tooFew.find ("needs " + std::to_string (good["weights"].size())), std::string::npos) << tooFew;

        auto longer = good;
        longer["weights"].push_back (0.5);
        // One extra weight only has to mention weights.
        EXPECT_NE (describeError (longer).find ("weights"), std::string::npos);
    }
    auto container = json::parse (containerExample);
    container["config"]["submodels"][1]["model"]["weights"].push_back (1.0);
    // A fault inside a submodel must name its index.
    EXPECT_NE (describeError (container).find ("submodel 1"), std::string::npos);
}

TEST (ModelLoading, ConfigsThatDoNotFitAreRefusedWithTheReason)
{
    struct Case
    {
        const char* what;
        const char* base;
        std::function<void (json&)> edit;
        const char* expected;
    };
    // Each case edits one field of a valid example and gives a substring the message must contain.
    // For the absurd filter, receptive_field 2e9 plus one bias weight means the message must read
    // "needs 2000000001".
    const Case cases[] = {
        { "unknown architecture", linearExample, [] (json& m) { m["architecture"] = "Transformer"; }, "unknown architecture \"Transformer\"" },
        { "unknown activation", waveNetExample, [] (json& m) { m["config"]["layers"][0]["activation"] = "GELU"; }, "unknown activation \"GELU\"" },
        { "activation list too short", waveNetExample, [] (json& m) { m["config"]["layers"][0]["activation"] = json::array ({ "Tanh" }); }, "one per layer" },
        { "no kernel size", waveNetExample, [] (json& m) { m["config"]["layers"][0].erase ("kernel_size"); }, "kernel_size" },
        { "both kernel keys", waveNet07Example, [] (json& m) { m["config"]["layers"][0]["kernel_size"] = 2; }, "exactly one of kernel_size" },
        { "unknown gating", waveNet07Example, [] (json& m) { m["config"]["layers"][0]["gating_mode"][1] = "sometimes"; }, "unknown gating mode" },
        { "bottleneck without layer1x1", waveNet07Example, [] (json& m) { m["config"]["layers"][0]["layer1x1"]["active"] = false; }, "bottleneck" },
        { "no head", waveNetExample, [] (json& m) { m["config"]["layers"][0].erase ("head_size"); }, "head" },
        { "missing head_scale", waveNetExample, [] (json& m) { m["config"].erase ("head_scale"); }, "head_scale" },
        { "groups that do not divide", waveNet07Example, [] (json& m) { m["config"]["layers"][0]["groups_input"] = 3; }, "groups" },
        { "PReLU slopes per channel", waveNetExample,
          [] (json& m) { m["config"]["layers"][0]["activation"] = { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2, 0.3 } } }; }, "slopes" },
        { "slimming a gated model", waveNetExample,
          [] (json& m) { m["config"]["layers"][0]["gated"] = true; m["config"]["layers"][0]["slimmable"] = { { "method", "slice_channels_uniform" } }; }, "slimming" },
        { "unknown slimming method", waveNetExample, [] (json& m) { m["config"]["layers"][0]["slimmable"] = { { "method", "prune" } }; }, "unknown method" },
        { "stereo input", waveNetExample, [] (json& m) { m["config"]["in_channels"] = 2; }, "mono" },
        { "ConvNet without batchnorm key", convNetExample, [] (json& m) { m["config"].erase ("batchnorm"); }, "batchnorm" },
        { "LSTM with two inputs", lstmExample, [] (json& m) { m["config"]["input_size"] = 2; }, "input_size" },
        { "Linear strategy", linearExample, [] (json& m) { m["config"]["implementation"] = "magic"; }, "unknown strategy" },
        { "Linear without bias key", linearExample, [] (json& m) { m["config"].erase ("bias"); }, "bias" },
        { "empty container", containerExample, [] (json& m) { m["config"]["submodels"] = json::array(); }, "non-empty" },
        { "max_value not increasing", containerExample, [] (json& m) { m["config"]["submodels"][1]["max_value"] = 0.5; }, "increase" },
        { "last max_value below 1", containerExample, [] (json& m) { m["config"]["submodels"][1]["max_value"] = 0.9; }, "at least 1.0" },
        { "container rate mismatch", containerExample, [] (json& m) { m["config"]["submodels"][0]["model"]["sample_rate"] = 44100; }, "sample rate" },
        { "bad submodel version", containerExample, [] (json& m) { m["config"]["submodels"][0]["model"]["version"] = "0.9.0"; }, "version" },
        { "null sample rate", linearExample, [] (json& m) { m["sample_rate"] = nullptr; }, "sample_rate" },
        { "no weights key", linearExample, [] (json& m) { m.erase ("weights"); }, "weights" },
        { "absurd width", waveNetExample, [] (json& m) { m["config"]["layers"][0]["channels"] = 1000000; }, "too large" },
        { "absurd dilation", waveNetExample, [] (json& m) { m["config"]["layers"][0]["dilations"][1] = 2000000000; }, "too long" },
        { "absurd filter", linearExample, [] (json& m) { m["config"]["receptive_field"] = 2000000000; }, "needs 2000000001" },
        { "absurd LSTM", lstmExample, [] (json& m) { m["config"]["hidden_size"] = 100000; }, "too large" },
    };
    for (const auto& c : cases)
    {
        auto model = json::parse (c.base);
        c.edit (model);
        // A case that loads with no error gets "(no error)", which contains none of the expected
        // substrings, so it fails too.
        const std::string error = describeError (model);
        EXPECT_NE (error.find (c.expected), std::string::npos) << c.what << ": " << error;
    }
}

TEST (ModelLoading, TextThatIsNotAModelIsRefused)
{
    // Truncated JSON, JSON that is not an object and a missing file all raise ModelError.
    EXPECT_THROW (nam::parseModelText ("{\"version\": "), nam::ModelError);
    EXPECT_THROW (nam::parseModelText ("[1, 2, 3]"), nam::ModelError);
    EXPECT_THROW (nam::loadModelFile ("/nonexistent/model.nam"), nam::ModelError);
}
} // namespace
} // namespace zelvo::test
