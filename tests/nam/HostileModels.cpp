/*
 * Builds the list of hostile model texts that the refusal test loads, each pairing a name, the
 * text and a piece of the expected error message. Small helpers return valid LSTM, Linear,
 * ConvNet, WaveNet and container documents as JSON values, and edited changes one field of a copy,
 * so most cases differ from a loadable model in one place. Cases that need depth far past 64, or a
 * megabyte of brackets, are built as raw strings by repetition. hostileModels builds the whole
 * list afresh on each call.
 */
#include "HostileModels.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace zelvo::test
{
namespace
{
using nlohmann::json;

std::string repeated (const std::string& piece, int times)
{
    // Reserving the full length first keeps the megabyte-long strings from growing step by step;
    // times of 0 gives an empty string.
    std::string result;
    result.reserve (piece.size() * (std::size_t) times);
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

// The weights needed are 4H(1+H) gate weights, 4H biases, 2H stored state and, for O outputs, O·H
// + O head values. That is 16 for H = 1, 67,153,921 for H = 4096 (the case matches its first
// digits), and 4,294,967,308 for H = 1 with O = 2^31 - 1.
json lstm (int hidden)
{
    return { { "version", "0.5.4" }, { "architecture", "LSTM" }, { "sample_rate", 48000 },
             { "config", { { "input_size", 1 }, { "hidden_size", hidden }, { "num_layers", 1 } } },
             { "weights", json::array() } };
}

// A valid 1-hidden-unit LSTM: 4 (X + H) + 6 + 2 = 16 weights.
json smallLstm()
{
    auto m = lstm (1);
    m["weights"] = { 0.5, 0.1, -0.3, 0.2, 0.8, -0.4, 0.6, 0.3, 0.0, 1.0, 0.1, -0.1, 0.05, 0.2, 1.5, 0.0 };
    return m;
}

json linear()
{
    // Valid as it stands: receptive field 2 and two weights, with no bias.
    return { { "version", "0.7.0" }, { "architecture", "Linear" }, { "sample_rate", 48000 },
             { "config", { { "receptive_field", 2 }, { "bias", false } } }, { "weights", { 1.0, 0.5 } } };
}

// Eight dilations, 1 to 128. The caller supplies the weights, and groups passes through as given,
// so zero can reach the loader.
json convNet (int channels, int groups, json weights)
{
    return { { "version", "0.5.4" }, { "architecture", "ConvNet" }, { "sample_rate", 48000 },
             { "config", { { "channels", channels }, { "dilations", { 1, 2, 4, 8, 16, 32, 64, 128 } }, { "batchnorm", false },
                           { "activation", "Tanh" }, { "groups", groups } } },
             { "weights", std::move (weights) } };
}

// One layer array of plain ungated layers, kernel 2, one dilation per layer; with
// channels 1 and no head bias it takes 1 + 6 per layer + 1 + 1 weights.
json waveNet (int channels, std::vector<long long> dilations)
{
    // Dilations are long long so the cases can write 2^22 and 2^31 without overflowing an int.
    const json layer = { { "input_size", 1 }, { "condition_size", 1 }, { "head_size", 1 }, { "channels", channels }, { "kernel_size", 2 },
                         { "dilations", dilations }, { "activation", "Tanh" }, { "gated", false }, { "head_bias", false } };
    json weights = json::array();
    // Only a one-channel model gets weights, 3 + 6 per dilation: 9 for one dilation and 243 for
    // forty. Wider models keep an empty array and fail the count check.
    if (channels == 1)
        for (std::size_t i = 0; i < 3 + 6 * dilations.size(); ++i)
            weights.push_back (0.25);
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "sample_rate", 48000 },
             { "config", { { "layers", { layer } }, { "head", nullptr }, { "head_scale", 1.0 } } }, { "weights", weights } };
}

// Channels C with grouped convolutions (groups = C), so few weights in the file expand
// to dense C x C matrices in memory.
json groupedWaveNet (int channels, int layers)
{
    auto model = waveNet (channels, std::vector<long long> ((std::size_t) layers, 1));
    auto& layer = model["config"]["layers"][0];
    layer["groups_input"] = channels;
    layer["layer1x1"] = { { "active", true }, { "groups", channels } };
    const std::size_t c = (std::size_t) channels;
    // Each layer takes 2c + 4c = 6c values. For 4096 channels and 2 layers that is 4096 + 49,152 +
    // 4096 + 1 = 57,345 values in the file, and the case expects the in-memory size, not the
    // count, to refuse it.
    const std::size_t count = c + (std::size_t) layers * (2 * c + c + c + c + c) + c + 1;
    model["weights"] = std::vector<double> (count, 0.01);
    return model;
}

// The model is taken by value, so the edit changes a copy and the helper's result is untouched.
json edited (json model, const std::function<void (json&)>& edit)
{
    edit (model);
    return model;
}

json container (std::vector<json> submodels)
{
    json list = json::array();
    for (std::size_t i = 0; i < submodels.size(); ++i)
        list.push_back ({ { "max_value", 1.0 + (double) i }, { "model", std::move (submodels[i]) } });
    return { { "version", "0.7.0" }, { "architecture", "SlimmableContainer" }, { "sample_rate", 48000 }, { "weights", json::array() },
             { "config", { { "submodels", list } } } };
}
} // namespace

