/*
 * Gives typed, checked reads from parsed JSON configs, each throwing ModelError with a message
 * that names the value's place as where, a dot and the key. require finds a key, the as* functions
 * convert one value to one type, and requireInt, optionalInt and requireBool combine the two.
 * positive is applied on top where a count must be at least 1.
 */
#pragma once

#include "nam/ModelError.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace nam::json
{
/** Typed reads from a model config that fail with a message naming the key. */
inline const nlohmann::json& require (const nlohmann::json& object, const std::string& key, const std::string& where)
{
    if (! object.is_object())
        throw ModelError (where + ": expected a JSON object");
    const auto found = object.find (key);
    if (found == object.end())
        throw ModelError (where + ": missing key \"" + key + "\"");
    // The reference points into object, so it is valid only as long as object is.
    return *found;
}

inline bool has (const nlohmann::json& object, const std::string& key)
{
    return object.is_object() && object.contains (key);
}

inline bool hasValue (const nlohmann::json& object, const std::string& key)
{
    // A key set to null counts as absent, so optionalInt falls back to its default for it.
    return has (object, key) && ! object.at (key).is_null();
}

inline int asInt (const nlohmann::json& value, const std::string& what)
{
    constexpr auto smallest = std::numeric_limits<int>::min(), largest = std::numeric_limits<int>::max();
    const auto outOfRange = [&] { return ModelError (what + ": the integer is out of range"); };
    // Unsigned values are tested first, because nlohmann's is_number_integer is also true for
    // them. Any value above the int maximum is refused.
    if (value.is_number_unsigned())
    {
        const auto v = value.get<std::uint64_t>();
        if (v > (std::uint64_t) largest)
            throw outOfRange();
        return (int) v;
    }
    if (value.is_number_integer())
    {
        const auto v = value.get<std::int64_t>();
        if (v < smallest || v > largest)
            throw outOfRange();
        return (int) v;
    }
    if (value.is_number_float())
    {
        const double v = value.get<double>();
        // A float without a fraction is accepted, so 3.0 gives 3. The values 2.5, NaN and infinity
        // are refused, and 3e9 is out of range.
        if (! std::isfinite (v) || v != std::trunc (v))
            throw ModelError (what + ": expected an integer");
        if (v < (double) smallest || v > (double) largest)
            throw outOfRange();
        return (int) v;
    }
    throw ModelError (what + ": expected an integer");
}

inline double asNumber (const nlohmann::json& value, const std::string& what)
{
    if (! value.is_number())
        throw ModelError (what + ": expected a number");
    return value.get<double>();
}

/** A number stored as float: values beyond the float range are refused rather than cast. */
inline float asFloat (const nlohmann::json& value, const std::string& what)
{
    const double v = asNumber (value, what);
    // The negated test also refuses NaN, since every comparison with NaN is false. For example,
    // 1e39 exceeds the float maximum of about 3.4e38 and is refused.
    if (! (std::abs (v) <= (double) std::numeric_limits<float>::max()))
        throw ModelError (what + ": " + std::to_string (v) + " is out of the float range");
    return (float) v;
}

inline bool asBool (const nlohmann::json& value, const std::string& what)
{
    if (! value.is_boolean())
        throw ModelError (what + ": expected true or false");
    return value.get<bool>();
}

inline std::string asString (const nlohmann::json& value, const std::string& what)
{
    if (! value.is_string())
        throw ModelError (what + ": expected a string");
    return value.get<std::string>();
}

inline int requireInt (const nlohmann::json& o, const std::string& key, const std::string& where)
{
    return asInt (require (o, key, where), where + "." + key);
}

inline int optionalInt (const nlohmann::json& o, const std::string& key, int fallback, const std::string& where)
{
    // A missing or null key gives the fallback. A key that is present must still hold an int.
    return hasValue (o, key) ? asInt (o.at (key), where + "." + key) : fallback;
}

inline bool requireBool (const nlohmann::json& o, const std::string& key, const std::string& where)
{
    return asBool (require (o, key, where), where + "." + key);
}

inline int positive (int value, const std::string& what)
{
    // Zero and negative values are refused.
    if (value < 1)
        throw ModelError (what + " must be at least 1");
    return value;
}
} // namespace nam::json
