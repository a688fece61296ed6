/*
 * Holds several complete models, each built from its own nested model record, and runs only the
 * one SetSlimmableSize selects by comparing against increasing max_value thresholds. The parser
 * reads every submodel record up front. The config measures all of them and then builds all of
 * them. The model forwards processing, reset, snapshot and prewarm count to the active submodel.
 * It remembers the last Reset arguments so that a newly chosen submodel is reset before it runs.
 */
#include "nam/SlimmableContainer.h"

#include "nam/JsonAccess.h"
#include "nam/ModelFactory.h"
#include "nam/Version.h"

namespace nam
{
namespace
{
class SlimmableContainerModel final : public DSP
{
public:
    // Starts on the last submodel, the one with the largest threshold. The parser guarantees at
    // least one submodel, so size() - 1 does not wrap.
    SlimmableContainerModel (std::vector<std::unique_ptr<DSP>> models, std::vector<double> limits, double rate)
        : DSP (rate), submodels (std::move (models)), maxValues (std::move (limits)), active (submodels.size() - 1)
    {
    }

    void Reset (double sampleRate, int maxBlock) override
    {
        currentSampleRate = sampleRate;
        currentMaxBlock = maxBlock;
        hasBeenReset = true;
        // Only the active submodel is reset here. Another one is reset when it is chosen.
        submodels[active]->Reset (sampleRate, maxBlock);
    }

    // The submodel that runs took its own snapshot at its Reset.
    void ResetFromSnapshot() noexcept override { submodels[active]->ResetFromSnapshot(); }

    void SetPrewarmEnabled (bool enabled) override
    {
        DSP::SetPrewarmEnabled (enabled);
        // Sent to every submodel, so one chosen later already has the same setting.
        for (auto& model : submodels)
            model->SetPrewarmEnabled (enabled);
    }

    int PrewarmSamples() const override { return submodels[active]->PrewarmSamples(); }

    bool IsSlimmable() const override { return true; }

    // The first submodel whose max_value lies above the value runs; none: the last.
    void SetSlimmableSize (double value) override
    {
        std::size_t chosen = submodels.size() - 1;
        // With thresholds {0.5, 1.0}, 0.3 picks index 0, while 0.5 and anything larger pick index
        // 1.
        for (std::size_t i = 0; i < maxValues.size(); ++i)
            if (value < maxValues[i])
            {
                chosen = i;
                break;
            }
        if (chosen == active)
            return;
        active = chosen;
        // Before the first Reset no sample rate is known, so the switch waits. That later Reset
        // then reaches the new active submodel.
        if (hasBeenReset)
            submodels[active]->Reset (currentSampleRate, currentMaxBlock);
    }

    void processChunk (const float* input, float* output, int frames) override { submodels[active]->processChunk (input, output, frames); }

    std::size_t activeIndex() const { return active; }

protected:
    // The container keeps no signal of its own; each submodel keeps its own history.
    void clearHistory() override {}
    void saveSnapshot() noexcept override {}
    void restoreSnapshot() noexcept override {}

private:
    std::vector<std::unique_ptr<DSP>> submodels;
    std::vector<double> maxValues;
    std::size_t active;
};

class SlimmableContainerConfig final : public ModelConfig
{
public:
    std::vector<dspData> models;
    std::vector<double> maxValues;

    // Every submodel is counted before the first one is built.
    ModelSize measure (const std::vector<float>&) const override
    {
        ModelSize size ("SlimmableContainer");
        for (std::size_t i = 0; i < models.size(); ++i)
            forSubmodel (i, [&] { size.include (measureModel (models[i])); });
        // Only memory is checked here. Each measureModel already checked its submodel's own
        // weights array, and the container's array is not counted.
        size.checkMemory();
        return size;
    }

    std::unique_ptr<DSP> create (const std::vector<float>& weights, double rate) const override
    {
        measure (weights);
        std::vector<std::unique_ptr<DSP>> built;
        for (std::size_t i = 0; i < models.size(); ++i)
            forSubmodel (i, [&] { built.push_back (get_dsp (models[i])); });
        return std::make_unique<SlimmableContainerModel> (std::move (built), maxValues, rate);
    }

private:
    template <typename Step>
    static void forSubmodel (std::size_t index, Step&& step)
    {
        try
        {
            step();
        }
        catch (const ModelError& e)
        {
            // The index is prepended to the message, so nested containers produce a chain of
            // prefixes.
            throw ModelError ("SlimmableContainer submodel " + std::to_string (index) + ": " + e.what());
        }
    }
};
} // namespace

std::unique_ptr<ModelConfig> parseSlimmableContainerConfig (const nlohmann::json& config, double sampleRate)
{
    const std::string where = "SlimmableContainer config";
    const auto& submodels = json::require (config, "submodels", where);
    if (! submodels.is_array() || submodels.empty())
        throw ModelError (where + ".submodels: expected a non-empty list");
    auto c = std::make_unique<SlimmableContainerConfig>();
    for (std::size_t i = 0; i < submodels.size(); ++i)
    {
        const std::string w = where + ".submodels[" + std::to_string (i) + "]";
        // Each submodel needs a numeric max_value, strictly above the previous one. For example,
        // 0.5 followed by 0.5 is rejected.
        const double maxValue = json::asNumber (json::require (submodels[i], "max_value", w), w + ".max_value");
        if (! c->maxValues.empty() && maxValue <= c->maxValues.back())
            throw ModelError (w + ".max_value: the values must increase");
        // Passing a const reference makes readRecord copy the nested config. Any error in the
        // record is reported by parseModelJson.
        auto data = parseModelJson (json::require (submodels[i], "model", w));
        checkVersion (data.version);
        // Rejected only when both rates are known. The container's rate is -1 when unknown, so
        // then any submodel rate is accepted.
        if (sampleRate > 0.0 && data.expected_sample_rate > 0.0 && sampleRate != data.expected_sample_rate)
            throw ModelError (w + ": its sample rate differs from the container's");
        c->maxValues.push_back (maxValue);
        c->models.push_back (std::move (data));
    }
    // The last threshold must be at least 1.0.
    if (c->maxValues.back() < 1.0)
        throw ModelError (where + ": the last max_value must be at least 1.0");
    return c;
}
} // namespace nam
