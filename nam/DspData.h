#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nam
{
/** One model file's contents, as handed to get_dsp. A sample rate that is not
    positive means "unknown". */
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata;
    std::vector<float> weights;
    double expected_sample_rate = -1.0;
};
} // namespace nam
