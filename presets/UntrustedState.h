#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Service
{
/** The step from a parsed outside document (preset file, host state block) to the tree
    that replaces the engine's state, and the check that such a tree can be saved and
    read again.

    JUCE's value tree reads an attribute named "base64:<name>" as binary data of the
    size written before its first dot, with no check against the text: "-1." asks for
    every byte there is, "268435456." for 256 MB, and a "base64:value" beside a "value"
    gives one element two properties of one name. No state or preset of this program
    holds binary data, so documents with such an attribute are refused.

    A document inside every limit of UntrustedXml may still save beyond one: a restore
    adds properties and a child for each parameter, and JUCE's writer spells each
    character outside printable ASCII as a reference of up to ten bytes. A project
    whose next restore refuses it loses every setting, so a tree is accepted only when
    its save, as the engine writes it (host state, and preset file under any name), with
    everything the program writes into it later at its widest, stays inside the limits
    of UntrustedXml. */
class UntrustedState
{
public:
    /** The document's tree; an invalid tree with the reason in error when refused (an
        attribute JUCE would read as binary data, a text element as the root, or not
        enough memory). Never throws. */
    static juce::ValueTree fromXml (const juce::XmlElement& xml, juce::String& error);

    /** Whether the tree, once it replaces the state of processor's parameter state,
        saves as a host state and as a preset file within UntrustedXml's limits. Counted
        in: a child with a value for each parameter that no child names by "id", every
        parameter value at the widest text a save writes (in the child each parameter
        binds to, and in every other child naming it whose value the engine's repair
        writes over), and the properties the engine
        and its window write later (preset and slot names, window scale, buttons, the
        custom cabinet's path and flags) at their widest. */
    static juce::Result checkSavesWithinLimits (const juce::ValueTree& state, const juce::AudioProcessor& processor);

    /** Widest text a save writes for a parameter's value (JUCE's text for a float). */
    static constexpr int widestParameterValueText = 24;
};
} // namespace Service
