#pragma once

#include "nam/Activation.h"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace nam
{
enum class GatingMode { none, gated, blended };

/** Where a FiLM modulation sits in a layer, in the weights' order. */
enum FilmSlot { convPre, convPost, mixinPre, mixinPost, activationPre, activationPost, layer1x1Post, head1x1Post, filmSlotCount };

struct FilmShape
{
    bool active = false;
    bool shift = true;
    int groups = 1;
};

/** One layer array of a WaveNet, as its config describes it. */
struct LayerArrayShape
{
    int inputSize = 1, conditionSize = 1, channels = 1, bottleneck = 1;
    std::vector<int> dilations, kernelSizes;
    std::vector<Activation> activations, secondaryActivations;
    std::vector<GatingMode> gating;
    bool layer1x1Active = true;
    int layer1x1Groups = 1;
    bool head1x1Active = false;
    int head1x1OutChannels = 1, head1x1Groups = 1;
    int headOutChannels = 1, headKernelSize = 1, headDilation = 1;
    bool headBias = false;
    int groupsInput = 1, groupsMixin = 1;
    std::array<FilmShape, filmSlotCount> films {};
    std::vector<int> slimChannels;   // allowed widths; empty: not slimmable

    int layerCount() const { return (int) dilations.size(); }
    int skipWidth() const { return head1x1Active ? head1x1OutChannels : bottleneck; }
    int gateRows (int layer) const { return gating[(std::size_t) layer] == GatingMode::none ? bottleneck : 2 * bottleneck; }
    int filmWidth (FilmSlot slot, int layer) const;
    int receptiveField() const;
};

/** The optional stack of convolutions after the last array. */
struct PostHeadShape
{
    int channels = 1, outChannels = 1;
    std::vector<int> kernelSizes;
    Activation activation;
};

/** A whole WaveNet config, checked for consistency. */
struct WaveNetShape
{
    std::vector<LayerArrayShape> arrays;
    std::optional<PostHeadShape> head;
    std::shared_ptr<const WaveNetShape> condition;   // the condition model, if any
    std::vector<float> conditionWeights;

    int outputChannels() const { return head ? head->outChannels : arrays.back().headOutChannels; }
    int prewarmSamples() const;
    bool isSlimmable() const;

    /** Throws ModelError when widths do not chain. */
    void checkConsistency() const;

    /** Parses a "WaveNet" config; sampleRate (<= 0: unknown) must match any condition model's. */
    static WaveNetShape parse (const nlohmann::json& config, double sampleRate);
};
} // namespace nam
