// Numbers and flags read from outside text: the same value as JUCE's readers for every
// text they read safely, a defined one for the texts they overflow on.
#include "presets/UntrustedNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Service::UntrustedNumbers;

namespace
{
// Expected result for texts whose exponent or digit count overflows, and an input that toInt must
// saturate to the lowest int.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr int lowestInt = std::numeric_limits<int>::min();

// Builds a run of one digit, so digits (3) is "777"; used for texts far longer than any number the
// readers hold exactly.
juce::String digits (int count, char digit = '7') { return juce::String::repeatedString (juce::String::charToString (digit), count); }

/** Texts JUCE's readers handle without overflow: JUCE is the reference. */
juce::StringArray ordinaryTexts()
{
    // Whitespace of every kind, lone signs, partial exponents, spellings of nan and inf, leading
    // zeros, and texts on each side of the 32-bit boundaries. JUCE reads each of these without
    // overflow, so its answer is the expected one.
    juce::StringArray texts { "0", "1", "-1", "0.75", "1.0", "8.600000381469727", "2.980232238769531e-7", "-94.19999694824219",
                              "  0.75", "\t\n1.5 ", "0.75  ", "+5", "-0", "-0.0", ".5", "-.5", "5.", ".", "-", "+", "",
                              "abc", "12abc", "1,5", "1e", "1e+", "1E5", "1e-5", "1e308", "1e309", "1e310", "-1e400", "1e-308",
                              "1e-320", "1e-400", "4e-324", "nan", "NaN", "-nan", "nano", "inf", "-inf", "Infinity", "-INF",
                              "in", "0x10", "007", "0.000000000000000000001", "00000.5e3", "1e0000000000000000002",
                              "123456789012345678901234567890", "0.123456789012345678901234567890", "2147483647",
                              "2147483648", "4294967295", "4294967296", "99999999999", "-99999999999", "-2147483647",
                              "\v+7", "\f-7", "+-7", "-+7", "- 7", "1.0000000000000001120", "-1.0000000000000001120",
                              "true", "TRUE ", " yes", "Yes", "false", "no", "2", "0.5", " -3 ", "1e99999999" };
    // Long digit runs on their own, inside a fraction with an exponent, and balanced by a negative
    // exponent.
    texts.add (digits (400));
    texts.add ("0." + digits (400) + "e-5");
    texts.add (digits (30) + "e-40");
    texts.add (digits (2000) + "e-2000");
    return texts;
}
} // namespace

// Each ordinary text is wrapped in a var, so all three readers take the string path.
TEST (UntrustedNumbers, OrdinaryTextReadsAsJuceReadsIt)
{
    for (const auto& text : ordinaryTexts())
    {
        const juce::var value (text);
        const auto expected = text.getDoubleValue();
        const auto actual = UntrustedNumbers::toDouble (value);
        // NaN never equals itself, so it is only checked as NaN. Otherwise the sign bit is
        // compared too, so that "-0" must read as negative zero, not as 0.
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (actual)) << text;
        else
            EXPECT_TRUE (actual == expected && std::signbit (actual) == std::signbit (expected))
                << text << ": " << actual << " instead of " << expected;
        // toBool is held to the var's own bool conversion of the same text.
        EXPECT_EQ (UntrustedNumbers::toInt (value), text.getIntValue()) << text;
        EXPECT_EQ (UntrustedNumbers::toBool (value), (bool) value) << text;
    }
}

TEST (UntrustedNumbers, TextJuceOverflowsOnHasADefinedValue)
{
    // Exponents past the int range and digit runs of thousands with no exponent. Too large gives
    // an infinity with the text's sign; too small gives positive zero.
    const std::pair<juce::String, double> doubles[] = {
        { "1e9999999999", inf }, { "-1e9999999999", -inf }, { "1e-9999999999", 0.0 }, { "0.5e+99999999999999999999", inf },
        { "1e2147483648", inf }, { "7e-2147483649", 0.0 }, { digits (2000), inf }, { "-" + digits (5000), -inf },
        { "1e999999999", inf },
    };
    // EXPECT_DOUBLE_EQ counts equal infinities as equal, so the sign is checked separately.
    for (const auto& [text, expected] : doubles)
    {
        const auto actual = UntrustedNumbers::toDouble (text);
        EXPECT_DOUBLE_EQ (actual, expected) << text.substring (0, 40);
        EXPECT_EQ (std::signbit (actual), std::signbit (expected)) << text.substring (0, 40);
    }

    // Integers as glibc's atoi gives them: saturated at the 64-bit range, then the low
    // 32 bits.
    const std::pair<const char*, int> ints[] = {
        { "-2147483648", lowestInt }, { " -2147483648 ", lowestInt }, { "-6442450944", lowestInt }, { "2147483648", lowestInt },
        { "-4294967296", 0 }, { "-2147483649", 2147483647 }, { "99999999999", 1215752191 },
        { "9223372036854775807", -1 }, { "99999999999999999999", -1 }, { "-9223372036854775808", 0 },
        { "-99999999999999999999", 0 }, { "+4294967297", 1 },
    };
    // Worked examples: "99999999999" less 23 × 2^32 leaves 1215752191. "9223372036854775807" keeps
    // its low 32 bits, all ones, which is -1. toBool follows toInt, so "-4294967296" reads false
    // although its text is not zero.
    for (const auto& [text, expected] : ints)
    {
        EXPECT_EQ (UntrustedNumbers::toInt (juce::var (text)), expected) << text;
        EXPECT_EQ (UntrustedNumbers::toBool (juce::var (text)), expected != 0) << text;
    }
}

