/*
 * Holds the factory preset names in their fixed order.
 */
#include "presets/FactoryPresetNames.h"

const juce::StringArray factoryPresetNames {
    "Singularity", "Flesh Reaver", "Iron Directive", "Matrix",       "Hivemind",
    "Cybernetic",  "Target Eliminator", "Kill Cycle", "Hostile",     "Assimilation",
    "Bio Forge",   "Protocol",     "Machine Alpha",  "Terminus",     "Activation",
    "Spine Eater", "Coil",         "Catalyst",       "Rib Grinder",  "Void Titan"
};

// Defined after the array in the same file, so it reads the already built array, which holds 20
// names.
const int numFactoryPresets = factoryPresetNames.size();
