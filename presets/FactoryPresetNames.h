#pragma once

#include <juce_core/juce_core.h>

/** The 20 factory presets, in their fixed order: index n - 1 holds factory preset n.
    Shared by the engine (installation, quick-slot defaults) and the preset manager
    (ordering, telling factory from user presets). */
extern const juce::StringArray factoryPresetNames;

/** The size of factoryPresetNames. */
extern const int numFactoryPresets;
