#pragma once

#include <juce_core/juce_core.h>

/** Moves a file (or folder, or link: the entry itself) out of the way under a name
    next to it that says why and when: "<name>.unreadable-<UTC date and time>", with
    "-2", "-3"... added when that name is taken. An earlier kept copy is never
    replaced. Returns the new name, or an invalid File with the reason in error. */
juce::File keepAside (const juce::File& file, juce::String& error);
