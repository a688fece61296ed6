#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace Service
{
/** Numbers and flags read from text that came from outside (preset files and host
    state blocks hold every value as text).

    JUCE's readers of such text overflow an int on a long exponent ("1e9999999999")
    and hand integers to the C library's atoi, undefined outside the int range. These
    read the same grammar (leading blanks, sign, the longest numeric prefix, "nan" and
    "inf", "true" and "yes" for flags) with the same result for every ordinary text,
    and with a defined one for every other: an exponent too large gives an infinity or
    zero, an integer too large what glibc's atoi gave. Values that are already numbers
    convert as juce::var does, except that a double outside the int range saturates. */
class UntrustedNumbers
{
public:
    static double toDouble (const juce::var& value);
    static int toInt (const juce::var& value);
    static bool toBool (const juce::var& value);

    /** Replaces the "value" text of each child with an "id" ("PARAM", or any other type:
        JUCE's parameter state binds by id alone) that JUCE's reader would not read
        safely by the number it stands for; ordinary text stays as it is (and is
        saved again as it was). Called before a tree replaces the parameter state,
        whose own reading of the values cannot be changed. */
    static void makeParameterValuesSafe (juce::ValueTree& state);
};
} // namespace Service
