#include "presets/UntrustedNumbers.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace Service
{
namespace
{
struct DoubleReading
{
    double value = 0.0;
    /** False when JUCE's reader would overflow on the text or misread it. */
    bool ordinary = true;
};

bool isDigit (char c) { return c >= '0' && c <= '9'; }

/** Steps past an optional sign; true for a minus. */
bool skipSign (const char*& t)
{
    if (*t != '-' && *t != '+')
        return false;
    return *t++ == '-';
}

/** JUCE's CharacterFunctions::readDoubleValue step by step (the digits kept, at most 18
    significant, go into a short buffer that strtod reads in the C locale), with the
    exponent counted in a wide, saturating integer instead of an int. */
DoubleReading readDouble (const juce::String& text)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr int maxSignificantDigits = 17 + 1;
    constexpr juce::int64 exponentCeiling = 1000000000000;
    // Beyond these JUCE's reader gives zero or an infinity without asking strtod.
    constexpr auto lowestExponent = std::numeric_limits<double>::min_exponent10 - 1;
    constexpr auto highestExponent = std::numeric_limits<double>::max_exponent10 + 1;

    const char* t = text.getCharPointer().findEndOfWhitespace().getAddress();
    char buffer[32] = {};
    char* write = buffer;

    const auto negative = skipSign (t);
    if (negative)
        *write++ = '-';

    if (*t == 'n' || *t == 'N')
    {
        if ((t[1] == 'a' || t[1] == 'A') && (t[2] == 'n' || t[2] == 'N'))
            return { std::numeric_limits<double>::quiet_NaN() };
        return {};
    }
    if (*t == 'i' || *t == 'I')
    {
        if ((t[1] == 'n' || t[1] == 'N') && (t[2] == 'f' || t[2] == 'F'))
            return { negative ? -inf : inf };
        return {};
    }

    int significantDigits = 0;
    juce::int64 extraExponent = 0;
    bool pointFound = false, leadingZeros = false;
    for (;; ++t)
    {
        if (isDigit (*t))
        {
            const auto digit = *t - '0';
            if (pointFound)
            {
                if (significantDigits >= maxSignificantDigits)
                    continue;
            }
            else
            {
                if (significantDigits >= maxSignificantDigits)
                {
                    ++extraExponent;
                    continue;
                }
                if (significantDigits == 0 && digit == 0)
                {
                    leadingZeros = true;
                    continue;
                }
            }
            *write++ = (char) ('0' + digit);
            ++significantDigits;
        }
        else if (! pointFound && *t == '.')
        {
            *write++ = '.';
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    if (! leadingZeros && significantDigits == 0)
        return {};

    DoubleReading reading;
    auto writeExponent = [&write] (juce::int64 exponent)
    {
        *write++ = (char) ('0' + exponent / 100);
        *write++ = (char) ('0' + exponent / 10 % 10);
        *write++ = (char) ('0' + exponent % 10);
    };

    if (*t == 'e' || *t == 'E')
    {
        *write++ = 'e';
        ++t;
        const auto positive = ! skipSign (t);

        juce::int64 exponent = 0;
        for (; isDigit (*t); ++t)
            exponent = juce::jmin (exponent * 10 + (*t - '0'), exponentCeiling);
        // JUCE counts the exponent in an int, which overflows long before this.
        reading.ordinary = exponent <= 100000000;

        exponent = extraExponent + (positive ? exponent : -exponent);
        if (exponent < lowestExponent)
        {
            reading.value = negative ? -0.0 : 0.0;
            return reading;
        }
        if (exponent > highestExponent)
        {
            reading.value = negative ? -inf : inf;
            return reading;
        }
        if (exponent < 0)
        {
            *write++ = '-';
            exponent = -exponent;
        }
        writeExponent (exponent);
    }
    else if (extraExponent > 0)
    {
        // JUCE writes this exponent unchecked, which it misreads from 1000 on.
        reading.ordinary = extraExponent < 1000;
        if (extraExponent > highestExponent)
        {
            reading.value = negative ? -inf : inf;
            return reading;
        }
        *write++ = 'e';
        writeExponent (extraExponent);
    }

    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
    reading.value = strtod_l (buffer, nullptr, cLocale);
    return reading;
}

/** JUCE's String::getIntValue, which is the C library's atoi: blanks, a sign, the
    digits that follow. The C standard leaves a value outside the int range undefined;
    glibc's atoi is (int) strtol, which saturates at the 64-bit range and then keeps the
    low 32 bits, and that is what this gives, without leaning on the library. */
int readInt (const juce::String& text)
{
    const char* t = text.toRawUTF8();
    while (*t == ' ' || (*t >= '\t' && *t <= '\r'))
        ++t;
    const auto negative = skipSign (t);

    // The magnitude saturates at 2^63 - 1, or 2^63 for a negative number.
    const auto limit = (juce::uint64) std::numeric_limits<juce::int64>::max() + (negative ? 1u : 0u);
    juce::uint64 magnitude = 0;
    for (; isDigit (*t); ++t)
    {
        const auto digit = (juce::uint64) (*t - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    const auto value = (juce::int64) (negative ? 0u - magnitude : magnitude);
    return (int) value;
}

int saturatingInt (double value)
{
    if (std::isnan (value))
        return 0;
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), value);
}
} // namespace

double UntrustedNumbers::toDouble (const juce::var& value)
{
    return value.isString() ? readDouble (value.toString()).value : (double) value;
}

int UntrustedNumbers::toInt (const juce::var& value)
{
    if (value.isString())
        return readInt (value.toString());
    if (value.isDouble())
        return saturatingInt ((double) value);
    return (int) value;
}

bool UntrustedNumbers::toBool (const juce::var& value)
{
    if (! value.isString())
        return (bool) value;

    const auto text = value.toString();
    const auto trimmed = text.trim();
    return readInt (text) != 0 || trimmed.equalsIgnoreCase ("true") || trimmed.equalsIgnoreCase ("yes");
}

void UntrustedNumbers::makeParameterValuesSafe (juce::ValueTree& state)
{
    // JUCE's parameter state reads the value of every child that names a parameter by
    // its "id", whatever the child's type (the last one binds), so every such child counts.
    static const juce::Identifier idProperty { "id" }, valueProperty { "value" };
    for (auto child : state)
    {
        if (! child.hasProperty (idProperty))
            continue;
        const auto* value = child.getPropertyPointer (valueProperty);
        if (value == nullptr || ! value->isString())
            continue;
        if (const auto reading = readDouble (value->toString()); ! reading.ordinary)
            child.setProperty (valueProperty, reading.value, nullptr);
    }
}
} // namespace Service
