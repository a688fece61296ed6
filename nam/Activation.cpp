/*
 * Turns a model file's activation entry into kernel parameters, then hands those and any
 * per-channel slopes to the kernel table. The entry can be a bare name or an object with a "type"
 * and optional numbers. parse() throws ModelError with the where path for an unknown name or a bad
 * slope list. Both apply calls pass null slopes when the list is empty, so the kernel then works
 * from params alone.
 */
#include "nam/Activation.h"

#include "nam/JsonAccess.h"
#include "nam/ModelError.h"

namespace nam
{
namespace
{
float numberOr (const nlohmann::json& object, const char* key, float fallback, const std::string& where)
{
    // When json::hasValue reports no value the fallback is used. Otherwise asFloat reports a bad
    // value under where.key.
    return json::hasValue (object, key) ? json::asFloat (object.at (key), where + "." + key) : fallback;
}
} // namespace

Activation Activation::parse (const nlohmann::json& value, const std::string& where)
{
    using simd::ActivationKind;
    const bool isObject = value.is_object();
    // In the object form "type" is required, and in either form the name must be a string.
    const std::string name = isObject ? json::asString (json::require (value, "type", where), where + ".type")
                                      : json::asString (value, where);
    Activation a;
    auto& p = a.params;
    if (name == "Tanh")
        p.kind = ActivationKind::tanh;
    else if (name == "Hardtanh")
        p.kind = ActivationKind::hardTanh;   // bounds are always +-1, whatever the file says
    else if (name == "Fasttanh")
        p.kind = ActivationKind::fastTanh;
    else if (name == "ReLU")
        p.kind = ActivationKind::relu;
    else if (name == "LeakyReLU")
    {
        p.kind = ActivationKind::leakyRelu;
        // A bare "LeakyReLU" string keeps the slope that ActivationParams starts with.
        if (isObject)
            p.slope = numberOr (value, "negative_slope", 0.01f, where);
    }
    else if (name == "PReLU")
    {
        p.kind = ActivationKind::leakyRelu;
        // PReLU shares the leaky kernel. A list gives one slope per channel; otherwise a single
        // slope is used, defaulting to 0.01.
        if (isObject && json::hasValue (value, "negative_slopes"))
        {
            const auto& slopes = value.at ("negative_slopes");
            // An empty list is refused, because an empty channelSlopes makes apply() pass no
            // per-channel slopes.
            if (! slopes.is_array() || slopes.empty())
                throw ModelError (where + ".negative_slopes: expected a list of numbers");
            for (const auto& s : slopes)
                a.channelSlopes.push_back (json::asFloat (s, where + ".negative_slopes"));
        }
        else if (isObject)
            p.slope = numberOr (value, "negative_slope", 0.01f, where);
    }
    else if (name == "Sigmoid")
        p.kind = ActivationKind::sigmoid;
    else if (name == "SiLU")
        p.kind = ActivationKind::silu;
    else if (name == "Hardswish")
        p.kind = ActivationKind::hardSwish;
    else if (name == "LeakyHardtanh" || name == "LeakyHardTanh")
    {
        p.kind = ActivationKind::leakyHardTanh;
        if (isObject)
        {
            // Each bound and slope defaults separately. {"type":"LeakyHardtanh","max_val":2} keeps
            // min -1 and both slopes at 0.01.
            p.minValue = numberOr (value, "min_val", -1.0f, where);
            p.maxValue = numberOr (value, "max_val", 1.0f, where);
            p.minSlope = numberOr (value, "min_slope", 0.01f, where);
            p.maxSlope = numberOr (value, "max_slope", 0.01f, where);
        }
    }
    else if (name == "Softsign")
        p.kind = ActivationKind::softSign;
    else
        throw ModelError (where + ": unknown activation \"" + name + "\"");
    return a;
}

void Activation::apply (const simd::KernelTable& kernels, float* const* rows, int numRows, int frames) const
{
    kernels.activate (params, channelSlopes.empty() ? nullptr : channelSlopes.data(), rows, numRows, frames);
}

void Activation::applyAndAccumulate (const simd::KernelTable& kernels, float* const* rows, float* const* sums, int numRows,
                                     int frames) const
{
    kernels.activateAccumulate (params, channelSlopes.empty() ? nullptr : channelSlopes.data(), rows, sums, numRows, frames);
}
} // namespace nam
