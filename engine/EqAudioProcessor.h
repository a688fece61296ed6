#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "presets/PresetManager.h"

#include <array>
#include <atomic>

/** The audio engine: the one audio processor of the system, created by each wrapper
    through createPluginFilter. It owns the parameter state and its tree, the signal
    chain and the members the editor keeps between its openings.

    Threads: construction, the editor and state calls run on the message thread;
    processBlock runs on the host's audio thread and touches only atomics, raw
    parameter values and audio-thread members. */
class EqAudioProcessor : public juce::AudioProcessor
{
public:
    EqAudioProcessor();
    ~EqAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The 32 host parameters, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Writes factory preset number (1 to 20) into the presets folder, by way of a
        temporary file, through the preset manager. Message thread, at construction. */
    void installFactoryPreset (int number);
    /** Writes the bytes to the temporary file fileName and parses it: returns the file
        and the parsed element (empty when the text does not parse). */
    std::pair<juce::File, std::unique_ptr<juce::XmlElement>>
        writeTemporaryPresetFile (const char* data, int size, const juce::String& fileName);

    static constexpr int numPresetSlots = 5;

    // Parameter state. Declared before anything that holds a reference to it.
    juce::AudioProcessorValueTreeState valueTreeState;

    /** Lists, loads, saves and deletes presets. Declared after valueTreeState: it listens
        to the state tree and must go first. */
    std::unique_ptr<Service::PresetManager> presetManager;

    /** The quick-preset slots' preset names, p1 to p5. */
    std::array<juce::String, numPresetSlots> presetSlotNames;

    // Editor selection state, kept here so that it survives closing the window.
    // Message thread only, except where atomic.
    juce::String mainKnobParameterID { "amp gain" };
    bool editorJustOpened = false;
    bool selectOnNextSlotClick = true;
    bool presetListVisible = false;
    int lastPresetButton = 0;
    int lastBottomButton = 0;
    std::atomic<bool> fadeInRequested { false };
    double editorScale = 0.75;
    double hostSampleRate = 48000.0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessor)
};