std::vector<HostileModel> hostileModels()
{
    // Far past the 64-level limit that the messages name.
    const int deep = 100000;
    // head leaves the object open and linearBody does not close it, so each case appends its own
    // fields and closing brace.
    const std::string head = R"({"version": "0.5.4", "architecture": "Linear", "sample_rate": 48000, )";
    const std::string linearBody = R"("config": {"receptive_field": 1, "bias": false}, "weights": [1.0])";

    // Containers inside containers: each level copies what it holds, so the cost of
    // reading them must stay linear in the file's size.
    const std::string nestedContainers
        = repeated (R"({"version": "0.7.0", "architecture": "SlimmableContainer", "weights": [], "config": {"submodels": [{"max_value": 1, "model": )",
                    5000)
          + linear().dump() + repeated ("}]}}", 5000);

    // Forty layers dilated by 4,194,304 samples each come to 167,772,160 in all. The six-layer
    // list gives 25,165,824 per submodel, and the case with three of them expects the refusal for
    // their sum.
    const std::vector<long long> fourMillion (40, 1 << 22);
    const std::vector<long long> sixAtFourMillion (6, 1 << 22);

    // Each entry is a name, a text and an expected message piece. The empty piece for a weight
    // beyond double matches any message, so that case asks only for a ModelError. 2^32 + 2 would
    // read as 2 if cut to 32 bits, a size that looks valid.
    std::vector<HostileModel> models = {
        { "config nested 100000 deep", R"({"version": "0.5.4", "architecture": "WaveNet", "weights": [], "config": {"layers": )"
                                           + repeated ("[", deep) + repeated ("]", deep) + "}}",
          "nested deeper than 64" },
        { "metadata nested 100000 deep", head + linearBody + R"(, "metadata": )" + repeated (R"({"a": )", deep) + "1" + repeated ("}", deep) + "}",
          "nested deeper than 64" },
        { "weights nested 100000 deep", head + R"("config": {"receptive_field": 1, "bias": false}, "weights": )" + repeated ("[", deep)
                                            + repeated ("]", deep) + "}",
          "nested deeper than 64" },
        { "a megabyte of open brackets", repeated ("[", 1 << 20), "nested deeper than 64" },
        { "containers nested 5000 deep", nestedContainers, "nested deeper than 64" },

        { "LSTM of 4096 units without weights", lstm (4096).dump(), "has 0 values but the config needs 67"},
        { "LSTM with 2^31-1 outputs", edited (smallLstm(), [] (json& m) { m["config"]["out_channels"] = 2147483647; }).dump(),
          "has 16 values but the config needs 4294967308" },
        { "ConvNet of 4096 channels without weights", convNet (4096, 1, json::array()).dump(), "has 0 values but the config needs" },
        { "grouped layers that expand past the memory limit", groupedWaveNet (4096, 2).dump(), "too large" },
        { "WaveNet of 4096 channels without weights", waveNet (4096, { 1, 2, 4, 8 }).dump(), "has 0 values but the config needs" },
        { "condition model without weights",
          edited (waveNet (1, { 1 }),
                  [] (json& m)
                  {
                      // The condition model has 4096 channels and no weights, while the outer
                      // one-channel model has its nine, so the count error must come from the
                      // nested model.
                      m["config"]["condition_dsp"] = waveNet (4096, { 1 });
                      m["config"]["layers"][0]["condition_size"] = 1;
                  }).dump(),
          "has 0 values but the config needs" },
        { "WaveNet whose history would not fit", waveNet (1, fourMillion).dump(), "too large" },
        { "container whose submodels together would not fit",
          container ({ waveNet (1, sixAtFourMillion), waveNet (1, sixAtFourMillion), waveNet (1, sixAtFourMillion) }).dump(), "too large" },

        { "hidden size 3e9", edited (smallLstm(), [] (json& m) { m["config"]["hidden_size"] = 3e9; }).dump(), "out of range" },
        { "hidden size 1e300", edited (smallLstm(), [] (json& m) { m["config"]["hidden_size"] = 1e300; }).dump(), "out of range" },
        { "hidden size 2^32 + 2", edited (smallLstm(), [] (json& m) { m["config"]["hidden_size"] = 4294967298ull; }).dump(), "out of range" },
        { "hidden size 2^64 - 1", edited (smallLstm(), [] (json& m) { m["config"]["hidden_size"] = 18446744073709551615ull; }).dump(), "out of range" },
        { "hidden size 2.5", edited (smallLstm(), [] (json& m) { m["config"]["hidden_size"] = 2.5; }).dump(), "expected an integer" },
        { "negative layer count", edited (smallLstm(), [] (json& m) { m["config"]["num_layers"] = -1; }).dump(), "at least 1" },
        { "receptive field -2^63", edited (linear(), [] (json& m) { m["config"]["receptive_field"] = (long long) -9223372036854775807ll - 1; }).dump(),
          "out of range" },
        { "dilation 2^31", edited (waveNet (1, { 1 }), [] (json& m) { m["config"]["layers"][0]["dilations"][0] = 2147483648ll; }).dump(),
          "out of range" },
        { "negative channels", edited (waveNet (1, { 1 }), [] (json& m) { m["config"]["layers"][0]["channels"] = -3; }).dump(), "at least 1" },
        { "zero groups", convNet (2, 0, json::array()).dump(), "groups" },
        { "weight 1e300", edited (linear(), [] (json& m) { m["weights"][1] = 1e300; }).dump(), "float range" },
        { "weight beyond double", head + R"("config": {"receptive_field": 1, "bias": false}, "weights": [1e999]})", "" },
        { "sample rate 1e300", edited (linear(), [] (json& m) { m["sample_rate"] = 1e300; }).dump(), "sample_rate" },
        { "slope 1e39", edited (waveNet (1, { 1 }), [] (json& m) { m["config"]["layers"][0]["activation"] = { { "type", "LeakyReLU" }, { "negative_slope", 1e39 } }; }).dump(),
          "float range" },
    };
    return models;
}
} // namespace zelvo::test
