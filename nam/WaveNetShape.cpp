/*
 * Reads a WaveNet config into a WaveNetShape and checks it. Each layer array's sizes, per-layer
 * kernel sizes, activations, gating, optional 1x1 convolutions, head, FiLM slots and slimmable
 * channel list are parsed, with errors naming the key path at fault. parse then reads the optional
 * post-stack head and a nested condition model, parsed by the same function. checkConsistency
 * tests the arrays against each other and against that condition model. The remaining methods
 * derive sizes from a parsed shape: FiLM widths, receptive fields, prewarm length and whether any
 * array can be slimmed.
 */
#include "nam/WaveNetShape.h"

#include "nam/JsonAccess.h"
#include "nam/ModelFactory.h"
#include "nam/Version.h"

namespace nam
{
namespace
{
// Indexed by the same slot number as LayerArrayShape::films, so the order of keys fixes which slot
// each key fills.
const char* const filmKeys[filmSlotCount] = { "conv_pre_film",         "conv_post_film",       "input_mixin_pre_film",
                                              "input_mixin_post_film", "activation_pre_film",  "activation_post_film",
                                              "layer1x1_post_film",    "head1x1_post_film" };

// A single value applies to every layer; a list gives one per layer.
template <typename Parse>
auto perLayer (const nlohmann::json& value, int n, const std::string& what, Parse parse)
{
    // The element type is whatever parse returns, so one helper serves both activations and gating
    // modes.
    std::vector<decltype (parse (value, what))> result;
    if (value.is_array())
    {
        // With three dilations, a two-entry activation list throws. A single value is copied to
        // all three layers.
        if ((int) value.size() != n)
            throw ModelError (what + ": expected " + std::to_string (n) + " entries, one per layer");
        for (std::size_t i = 0; i < value.size(); ++i)
            result.push_back (parse (value[i], what + "[" + std::to_string (i) + "]"));
    }
    else
        result.assign ((std::size_t) n, parse (value, what));
    return result;
}

GatingMode parseGating (const nlohmann::json& value, const std::string& what)
{
    const std::string mode = json::asString (value, what);
    if (mode == "none")
        return GatingMode::none;
    if (mode == "gated")
        return GatingMode::gated;
    if (mode == "blended")
        return GatingMode::blended;
    throw ModelError (what + ": unknown gating mode \"" + mode + "\"");
}

FilmShape parseFilm (const nlohmann::json& value, const std::string& what)
{
    FilmShape film;
    // null or false turns the slot off. An object turns it on unless it holds "active": false.
    // shift defaults to true and groups to 1.
    if (value.is_null() || (value.is_boolean() && ! value.get<bool>()))
        return film;
    if (! value.is_object())
        throw ModelError (what + ": expected false or an object");
    film.active = json::hasValue (value, "active") ? json::asBool (value.at ("active"), what + ".active") : true;
    film.shift = json::hasValue (value, "shift") ? json::asBool (value.at ("shift"), what + ".shift") : true;
    film.groups = json::positive (json::optionalInt (value, "groups", 1, what), what + ".groups");
    return film;
}

// An empty slope list means a single shared slope. Otherwise there must be one slope per row, so 4
// slopes for a bottleneck of 8 are rejected.
void checkSlopes (const Activation& a, int rows, const std::string& what)
{
    if (! a.channelSlopes.empty() && (int) a.channelSlopes.size() != rows)
        throw ModelError (what + ": PReLU has " + std::to_string (a.channelSlopes.size()) + " slopes for " + std::to_string (rows)
                          + " channels");
}

std::vector<int> parseInts (const nlohmann::json& value, const std::string& what)
{
    // Every entry must also be a positive integer, so a zero dilation or kernel size is rejected.
    if (! value.is_array() || value.empty())
        throw ModelError (what + ": expected a non-empty list of integers");
    std::vector<int> result;
    for (const auto& v : value)
        result.push_back (json::positive (json::asInt (v, what), what));
    return result;
}

LayerArrayShape parseLayerArray (const nlohmann::json& c, const std::string& where)
{
    LayerArrayShape a;
    a.inputSize = json::positive (json::requireInt (c, "input_size", where), where + ".input_size");
    a.conditionSize = json::positive (json::requireInt (c, "condition_size", where), where + ".condition_size");
    a.channels = json::positive (json::requireInt (c, "channels", where), where + ".channels");
    // bottleneck defaults to channels, which means no narrowing.
    a.bottleneck = json::positive (json::optionalInt (c, "bottleneck", a.channels, where), where + ".bottleneck");
    a.dilations = parseInts (json::require (c, "dilations", where), where + ".dilations");
    const int n = a.layerCount();

    const bool single = json::hasValue (c, "kernel_size"), perLayerSizes = json::hasValue (c, "kernel_sizes");
    // The equality catches both cases: both keys given, or neither given.
    if (single == perLayerSizes)
        throw ModelError (where + ": exactly one of kernel_size and kernel_sizes must be given");
    if (single)
        a.kernelSizes.assign ((std::size_t) n, json::positive (json::asInt (c.at ("kernel_size"), where + ".kernel_size"), where + ".kernel_size"));
    else
    {
        a.kernelSizes = parseInts (c.at ("kernel_sizes"), where + ".kernel_sizes");
        if ((int) a.kernelSizes.size() != n)
            throw ModelError (where + ".kernel_sizes: expected " + std::to_string (n) + " entries, one per layer");
    }

    a.activations = perLayer (json::require (c, "activation", where), n, where + ".activation", Activation::parse);
    if (json::hasValue (c, "gating_mode"))
        a.gating = perLayer (c.at ("gating_mode"), n, where + ".gating_mode", parseGating);
    else
    {
        // The boolean gated key is read only when gating_mode is absent; if it is missing or
        // false, every layer is ungated.
        const bool gated = json::hasValue (c, "gated") && json::asBool (c.at ("gated"), where + ".gated");
        a.gating.assign ((std::size_t) n, gated ? GatingMode::gated : GatingMode::none);
    }

    // Every layer's secondary activation defaults to sigmoid and is replaced only where the config
    // gives one.
    Activation sigmoid;
    sigmoid.params.kind = simd::ActivationKind::sigmoid;
    a.secondaryActivations.assign ((std::size_t) n, sigmoid);
    if (json::hasValue (c, "secondary_activation"))
    {
        const auto& value = c.at ("secondary_activation");
        // A per-layer secondary list is accepted only alongside a per-layer gating list.
        if (value.is_array() && ! (json::hasValue (c, "gating_mode") && c.at ("gating_mode").is_array()))
            throw ModelError (where + ".secondary_activation: a list needs gating_mode as a list too");
        if (value.is_array() && (int) value.size() != n)
            throw ModelError (where + ".secondary_activation: expected " + std::to_string (n) + " entries, one per layer");
        for (int l = 0; l < n; ++l)
        {
            // Ungated layers never use the secondary activation, so their entry is not parsed at
            // all.
            if (a.gating[(std::size_t) l] == GatingMode::none)
                continue;   // unused, may be null or empty
            const auto& entry = value.is_array() ? value[(std::size_t) l] : value;
            if (! entry.is_null())
                a.secondaryActivations[(std::size_t) l] = Activation::parse (entry, where + ".secondary_activation");
        }
    }

    if (json::hasValue (c, "layer1x1"))
    {
        const auto& o = c.at ("layer1x1");
        // When the layer1x1 object is present, both active and groups are required.
        a.layer1x1Active = json::requireBool (o, "active", where + ".layer1x1");
        a.layer1x1Groups = json::positive (json::requireInt (o, "groups", where + ".layer1x1"), where + ".layer1x1.groups");
    }
    if (json::hasValue (c, "head1x1"))
    {
        const auto& o = c.at ("head1x1");
        a.head1x1Active = json::requireBool (o, "active", where + ".head1x1");
        a.head1x1OutChannels = json::positive (json::requireInt (o, "out_channels", where + ".head1x1"), where + ".head1x1.out_channels");
        a.head1x1Groups = json::positive (json::requireInt (o, "groups", where + ".head1x1"), where + ".head1x1.groups");
    }

    // Two head forms are accepted. A head object gives out channels, kernel size, bias and an
    // optional dilation. The flat head_size and head_bias keys leave kernel size and dilation at
    // the shape's defaults.
    if (json::hasValue (c, "head"))
    {
        const auto& h = c.at ("head");
        const std::string w = where + ".head";
        a.headOutChannels = json::positive (json::requireInt (h, "out_channels", w), w + ".out_channels");
        a.headKernelSize = json::positive (json::requireInt (h, "kernel_size", w), w + ".kernel_size");
        a.headBias = json::requireBool (h, "bias", w);
        a.headDilation = json::positive (json::optionalInt (h, "head_dilation", 1, w), w + ".head_dilation");
    }
    else if (json::hasValue (c, "head_size") && json::hasValue (c, "head_bias"))
    {
        a.headOutChannels = json::positive (json::requireInt (c, "head_size", where), where + ".head_size");
        a.headBias = json::requireBool (c, "head_bias", where);
    }
    else
        throw ModelError (where + ": needs a head, or head_size and head_bias");

    // Input and mix-in groups default to 1.
    a.groupsInput = json::positive (json::optionalInt (c, "groups_input", 1, where), where + ".groups_input");
    a.groupsMixin = json::positive (json::optionalInt (c, "groups_input_mixin", 1, where), where + ".groups_input_mixin");
    for (int s = 0; s < filmSlotCount; ++s)
        if (json::has (c, filmKeys[s]))
            a.films[(std::size_t) s] = parseFilm (c.at (filmKeys[s]), where + "." + filmKeys[s]);

    // A slimmable object without a method is ignored; slice_channels_uniform is the only method
    // accepted.
    if (json::has (c, "slimmable") && c.at ("slimmable").is_object())
    {
        const auto& s = c.at ("slimmable");
        const std::string method = json::hasValue (s, "method") ? json::asString (s.at ("method"), where + ".slimmable.method") : "";
        if (! method.empty() && method != "slice_channels_uniform")
            throw ModelError (where + ".slimmable: unknown method \"" + method + "\"");
        if (! method.empty())
        {
            const auto kwargs = json::hasValue (s, "kwargs") ? s.at ("kwargs") : nlohmann::json::object();
            // Without an explicit list, every width from 1 to channels is allowed, so channels 4
            // gives {1, 2, 3, 4}. The 1 << 16 cap bounds that generated list.
            if (json::hasValue (kwargs, "allowed_channels"))
                a.slimChannels = parseInts (kwargs.at ("allowed_channels"), where + ".slimmable.allowed_channels");
            else if (a.channels > (1 << 16))
                throw ModelError (where + ".channels: the layer is too large");
            else
                for (int ch = 1; ch <= a.channels; ++ch)
                    a.slimChannels.push_back (ch);
            // The list must rise strictly and end at channels, so the last entry is always the
            // full width.
            for (std::size_t i = 1; i < a.slimChannels.size(); ++i)
                if (a.slimChannels[i] <= a.slimChannels[i - 1])
                    throw ModelError (where + ".slimmable.allowed_channels: must be increasing");
            if (a.slimChannels.back() != a.channels)
                throw ModelError (where + ".slimmable.allowed_channels: the last entry must equal channels");
        }
    }
    return a;
}

PostHeadShape parsePostHead (const nlohmann::json& c, const std::string& where)
{
    PostHeadShape h;
    h.channels = json::positive (json::requireInt (c, "channels", where), where + ".channels");
    h.outChannels = json::positive (json::requireInt (c, "out_channels", where), where + ".out_channels");
    h.kernelSizes = parseInts (json::require (c, "kernel_sizes", where), where + ".kernel_sizes");
    h.activation = Activation::parse (json::require (c, "activation", where), where + ".activation");
    return h;
}
} // namespace

// Number of rows each FiLM slot modulates in a layer. These are the input channels before the
// conv, the gate rows around the conv and the mix-in, the condition channels before the mix-in,
// the bottleneck after activation, channels after the layer1x1 and the skip width after the
// head1x1.
int LayerArrayShape::filmWidth (FilmSlot slot, int layer) const
{
    switch (slot)
    {
        case convPre: return channels;
        case convPost:
        case mixinPost:
        case activationPre: return gateRows (layer);
        case mixinPre: return conditionSize;
        case activationPost: return bottleneck;
        case layer1x1Post: return channels;
        case head1x1Post: return skipWidth();
        default: return 0;
    }
}

int LayerArrayShape::receptiveField() const
{
    // A convolution with kernel k and dilation d reaches d * (k - 1) samples back. Dilations {1,
    // 2, 4} with kernel 3 and a one-tap head give 2 + 4 + 8 = 14.
    int rf = headDilation * (headKernelSize - 1);
    for (int l = 0; l < layerCount(); ++l)
        rf += dilations[(std::size_t) l] * (kernelSizes[(std::size_t) l] - 1);
    return rf;
}

int WaveNetShape::prewarmSamples() const
{
    // Starts at 1, or at the condition model's prewarm when there is one. It then adds each
    // array's reach and k - 1 for each post-head kernel.
    int p = condition ? condition->prewarmSamples() : 1;
    for (const auto& a : arrays)
        p += a.receptiveField();
    if (head)
        for (int k : head->kernelSizes)
            p += k - 1;
    return p;
}

bool WaveNetShape::isSlimmable() const
{
    for (const auto& a : arrays)
        if (! a.slimChannels.empty())
            return true;
    return false;
}

void WaveNetShape::checkConsistency() const
{
    // Without a condition model, the condition is the mono input, which has one channel.
    const int conditionChannels = condition ? condition->outputChannels() : 1;
    for (std::size_t i = 0; i < arrays.size(); ++i)
    {
        const auto& a = arrays[i];
        const std::string where = "WaveNet layer array " + std::to_string (i);
        // Arrays chain. The first takes the mono input. Each later one takes the previous array's
        // channels as its input size, and the previous head's output as its channels and skip
        // width.
        if (i == 0 && a.inputSize != 1)
            throw ModelError (where + ": input_size must be 1 (mono input)");
        if (i > 0)
        {
            const auto& previous = arrays[i - 1];
            if (a.inputSize != previous.channels)
                throw ModelError (where + ": input_size must equal the previous array's channels");
            if (a.channels != previous.headOutChannels)
                throw ModelError (where + ": channels must equal the previous array's head output channels");
            if (a.skipWidth() != previous.headOutChannels)
                throw ModelError (where + ": skip width must equal the previous array's head output channels");
        }
        if (a.conditionSize != conditionChannels)
            throw ModelError (where + ": condition_size must be " + std::to_string (conditionChannels));
        // A bottleneck that differs from channels needs the layer1x1 to map the activated rows
        // back to channels for the residual.
        if (a.bottleneck != a.channels && ! a.layer1x1Active)
            throw ModelError (where + ": a bottleneck different from channels needs an active layer1x1");
        if (a.films[layer1x1Post].active && ! a.layer1x1Active)
            throw ModelError (where + ": layer1x1_post_film needs an active layer1x1");
        if (a.films[head1x1Post].active && ! a.head1x1Active)
            throw ModelError (where + ": head1x1_post_film needs an active head1x1");
        for (int l = 0; l < a.layerCount(); ++l)
        {
            checkSlopes (a.activations[(std::size_t) l], a.bottleneck, where + " activation");
            checkSlopes (a.secondaryActivations[(std::size_t) l], a.bottleneck, where + " secondary_activation");
        }
        if (! a.slimChannels.empty())
        {
            // Slimming is accepted only for arrays with no condition model, post-head, groups,
            // head1x1, head kernel above 1, FiLM or gating.
            bool plain = ! condition && ! head && a.groupsInput == 1 && a.groupsMixin == 1 && a.layer1x1Groups == 1 && ! a.head1x1Active
                         && a.headKernelSize == 1;
            for (const auto& f : a.films)
                plain = plain && ! f.active;
            for (auto g : a.gating)
                plain = plain && g == GatingMode::none;
            if (! plain)
                throw ModelError (where + ": slimming is supported only for plain ungated layers without groups, head1x1, "
                                  "FiLM, condition model or head kernel");
        }
    }
    if (head)
    {
        // The head activation acts on the last array's head output. With more than one kernel, it
        // also acts on inner stages of head->channels width, so its slopes must fit both.
        checkSlopes (head->activation, arrays.back().headOutChannels, "WaveNet head activation");
        if (head->kernelSizes.size() > 1)
            checkSlopes (head->activation, head->channels, "WaveNet head activation");
    }
}

WaveNetShape WaveNetShape::parse (const nlohmann::json& config, double sampleRate)
{
    const std::string where = "WaveNet config";
    WaveNetShape shape;
    const auto& layers = json::require (config, "layers", where);
    if (! layers.is_array() || layers.empty())
        throw ModelError (where + ".layers: expected a non-empty list of layer arrays");
    for (std::size_t i = 0; i < layers.size(); ++i)
        shape.arrays.push_back (parseLayerArray (layers[i], where + ".layers[" + std::to_string (i) + "]"));
    // head_scale must be present and numeric; its value is not kept in the shape.
    json::asNumber (json::require (config, "head_scale", where), where + ".head_scale");
    if (json::hasValue (config, "head"))
    {
        shape.head = parsePostHead (config.at ("head"), where + ".head");
        // in_channels under head is optional but, when given, must match the last array's head
        // output.
        if (json::hasValue (config.at ("head"), "in_channels")
            && json::asInt (config.at ("head").at ("in_channels"), where + ".head.in_channels") != shape.arrays.back().headOutChannels)
            throw ModelError (where + ".head.in_channels: must equal the last array's head output channels");
    }
    // in_channels may be absent; any value other than 1 is rejected.
    if (json::optionalInt (config, "in_channels", 1, where) != 1)
        throw ModelError (where + ".in_channels: only mono models are supported");
    if (json::hasValue (config, "condition_dsp"))
    {
        const dspData nested = parseModelJson (config.at ("condition_dsp"));
        checkVersion (nested.version);
        if (nested.architecture != "WaveNet")
            throw ModelError (where + ".condition_dsp: only a WaveNet condition model is supported");
        // The two rates must both be known and equal, or both unknown (not positive). 48000 with a
        // nested 44100 throws, as does 48000 with a nested 0.
        const bool parentKnown = sampleRate > 0.0, nestedKnown = nested.expected_sample_rate > 0.0;
        if (parentKnown != nestedKnown || (parentKnown && sampleRate != nested.expected_sample_rate))
            throw ModelError (where + ".condition_dsp: its sample rate differs from the model's");
        // The nested config is parsed by this same function with its own rate, so a condition
        // model may itself have a condition model.
        shape.condition = std::make_shared<WaveNetShape> (parse (nested.config, nested.expected_sample_rate));
        shape.conditionWeights = nested.weights;
    }
    // The check runs after the condition model is set, because each array's condition_size must
    // match that model's output channels.
    shape.checkConsistency();
    return shape;
}
} // namespace nam
