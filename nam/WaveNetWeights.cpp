/*
 * Turns a WaveNet's flat weights array into per-module convolution weights, and derives narrower
 * slimmed models from a full one. sizeOf walks the shape in the same order as read() but only
 * counts, so measure() can check the length and memory of the model and its chain of condition
 * models before anything is allocated. read() then takes values from the front in that order and
 * ends with the head scale. slimShape() builds a narrower shape whose widths chain, and slice()
 * cuts the full weights down to that shape.
 */
#include "nam/WaveNetWeights.h"

#include <algorithm>

namespace nam
{
namespace
{
// The same walk as read(), counting instead of reading.
ModelSize sizeOf (const WaveNetShape& shape)
{
    ModelSize size ("WaveNet");
    for (std::size_t i = 0; i < shape.arrays.size(); ++i)
    {
        const auto& a = shape.arrays[i];
        const std::string where = "WaveNet layer array " + std::to_string (i);
        // Rechannel and mixin carry no bias. Any change of order, size or bias flag here must also
        // be made in read(), or the length check and the reading disagree.
        size.addConvolution (a.inputSize, a.channels, 1, 1, 1, false, where + " rechannel");
        for (int l = 0; l < a.layerCount(); ++l)
        {
            const std::string lw = where + " layer " + std::to_string (l);
            const int g = a.gateRows (l);
            size.addConvolution (a.channels, g, a.kernelSizes[(std::size_t) l], a.dilations[(std::size_t) l], a.groupsInput, true, lw + " conv");
            size.addConvolution (a.conditionSize, g, 1, 1, a.groupsMixin, false, lw + " mixin");
            if (a.layer1x1Active)
                size.addConvolution (a.bottleneck, a.channels, 1, 1, a.layer1x1Groups, true, lw + " layer1x1");
            if (a.head1x1Active)
                size.addConvolution (a.bottleneck, a.head1x1OutChannels, 1, 1, a.head1x1Groups, true, lw + " head1x1");
            for (int s = 0; s < filmSlotCount; ++s)
            {
                const auto& film = a.films[(std::size_t) s];
                if (! film.active)
                    continue;
                const int width = a.filmWidth ((FilmSlot) s, l);
                // A FiLM with shift needs twice its width in rows, so a width of 16 gives 32.
                size.addConvolution (a.conditionSize, film.shift ? 2 * width : width, 1, 1, film.groups, true, lw + " FiLM");
            }
        }
        size.addConvolution (a.skipWidth(), a.headOutChannels, a.headKernelSize, a.headDilation, 1, a.headBias, where + " head");
    }
    if (shape.head)
    {
        const auto& h = *shape.head;
        // The post-head chain starts from the last array's head output. Only its last stage emits
        // outChannels; the others emit channels. For example, kernelSizes {3, 1} with channels 8,
        // outChannels 1 and an input of 16 gives 16 to 8 with kernel 3, then 8 to 1.
        int in = shape.arrays.back().headOutChannels;
        for (std::size_t s = 0; s < h.kernelSizes.size(); ++s)
        {
            const int out = s + 1 == h.kernelSizes.size() ? h.outChannels : h.channels;
            size.addConvolution (in, out, h.kernelSizes[s], 1, 1, true, "WaveNet head");
            in = out;
        }
    }
    // One trailing value for head_scale.
    size.addValues (1);   // head_scale
    return size;
}
} // namespace

ModelSize WaveNetWeights::measure (const WaveNetShape& shape, const std::vector<float>& flat)
{
    ModelSize total = sizeOf (shape);
    total.check (flat);
    const std::vector<float>* weights = &shape.conditionWeights;
    // Each condition model's weights sit in its parent's conditionWeights, so the pointer trails
    // the shape by one level. The first condition is checked against shape.conditionWeights, and
    // the next against that condition's own conditionWeights.
    for (const WaveNetShape* condition = shape.condition.get(); condition != nullptr; condition = condition->condition.get())
    {
        const ModelSize size = sizeOf (*condition);
        size.check (*weights);
        total.include (size);
        weights = &condition->conditionWeights;
    }
    // Memory is checked once, against the summed total, after every length check has passed.
    total.checkMemory();
    return total;
}

WaveNetWeights WaveNetWeights::read (const WaveNetShape& shape, const std::vector<float>& flat)
{
    // The length is checked before reading, so a wrong array throws before any tensor is built.
    // finish() below confirms the walk used every value exactly once.
    sizeOf (shape).check (flat);
    WeightReader reader (flat, "WaveNet");
    WaveNetWeights w;
    for (std::size_t i = 0; i < shape.arrays.size(); ++i)
    {
        const auto& a = shape.arrays[i];
        const std::string where = "WaveNet layer array " + std::to_string (i);
        WaveNetArrayWeights aw;
        aw.rechannel = ConvWeights::read (reader, a.inputSize, a.channels, 1, 1, 1, false, where + " rechannel");
        for (int l = 0; l < a.layerCount(); ++l)
        {
            const std::string lw = where + " layer " + std::to_string (l);
            const int g = a.gateRows (l);
            WaveNetLayerWeights layer;
            layer.conv = ConvWeights::read (reader, a.channels, g, a.kernelSizes[(std::size_t) l], a.dilations[(std::size_t) l], a.groupsInput,
                                            true, lw + " conv");
            layer.mixin = ConvWeights::read (reader, a.conditionSize, g, 1, 1, a.groupsMixin, false, lw + " mixin");
            if (a.layer1x1Active)
                layer.layer1x1 = ConvWeights::read (reader, a.bottleneck, a.channels, 1, 1, a.layer1x1Groups, true, lw + " layer1x1");
            if (a.head1x1Active)
                layer.head1x1 = ConvWeights::read (reader, a.bottleneck, a.head1x1OutChannels, 1, 1, a.head1x1Groups, true, lw + " head1x1");
            for (int s = 0; s < filmSlotCount; ++s)
            {
                const auto& film = a.films[(std::size_t) s];
                if (! film.active)
                    continue;
                const int width = a.filmWidth ((FilmSlot) s, l);
                layer.films[(std::size_t) s] = ConvWeights::read (reader, a.conditionSize, film.shift ? 2 * width : width, 1, 1,
                                                                  film.groups, true, lw + " FiLM");
            }
            aw.layers.push_back (std::move (layer));
        }
        aw.head = ConvWeights::read (reader, a.skipWidth(), a.headOutChannels, a.headKernelSize, a.headDilation, 1, a.headBias,
                                     where + " head");
        w.arrays.push_back (std::move (aw));
    }
    if (shape.head)
    {
        const auto& h = *shape.head;
        int in = shape.arrays.back().headOutChannels;
        for (std::size_t s = 0; s < h.kernelSizes.size(); ++s)
        {
            const int out = s + 1 == h.kernelSizes.size() ? h.outChannels : h.channels;
            w.postHead.push_back (ConvWeights::read (reader, in, out, h.kernelSizes[s], 1, 1, true, "WaveNet head"));
            in = out;
        }
    }
    // The head scale is the array's last value.
    w.headScale = reader.next();
    reader.finish();
    return w;
}

// channelsPerArray needs one width for each array of full.
WaveNetShape slimShape (const WaveNetShape& full, const std::vector<int>& channelsPerArray)
{
    WaveNetShape s = full;
    const std::size_t n = s.arrays.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        auto& a = s.arrays[i];
        const auto& original = full.arrays[i];
        a.channels = channelsPerArray[i];
        // The bottleneck scales with the width and rounds down, with a floor of 1. For example, a
        // bottleneck of 8 at 16 channels, slimmed to 12 channels, gives 8 * 12 / 16 = 6. Without
        // layer1x1 the bottleneck follows the channels.
        a.bottleneck = a.layer1x1Active ? std::max (1, original.bottleneck * a.channels / original.channels) : a.channels;
        // Each array's input and head output are set to match its neighbours' new widths. The
        // first input and the last head output keep their full values.
        if (i > 0)
            a.inputSize = channelsPerArray[i - 1];
        if (i + 1 < n)
            a.headOutChannels = channelsPerArray[i + 1];
        // Cleared so that the narrow shape is not itself slimmable.
        a.slimChannels.clear();
    }
    // Throws ModelError when the chosen widths do not chain.
    s.checkConsistency();
    return s;
}

