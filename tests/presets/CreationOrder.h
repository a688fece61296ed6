#pragma once

#include "presets/PresetManager.h"

#include "Eventually.h"

#include <juce_core/juce_core.h>

namespace zelvo::test
{
/** Waits until a file created now in the folder of older is younger than older, by the
    creation time the preset list orders user presets by. That time is the file system's
    own (a file's birth time, not settable), read to the millisecond from a clock that
    ticks coarsely: two files written one after the other can share it. A probe file,
    never a preset, shows when the clock has moved on. Returns whether it did before the
    deadline. */
inline bool waitUntilCreatedNowIsYoungerThan (const juce::File& older)
{
    const auto probe = older.getParentDirectory().getChildFile (".creation-clock-probe");
    const auto olderTime = Service::PresetManager::getCreationTimeMs (older);
    const bool moved = eventually ([&]
    {
        probe.deleteFile();
        probe.create();
        return Service::PresetManager::getCreationTimeMs (probe) > olderTime;
    });
    probe.deleteFile();
    return moved;
}
} // namespace zelvo::test
