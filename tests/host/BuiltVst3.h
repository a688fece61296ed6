// The built VST3 bundle as a host's scan finds it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace zelvo::test
{
/** Scans the bundle the build made; fails the test unless it holds exactly one plug-in.
    Call through ASSERT_NO_FATAL_FAILURE. */
inline void describeBuiltVst3 (juce::VST3PluginFormat& format, juce::PluginDescription& description)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, ZELVO_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1) << "no plug-in found in " << ZELVO_VST3_BUNDLE;
    description = *found[0];
}
} // namespace zelvo::test