// Values that are numbers already: ints pass through, doubles truncate toward zero, out-of-range
// doubles saturate, and NaN or void give 0.
TEST (UntrustedNumbers, ValuesThatAreNumbersAlreadyConvertAsVarsDoWithDoublesSaturating)
{
    EXPECT_EQ (UntrustedNumbers::toInt (3), 3);
    EXPECT_EQ (UntrustedNumbers::toInt (2.9), 2);
    EXPECT_EQ (UntrustedNumbers::toInt (-2.9), -2);
    EXPECT_EQ (UntrustedNumbers::toInt (1.0e300), std::numeric_limits<int>::max());
    EXPECT_EQ (UntrustedNumbers::toInt (-inf), lowestInt);
    EXPECT_EQ (UntrustedNumbers::toInt (std::nan ("")), 0);
    EXPECT_EQ (UntrustedNumbers::toInt (juce::var()), 0);
    EXPECT_EQ (UntrustedNumbers::toDouble (0.75), 0.75);
    EXPECT_EQ (UntrustedNumbers::toDouble (true), 1.0);
    EXPECT_EQ (UntrustedNumbers::toDouble (juce::var()), 0.0);
    EXPECT_TRUE (UntrustedNumbers::toBool (true));
    EXPECT_FALSE (UntrustedNumbers::toBool (0.0));
    EXPECT_FALSE (UntrustedNumbers::toBool (juce::var()));
}

TEST (UntrustedNumbers, OnlyParameterValuesJuceWouldMisreadAreReplaced)
{
    // A property on the root that JUCE would misread, which this call must leave as it is.
    juce::ValueTree state ("Vantorel");
    state.setProperty ("lastPresetButton", "-2147483648", nullptr);
    // "kept", "blank" and "huge" are texts JUCE reads without overflow, so they must come back
    // untouched. The others overflow, and "number" is already a double.
    const std::pair<const char*, juce::var> values[] = {
        { "kept", "8.600000381469727" }, { "blank", "  4 " }, { "huge", "1e400" }, { "overflow", "1e9999999999" },
        { "negative", "-1e9999999999" }, { "tiny", "1e-9999999999" }, { "long", juce::var (digits (1500)) }, { "number", 2.5 },
    };
    for (const auto& [id, value] : values)
        state.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    // A value on a child with no id is not a parameter value, so it stays text.
    state.appendChild (juce::ValueTree ("other", { { "value", "1e9999999999" } }), nullptr);
    // JUCE's parameter state binds a child of any type by its id.
    state.appendChild (juce::ValueTree ("PARUM", { { "id", "misspelt" }, { "value", "1e9999999999" } }), nullptr);

    // Rewrites the tree in place.
    UntrustedNumbers::makeParameterValuesSafe (state);

    // Finds the first child with that id, whatever the child's type.
    auto valueOf = [&state] (const char* id) { return state.getChildWithProperty ("id", id)["value"]; };
    // A kept value stays a string, not a number with the same value.
    EXPECT_TRUE (valueOf ("kept").isString());
    EXPECT_EQ (valueOf ("kept").toString(), "8.600000381469727");
    EXPECT_EQ (valueOf ("blank").toString(), "  4 ");
    EXPECT_EQ (valueOf ("huge").toString(), "1e400");
    // An overflowing text is replaced by a double holding its defined value.
    EXPECT_TRUE (valueOf ("overflow").isDouble());
    EXPECT_EQ ((double) valueOf ("overflow"), inf);
    EXPECT_EQ ((double) valueOf ("negative"), -inf);
    EXPECT_TRUE (valueOf ("tiny").isDouble());
    EXPECT_EQ ((double) valueOf ("tiny"), 0.0);
    // The 1500-digit run saturates to infinity.
    EXPECT_EQ ((double) valueOf ("long"), inf);
    EXPECT_EQ ((double) valueOf ("number"), 2.5);
    // Only parameter values: the properties are read through UntrustedNumbers by the engine.
    EXPECT_EQ (state["lastPresetButton"].toString(), "-2147483648");
    EXPECT_EQ (state.getChildWithName ("other")["value"].toString(), "1e9999999999");
    // The PARUM child is still rewritten, because it carries an id.
    EXPECT_TRUE (valueOf ("misspelt").isDouble());
    EXPECT_EQ ((double) valueOf ("misspelt"), inf);
}
