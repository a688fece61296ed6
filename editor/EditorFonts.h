#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Fonts of the editor by the typeface names its design uses ("Arial", "Impact").
    Those typefaces are often not installed (Linux in particular), so each name is
    mapped to the nearest installed face; a name with no installed match falls back to
    JUCE's default sans-serif typeface. The mapping lives here and nowhere else. */
namespace EditorFonts
{
/** The installed typeface used for a design name, or JUCE's default sans-serif name. */
juce::String typefaceNameFor (const juce::String& designName);

/** Extra style flags a substitute needs to look like the design face (a condensed
    plain face standing in for a heavy display face is drawn bold). */
int extraStyleFlagsFor (const juce::String& designName);

/** A font of the design typeface (or its substitute) at the height and style given. */
juce::Font make (const juce::String& designName, float height, int styleFlags = juce::Font::plain);
} // namespace EditorFonts
