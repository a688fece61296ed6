#pragma once

#include "nam/simd/Kernels.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nam
{
/** A parsed activation: the kernel's function and parameters, and for PReLU with a
    list the slope of each channel. */
struct Activation
{
    simd::ActivationParams params;
    std::vector<float> channelSlopes;

    /** Reads the string or {"type": ...} form; throws ModelError for an unknown name. */
    static Activation parse (const nlohmann::json& value, const std::string& where);

    /** Applies it to rows [0, numRows) of a block; row r is channel r. */
    void apply (const simd::KernelTable& kernels, float* const* rows, int numRows, int frames) const;

    /** The same, also adding each activated row into sums[r]. */
    void applyAndAccumulate (const simd::KernelTable& kernels, float* const* rows, float* const* sums, int numRows, int frames) const;

    bool isIdentity() const { return params.kind == simd::ActivationKind::identity && channelSlopes.empty(); }
};
} // namespace nam
