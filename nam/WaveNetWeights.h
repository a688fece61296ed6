#pragma once

#include "nam/ConvWeights.h"
#include "nam/ModelSize.h"
#include "nam/WaveNetShape.h"

#include <array>
#include <vector>

namespace nam
{
struct WaveNetLayerWeights
{
    ConvWeights conv, mixin, layer1x1, head1x1;
    std::array<ConvWeights, filmSlotCount> films;
};

struct WaveNetArrayWeights
{
    ConvWeights rechannel;
    std::vector<WaveNetLayerWeights> layers;
    ConvWeights head;
};

/** A WaveNet's parameters, structured by module. */
struct WaveNetWeights
{
    std::vector<WaveNetArrayWeights> arrays;
    std::vector<ConvWeights> postHead;
    float headScale = 1.0f;

    /** Counts the model and any condition model before anything is allocated; throws
        ModelError unless each weights array has exactly the length its shape needs and
        the whole fits the kit's memory limit. */
    static ModelSize measure (const WaveNetShape& shape, const std::vector<float>& flat);

    /** Reads the flat array in the file's order; throws ModelError unless its length is exact. */
    static WaveNetWeights read (const WaveNetShape& shape, const std::vector<float>& flat);

    /** The weights of a narrower model: leading rows and columns of every tensor. */
    WaveNetWeights slice (const WaveNetShape& narrow) const;
};

/** The shape of a slimmed model with the given width for each array. */
WaveNetShape slimShape (const WaveNetShape& full, const std::vector<int>& channelsPerArray);
} // namespace nam
