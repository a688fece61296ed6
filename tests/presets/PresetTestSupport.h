#pragma once

#include "engine/EqAudioProcessor.h"
#include "presets/PresetManager.h"
#include "resources/NamedResources.h"
#include "tests/presets/IsolatedEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelvo::test
{
inline juce::File isolatedRoot() { return juce::File (isolatedEnvironment.root.string()); }
inline juce::File isolatedTemp() { return juce::File (isolatedEnvironment.temp.string()); }

/** Empties the presets folder and points TMPDIR back at the binary's fresh temporary
    folder, emptied too. Refuses to touch anything outside the isolated root. */
inline void resetPresetsAndTemp()
{
    const auto& presets = Service::PresetManager::presetsDirectory;
    ASSERT_TRUE (presets.isAChildOf (isolatedRoot())) << presets.getFullPathName().toStdString();
    presets.deleteRecursively();
    presets.createDirectory();

    const auto temp = isolatedTemp();
    setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
    temp.deleteRecursively();
    temp.createDirectory();
}

inline juce::MemoryBlock readBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

inline juce::MemoryBlock resourceBytes (const char* name)
{
    int size = 0;
    const char* data = getNamedResource (name, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

/** Collects what is written to JUCE's logger while it lives. */
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

/** A processor with the engine's parameter layout and state type and nothing else, so
    that preset manager tests need no models or cabinets. */
class ParameterStateProcessor : public juce::AudioProcessor
{
public:
    ParameterStateProcessor() : state (*this, nullptr, "Vantorel", EqAudioProcessor::createParameterLayout()) {}

    const juce::String getName() const override { return "test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};

/** Sets a parameter by its plain value, as the host or a knob would. */
inline void setParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    auto* parameter = state.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float plainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return state.getRawParameterValue (id)->load();
}
} // namespace zelvo::test