WaveNetWeights WaveNetWeights::slice (const WaveNetShape& narrow) const
{
    WaveNetWeights w;
    w.headScale = headScale;
    for (std::size_t i = 0; i < arrays.size(); ++i)
    {
        // The loop is bounded by this model's array count and the narrow shape's layer counts, so
        // the two must agree, as they do for a shape from slimShape.
        const auto& a = narrow.arrays[i];
        const auto& full = arrays[i];
        WaveNetArrayWeights aw;
        // Each slice takes output rows first, then input columns. The rechannel goes from
        // inputSize to channels.
        aw.rechannel = full.rechannel.slice (a.channels, a.inputSize);
        for (int l = 0; l < a.layerCount(); ++l)
        {
            const auto& fl = full.layers[(std::size_t) l];
            WaveNetLayerWeights layer;
            layer.conv = fl.conv.slice (a.gateRows (l), a.channels);
            layer.mixin = fl.mixin.slice (a.gateRows (l), a.conditionSize);
            if (a.layer1x1Active)
                layer.layer1x1 = fl.layer1x1.slice (a.channels, a.bottleneck);
            aw.layers.push_back (std::move (layer));
        }
        // The head reads skipWidth columns: the head1x1 width when it is active, otherwise the
        // bottleneck.
        aw.head = full.head.slice (a.headOutChannels, a.skipWidth());
        w.arrays.push_back (std::move (aw));
    }
    return w;
}
} // namespace nam
