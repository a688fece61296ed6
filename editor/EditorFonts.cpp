/*
 * Maps the editor's design typeface names to installed faces: an installed design name is used as
 * is, otherwise its substitute row is tried candidate by candidate, and otherwise JUCE's default
 * sans-serif name is returned. make joins the chosen name with the caller's style flags and any
 * extra flags the substitute row adds. The installed-name list is read once and kept for the life
 * of the process.
 */
#include "editor/EditorFonts.h"

namespace EditorFonts
{
namespace
{
// One table row: the design name it answers for, up to three faces tried in order, and the style
// flags added when a substitute stands in.
struct Substitute
{
    const char* designName;
    const char* candidates[3];
    int extraStyle;
};

// Metric-compatible or close free faces first, DejaVu Sans as the common last resort.
const Substitute substitutes[] = {
    { "Arial", { "Arial", "Nimbus Sans", "DejaVu Sans" }, juce::Font::plain },
    { "Helvetica", { "Helvetica", "Nimbus Sans", "DejaVu Sans" }, juce::Font::plain },
    { "Impact", { "Impact", "Nimbus Sans Narrow", "DejaVu Sans Condensed" }, juce::Font::bold },
};

const juce::StringArray& installedTypefaceNames()
{
    // Built once on first use, so a face installed while the program runs is not seen.
    static const juce::StringArray names = juce::Font::findAllTypefaceNames();
    return names;
}

const Substitute* findSubstitute (const juce::String& designName)
{
    // Matches ignoring case, so "arial" finds the Arial row.
    for (const auto& substitute : substitutes)
        if (designName.equalsIgnoreCase (substitute.designName))
            return &substitute;
    return nullptr;
}

bool isInstalled (const juce::String& name)
{
    // The true argument makes the lookup ignore case.
    return installedTypefaceNames().contains (name, true);
}
} // namespace

juce::String typefaceNameFor (const juce::String& designName)
{
    if (isInstalled (designName))
        return designName;

    // Candidates are tried in table order: without Impact, "Impact" becomes Nimbus Sans Narrow if
    // installed, else DejaVu Sans Condensed.
    if (const auto* substitute = findSubstitute (designName))
        for (const auto* candidate : substitute->candidates)
            if (isInstalled (candidate))
                return candidate;

    return juce::Font::getDefaultSansSerifFontName();
}

int extraStyleFlagsFor (const juce::String& designName)
{
    // The design face itself needs no help.
    if (isInstalled (designName))
        return juce::Font::plain;

    const auto* substitute = findSubstitute (designName);
    // A name with no row gets no extra flags, even though it is drawn in the default face.
    return substitute != nullptr ? substitute->extraStyle : juce::Font::plain;
}

juce::Font make (const juce::String& designName, float height, int styleFlags)
{
    // Flags are OR-ed, so make ("Impact", 20.0f) without Impact installed gives a bold substitute.
    return juce::Font (typefaceNameFor (designName), height, styleFlags | extraStyleFlagsFor (designName));
}
} // namespace EditorFonts
