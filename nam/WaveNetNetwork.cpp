/*
 * Builds and runs the chunked form of a WaveNet. The constructor packs every convolution's weights
 * and allocates each layer's history and the shared scratch rows, so run only copies and computes.
 * run copies the mono input and runs the optional condition network on it. Then, for each layer
 * array, it rechannels the previous array's output (or the input), seeds the skip sum, runs the
 * layers in order and applies the array's head to the skip history; optional post-head stages
 * follow. Histories are prepared before a chunk and advanced after it, so dilated taps in the next
 * chunk see this chunk's samples.
 */
#include "nam/WaveNetNetwork.h"

#include <algorithm>

namespace nam
{
namespace
{
// One pointer per channel of a history, aimed at the current chunk by pointAtCurrentChunk
// before each chunk (the position moves as the history advances).
std::vector<float*> rowSlotsFor (const SignalHistory& history) { return std::vector<float*> ((std::size_t) history.channels()); }

// Must be called after prepare on the same history, because history.current moves as the history
// advances.
void pointAtCurrentChunk (std::vector<float*>& rows, SignalHistory& history)
{
    for (int c = 0; c < history.channels(); ++c)
        rows[(std::size_t) c] = history.current (c);
}

// Takes the convolution by value and returns the scaled copy, leaving the caller's weights
// untouched. Scaling both weights and bias by s scales the convolution's output by s.
ConvWeights scaled (ConvWeights conv, float scale)
{
    for (auto& w : conv.weights)
        w *= scale;
    for (auto& b : conv.bias)
        b *= scale;
    return conv;
}
} // namespace

WaveNetNetwork::WaveNetNetwork (const WaveNetShape& shape, const WaveNetWeights& weights, const simd::KernelTable& kernelTable)
    : kernels (kernelTable)
{
    // The condition model is a complete nested network with its own shape and weights. Its output
    // rows feed every layer's mix-in and FiLM convolutions in place of the raw input.
    if (shape.condition)
    {
        condition = std::make_unique<WaveNetNetwork> (*shape.condition, WaveNetWeights::read (*shape.condition, shape.conditionWeights),
                                                      kernelTable);
        conditionChannels = condition->outputChannels();
    }

    // The maxima start at 1, so every shared scratch buffer gets at least one row even when no
    // layer needs it (for example, when no FiLM is active).
    int maxGates = 1, maxBottleneck = 1, maxFilm = 1, maxChannels = 1, maxSkip = 1;
    for (std::size_t i = 0; i < shape.arrays.size(); ++i)
    {
        const auto& a = shape.arrays[i];
        const auto& aw = weights.arrays[i];
        const bool lastArray = i + 1 == shape.arrays.size();
        Array array;
        array.channels = a.channels;
        array.skipWidth = a.skipWidth();
        array.headKernel = a.headKernelSize;
        array.headDilation = a.headDilation;
        array.rechannel = PackedWeights (a.channels);
        array.rechannel.append (aw.rechannel);
        array.head = PackedWeights (a.headOutChannels);
        // The output scale is folded into the last head: one multiply fewer per sample.
        array.head.append (lastArray ? scaled (aw.head, weights.headScale) : aw.head);
        // The skip sum is a history rather than a plain buffer because the head convolution
        // reaches back over its kernel taps. aw.head.history() gives how many past frames that
        // takes.
        array.skip.allocate (array.skipWidth, aw.head.history());
        array.skipRows = rowSlotsFor (array.skip);
        // One pointer per skip row per head tap, filled by collectTapInputs before each head run.
        array.headInputs.resize ((std::size_t) (array.skipWidth * a.headKernelSize));
        array.headOutput.allocate (a.headOutChannels);
        array.layerOutput.allocate (a.channels);
        maxChannels = std::max (maxChannels, a.channels);
        maxSkip = std::max (maxSkip, array.skipWidth);
        maxBottleneck = std::max (maxBottleneck, a.bottleneck);

        for (int l = 0; l < a.layerCount(); ++l)
        {
            const auto& lw = aw.layers[(std::size_t) l];
            Layer layer;
            layer.channels = a.channels;
            layer.bottleneck = a.bottleneck;
            layer.gateRows = a.gateRows (l);
            layer.kernelSize = a.kernelSizes[(std::size_t) l];
            layer.dilation = a.dilations[(std::size_t) l];
            layer.gating = a.gating[(std::size_t) l];
            layer.activation = a.activations[(std::size_t) l];
            layer.secondary = a.secondaryActivations[(std::size_t) l];
            layer.filmShapes = a.films;
            // With a convPre FiLM, the raw input history keeps no past frames. The conv reads the
            // filmed copy instead, which carries the history.
            const bool convPreFilm = a.films[convPre].active;
            // Fused means the mix-in weights are appended to the conv weights. One packed run then
            // computes conv plus mix-in over inputs extended with the condition rows. This is
            // possible only when no FiLM must act on the conv or mix-in result on its own.
            layer.mixinFused = ! a.films[convPost].active && ! a.films[mixinPre].active && ! a.films[mixinPost].active;
            layer.input.allocate (a.channels, convPreFilm ? 0 : lw.conv.history());
            layer.inputRows = rowSlotsFor (layer.input);
            if (convPreFilm)
            {
                layer.filmedInput.allocate (a.channels, lw.conv.history());
                layer.filmedRows = rowSlotsFor (layer.filmedInput);
            }
            layer.conv = PackedWeights (layer.gateRows);
            layer.conv.append (lw.conv);
            layer.mixin = PackedWeights (layer.gateRows);
            if (layer.mixinFused)
                layer.conv.append (lw.mixin);
            else
                layer.mixin.append (lw.mixin);
            // One pointer per packed input column: the dilated taps of every channel and, when
            // fused, the condition rows after them.
            layer.convInputs.resize ((std::size_t) layer.conv.inputs());
            layer.hasLayer1x1 = a.layer1x1Active;
            if (a.layer1x1Active)
            {
                layer.layer1x1 = PackedWeights (a.channels);
                layer.layer1x1.append (lw.layer1x1);
            }
            layer.hasHead1x1 = a.head1x1Active;
            if (a.head1x1Active)
            {
                layer.head1x1 = PackedWeights (a.head1x1OutChannels);
                layer.head1x1.append (lw.head1x1);
            }
            for (int s = 0; s < filmSlotCount; ++s)
                if (a.films[(std::size_t) s].active)
                {
                    const auto& film = lw.films[(std::size_t) s];
                    layer.films[(std::size_t) s] = PackedWeights (film.outChannels);
                    layer.films[(std::size_t) s].append (film);
                    maxFilm = std::max (maxFilm, film.outChannels);
                }
            bool anyFilm = false;
            for (const auto& film : a.films)
                anyFilm = anyFilm || film.active;
            // Marks layers that runLayer may hand to kernels.plainLayer as one fused call. Such
            // layers are ungated and have no bottleneck narrowing, a layer1x1, no head1x1, no FiLM
            // and no per-channel activation slopes.
            layer.plain = layer.gating == GatingMode::none && a.bottleneck == a.channels && a.layer1x1Active && ! a.head1x1Active
                          && ! anyFilm && layer.activation.channelSlopes.empty();
            maxGates = std::max (maxGates, layer.gateRows);
            array.layers.push_back (std::move (layer));
        }
        arrays.push_back (std::move (array));
    }

    // The output starts as the last array's head output; a post-head replaces it with its last
    // stage's output.
    numOutputs = shape.arrays.back().headOutChannels;
    outputRows = arrays.back().headOutput.rows();
    if (shape.head)
    {
        postHeadActivation = shape.head->activation;
        // Each stage's input width is the previous stage's output width, starting from the last
        // array's head channels. For example, head channels 8 and stages with 16 and then 1 output
        // channels give stage inputs of 8 and 16, and numOutputs of 1.
        int in = numOutputs;
        for (std::size_t s = 0; s < weights.postHead.size(); ++s)
        {
            const auto& conv = weights.postHead[s];
            PostHeadStage stage;
            stage.kernelSize = conv.kernelSize;
            // The activated input is a history because the stage convolution reaches back
            // kernelSize - 1 frames.
            stage.activated.allocate (in, conv.history());
            stage.activatedRows = rowSlotsFor (stage.activated);
            stage.conv = PackedWeights (conv.outChannels);
            stage.conv.append (conv);
            stage.output.allocate (conv.outChannels);
            stage.inputs.resize ((std::size_t) (in * conv.kernelSize));
            in = conv.outChannels;
            postHead.push_back (std::move (stage));
        }
        numOutputs = in;
        outputRows = postHead.back().output.rows();
    }

    inputRow.allocate (1);
    gates.allocate (maxGates);
    mixinGates.allocate (maxGates);
    raw.allocate (maxBottleneck);
    filmParameters.allocate (maxFilm);
    // Holds a modulated copy of the condition rows, so the shared condition output stays unchanged
    // for later layers.
    conditionFilm.allocate (conditionChannels);
    residual.allocate (maxChannels);
    skipScratch.allocate (maxSkip);
    // Without a condition model, the mono input row itself serves as the condition signal.
    conditionRows = condition ? condition->outputs() : inputRow.rows();
}

// Only histories carry samples from one chunk to the next, so only they are zeroed, the condition
// model's included.
void WaveNetNetwork::clear()
{
    if (condition)
        condition->clear();
    for (auto& array : arrays)
    {
        array.skip.clear();
        for (auto& layer : array.layers)
        {
            layer.input.clear();
            layer.filmedInput.clear();
        }
    }
    for (auto& stage : postHead)
        stage.activated.clear();
}

void WaveNetNetwork::saveSnapshot() noexcept
{
    forEachHistory ([] (SignalHistory& history) { history.saveSnapshot(); });
}

void WaveNetNetwork::restoreSnapshot() noexcept
{
    forEachHistory ([] (SignalHistory& history) { history.restoreSnapshot(); });
}

void WaveNetNetwork::copyRows (float* const* destination, const float* const* source, int count, int frames)
{
    for (int r = 0; r < count; ++r)
        std::copy (source[r], source[r] + frames, destination[r]);
}

// The FiLM convolution maps the condition rows to parameter rows. The first width rows scale the
// target rows. When shift is on, the next width rows are added as offsets, so each row becomes row
// * scale + shift.
void WaveNetNetwork::applyFilm (const Layer& layer, FilmSlot slot, float* const* rows, int width, int frames)
{
    layer.films[(std::size_t) slot].run (kernels, conditionRows, nullptr, filmParameters.rows(), frames);
    for (int r = 0; r < width; ++r)
        kernels.multiply (rows[r], filmParameters.row (r), frames);
    if (layer.filmShapes[(std::size_t) slot].shift)
        for (int r = 0; r < width; ++r)
            kernels.add (rows[r], filmParameters.row (width + r), frames);
}

void WaveNetNetwork::runLayer (Array& array, std::size_t index, int frames)
{
    Layer& layer = array.layers[index];
    const bool lastArray = &array == &arrays.back();
    // next is where this layer writes its residual output. It is the next layer's input history,
    // the array's layerOutput for the next array, or nothing for the last layer of the last array,
    // whose residual is not used.
    float* const* next = index + 1 < array.layers.size() ? array.layers[index + 1].inputRows.data()
                                                         : (lastArray ? nullptr : array.layerOutput.rows());
    const auto& films = layer.filmShapes;
    const int b = layer.bottleneck;

    // Gate pre-activations: dilated convolution plus the condition mix-in.
    const SignalHistory* convSource = &layer.input;
    if (films[convPre].active)
    {
        // Modulating a copy keeps layer.input unmodulated, because the residual path adds the
        // layer's original input.
        copyRows (layer.filmedRows.data(), layer.inputRows.data(), layer.channels, frames);
        applyFilm (layer, convPre, layer.filmedRows.data(), layer.channels, frames);
        convSource = &layer.filmedInput;
    }
    // n is the number of tap pointers written; for the fused mix-in, the condition rows are
    // appended after them.
    int n = collectTapInputs (*convSource, layer.kernelSize, layer.dilation, layer.convInputs.data());
    if (layer.mixinFused)
        for (int c = 0; c < conditionChannels; ++c)
            layer.convInputs[(std::size_t) n++] = conditionRows[c];
    if (layer.plain)
    {
        simd::PlainLayerArgs args;
        args.inputs = layer.convInputs.data();
        args.numInputs = n;
        args.convWeights = layer.conv.weightData();
        args.convBias = layer.conv.biasData();
        args.activation = layer.activation.params;
        args.mixWeights = layer.layer1x1.weightData();
        args.mixBias = layer.layer1x1.biasData();
        args.inputRows = layer.inputRows.data();
        args.nextRows = next;
        args.skipRows = array.skipRows.data();
        args.channels = layer.channels;
        args.frames = frames;
        // plainLayer may decline by returning false; the general path below then runs on the same
        // inputs.
        if (kernels.plainLayer (args))
            return;
    }
    layer.conv.run (kernels, layer.convInputs.data(), nullptr, gates.rows(), frames);
    if (! layer.mixinFused)
    {
        if (films[convPost].active)
            applyFilm (layer, convPost, gates.rows(), layer.gateRows, frames);
        const float* const* mixinSource = conditionRows;
        if (films[mixinPre].active)
        {
            copyRows (conditionFilm.rows(), conditionRows, conditionChannels, frames);
            applyFilm (layer, mixinPre, conditionFilm.rows(), conditionChannels, frames);
            mixinSource = conditionFilm.rows();
        }
        layer.mixin.run (kernels, mixinSource, nullptr, mixinGates.rows(), frames);
        if (films[mixinPost].active)
            applyFilm (layer, mixinPost, mixinGates.rows(), layer.gateRows, frames);
        // Unfused mix-in: the condition contribution, computed and possibly modulated separately,
        // is summed into the gate pre-activations.
        for (int g = 0; g < layer.gateRows; ++g)
            kernels.add (gates.row (g), mixinGates.row (g), frames);
    }
    if (films[activationPre].active)
        applyFilm (layer, activationPre, gates.rows(), layer.gateRows, frames);

    // Activation: the first b rows are the signal, the next b the gate or blend.
    float* const* signal = gates.rows();
    float* const* gate = gates.rows() + b;
    float* const* skip = array.skipRows.data();
    // The common plain layer adds its activation straight into the skip sum.
    const bool skipDone = layer.gating == GatingMode::none && ! layer.hasHead1x1 && ! films[activationPost].active;
    switch (layer.gating)
    {
        case GatingMode::none:
            if (skipDone)
                layer.activation.applyAndAccumulate (kernels, signal, skip, b, frames);
            else
                layer.activation.apply (kernels, signal, b, frames);
            break;
        case GatingMode::gated:
            layer.activation.apply (kernels, signal, b, frames);
            layer.secondary.apply (kernels, gate, b, frames);
            for (int r = 0; r < b; ++r)
                kernels.multiply (signal[r], gate[r], frames);
            break;
        case GatingMode::blended:
            // raw keeps the pre-activation signal, because activation overwrites signal in place
            // and blend still reads the original values.
            copyRows (raw.rows(), signal, b, frames);
            layer.activation.apply (kernels, signal, b, frames);
            layer.secondary.apply (kernels, gate, b, frames);
            for (int r = 0; r < b; ++r)
                kernels.blend (signal[r], raw.row (r), gate[r], frames);
            break;
    }
    if (films[activationPost].active)
        applyFilm (layer, activationPost, signal, b, frames);

    // Residual path to the next layer; it adds the layer's unmodulated input.
    if (next != nullptr)
    {
        // Without a layer1x1, the layer's input passes to the next layer unchanged.
        if (! layer.hasLayer1x1)
            copyRows (next, layer.inputRows.data(), layer.channels, frames);
        else if (layer.gating == GatingMode::blended && films[layer1x1Post].active)
        {
            // Only blended layers apply this FiLM; other layers read its weights and ignore it.
            layer.layer1x1.run (kernels, signal, nullptr, residual.rows(), frames);
            applyFilm (layer, layer1x1Post, residual.rows(), layer.channels, frames);
            copyRows (next, layer.inputRows.data(), layer.channels, frames);
            for (int c = 0; c < layer.channels; ++c)
                kernels.add (next[c], residual.row (c), frames);
        }
        else
            layer.layer1x1.run (kernels, signal, layer.inputRows.data(), next, frames);
    }

    // Skip path.
    if (skipDone)
        return;
    if (! layer.hasHead1x1)
    {
        // Without a head1x1, the first skipWidth activated rows are added directly to the skip
        // sum.
        for (int s = 0; s < array.skipWidth; ++s)
            kernels.add (skip[s], signal[s], frames);
    }
    else if (films[head1x1Post].active)
    {
        // With a head1x1 FiLM, the 1x1 output goes to scratch first, so it can be modulated before
        // it joins the skip sum.
        layer.head1x1.run (kernels, signal, nullptr, skipScratch.rows(), frames);
        applyFilm (layer, head1x1Post, skipScratch.rows(), array.skipWidth, frames);
        for (int s = 0; s < array.skipWidth; ++s)
            kernels.add (skip[s], skipScratch.row (s), frames);
    }
    else
        layer.head1x1.run (kernels, signal, skip, skip, frames);
}

void WaveNetNetwork::run (const float* input, int frames)
{
    // Copying into a padded row lets the input serve as a kernel input row and as the condition
    // source.
    std::copy (input, input + frames, inputRow.row (0));
    if (condition)
        condition->run (inputRow.row (0), frames);

    for (auto& array : arrays)
    {
        // Every history is prepared and its row pointers re-aimed before any layer runs, because
        // runLayer writes into the next layer's input history.
        array.skip.prepare (frames);
        pointAtCurrentChunk (array.skipRows, array.skip);
        for (auto& layer : array.layers)
        {
            layer.input.prepare (frames);
            pointAtCurrentChunk (layer.inputRows, layer.input);
            if (! layer.filmedRows.empty())
            {
                layer.filmedInput.prepare (frames);
                pointAtCurrentChunk (layer.filmedRows, layer.filmedInput);
            }
        }
    }

    const Array* previous = nullptr;
    for (auto& array : arrays)
    {
        // The first array reads the mono input. Each later array reads the previous array's
        // layerOutput, which that array's last layer wrote as its residual.
        const float* const* source = previous == nullptr ? inputRow.rows() : previous->layerOutput.rows();
        array.rechannel.run (kernels, source, nullptr, array.layers.front().inputRows.data(), frames);
        for (int s = 0; s < array.skipWidth; ++s)
        {
            // The first array's skip sum starts at zero. Each later array starts from the previous
            // array's head output, so the heads chain.
            if (previous == nullptr)
                std::fill (array.skipRows[(std::size_t) s], array.skipRows[(std::size_t) s] + frames, 0.0f);
            else
                std::copy (previous->headOutput.row (s), previous->headOutput.row (s) + frames, array.skipRows[(std::size_t) s]);
        }
        for (std::size_t l = 0; l < array.layers.size(); ++l)
            runLayer (array, l, frames);
        // The head convolution reads dilated taps of the skip history, including frames kept from
        // earlier chunks.
        collectTapInputs (array.skip, array.headKernel, array.headDilation, array.headInputs.data());
        array.head.run (kernels, array.headInputs.data(), nullptr, array.headOutput.rows(), frames);
        previous = &array;
    }

    const float* const* v = arrays.back().headOutput.rows();
    // width is the channel count entering the current stage. It starts from the first stage's
    // history and then follows each stage's output rows.
    int width = postHead.empty() ? 0 : postHead.front().activated.channels();
    for (auto& stage : postHead)
    {
        stage.activated.prepare (frames);
        pointAtCurrentChunk (stage.activatedRows, stage.activated);
        // The previous output is copied into the stage's history before the in-place activation,
        // so the activated values stay available as past taps.
        copyRows (stage.activatedRows.data(), v, width, frames);
        postHeadActivation.apply (kernels, stage.activatedRows.data(), width, frames);
        collectTapInputs (stage.activated, stage.kernelSize, 1, stage.inputs.data());
        stage.conv.run (kernels, stage.inputs.data(), nullptr, stage.output.rows(), frames);
        // Each stage's history advances right after its own use; the layer and skip histories
        // advance in the loop below.
        stage.activated.advance (frames);
        v = stage.output.rows();
        width = stage.conv.outputRows();
    }

    // Advancing last keeps this chunk's samples as the past frames read by the next chunk's
    // dilated taps.
    for (auto& array : arrays)
    {
        array.skip.advance (frames);
        for (auto& layer : array.layers)
        {
            layer.input.advance (frames);
            if (! layer.filmedRows.empty())
                layer.filmedInput.advance (frames);
        }
    }
}
} // namespace nam
