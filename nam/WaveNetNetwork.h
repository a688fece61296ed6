#pragma once

#include "nam/PackedWeights.h"
#include "nam/SignalHistory.h"
#include "nam/WaveNetWeights.h"

#include <memory>

namespace nam
{
/** The running form of one WaveNet at one width: every layer's history, packed
    weights and scratch rows, sized at construction. Processing goes layer by layer
    over a whole chunk, so each weight matrix is applied to many samples at once. */
class WaveNetNetwork
{
public:
    WaveNetNetwork (const WaveNetShape& shape, const WaveNetWeights& weights, const simd::KernelTable& kernels);

    /** Zeroes every history, including the condition model's. */
    void clear();

    /** Keep every history as it is now, and put it back (DSP::ResetFromSnapshot). */
    void saveSnapshot() noexcept;
    void restoreSnapshot() noexcept;

    /** Runs one chunk (at most kMaxChunkFrames) of mono input. */
    void run (const float* input, int frames);

    /** The model's output channels for the last chunk, each padded like the kernels' rows. */
    const float* const* outputs() const { return outputRows; }
    int outputChannels() const { return numOutputs; }

private:
    struct Layer
    {
        int channels = 0, bottleneck = 0, gateRows = 0, kernelSize = 1, dilation = 1;
        GatingMode gating = GatingMode::none;
        Activation activation, secondary;
        SignalHistory input, filmedInput;
        PackedWeights conv, mixin, layer1x1, head1x1;
        bool mixinFused = true, hasLayer1x1 = true, hasHead1x1 = false;
        bool plain = false;   // may run as one fused kernel
        std::array<PackedWeights, filmSlotCount> films;
        std::array<FilmShape, filmSlotCount> filmShapes {};
        std::vector<const float*> convInputs;
        std::vector<float*> inputRows, filmedRows;
    };

    struct Array
    {
        int channels = 0, skipWidth = 0, headKernel = 1, headDilation = 1;
        PackedWeights rechannel, head;
        std::vector<Layer> layers;
        SignalHistory skip;
        RowBuffer headOutput, layerOutput;
        std::vector<const float*> headInputs;
        std::vector<float*> skipRows;
    };

    struct PostHeadStage
    {
        SignalHistory activated;
        PackedWeights conv;
        RowBuffer output;
        std::vector<const float*> inputs;
        std::vector<float*> activatedRows;
        int kernelSize = 1;
    };

    /** Calls visit on every history that carries from chunk to chunk, the condition
        model's included. */
    template <typename Visit>
    void forEachHistory (Visit&& visit) noexcept
    {
        if (condition)
            condition->forEachHistory (visit);
        for (auto& array : arrays)
        {
            visit (array.skip);
            for (auto& layer : array.layers)
            {
                visit (layer.input);
                visit (layer.filmedInput);
            }
        }
        for (auto& stage : postHead)
            visit (stage.activated);
    }

    void runLayer (Array& array, std::size_t index, int frames);
    void applyFilm (const Layer& layer, FilmSlot slot, float* const* rows, int width, int frames);
    void copyRows (float* const* destination, const float* const* source, int count, int frames);

    const simd::KernelTable& kernels;
    std::unique_ptr<WaveNetNetwork> condition;
    Activation postHeadActivation;
    std::vector<Array> arrays;
    std::vector<PostHeadStage> postHead;
    RowBuffer inputRow, gates, mixinGates, raw, filmParameters, conditionFilm, residual, skipScratch;
    const float* const* conditionRows = nullptr;
    int conditionChannels = 1;
    float* const* outputRows = nullptr;
    int numOutputs = 1;
};
} // namespace nam
