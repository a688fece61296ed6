#include "engine/EqAudioProcessor.h"

#include "editor/EqAudioProcessorEditor.h"
#include "presets/FactoryPresetNames.h"

EqAudioProcessor::EqAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "Vantorel", createParameterLayout())
{
    for (int slot = 0; slot < numPresetSlots; ++slot)
        presetSlotNames[(size_t) slot] = factoryPresetNames[slot]; // factory presets 1 to 5

    auto state = valueTreeState.state;
    state.setProperty ("presetName", factoryPresetNames[0], nullptr);
    state.setProperty ("version", "2.1.1", nullptr);
    state.setProperty ("presetPath", "", nullptr);

    presetManager = std::make_unique<Service::PresetManager> (valueTreeState);

    // The factory presets are installed once the factory cabinet list is filled.
    for (int number = 1; number <= numFactoryPresets; ++number)
        installFactoryPreset (number);
}

EqAudioProcessor::~EqAudioProcessor() = default;

const juce::String EqAudioProcessor::getName() const { return "Zelvo Krane"; }

void EqAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    juce::ignoreUnused (sampleRate, samplesPerBlock);
}

void EqAudioProcessor::releaseResources() {}

void EqAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ignoreUnused (midiMessages);
    juce::ScopedNoDenormals noDenormals;

    // Until the signal chain is in place the engine passes its input through; surplus
    // outputs (mono in, stereo out) get a copy of the first channel.
    const auto numInputs = getTotalNumInputChannels();
    for (int channel = numInputs; channel < buffer.getNumChannels(); ++channel)
    {
        if (numInputs > 0)
            buffer.copyFrom (channel, 0, buffer, 0, 0, buffer.getNumSamples());
        else
            buffer.clear (channel, 0, buffer.getNumSamples());
    }
}

double EqAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool EqAudioProcessor::acceptsMidi() const { return false; }
bool EqAudioProcessor::producesMidi() const { return false; }
bool EqAudioProcessor::isMidiEffect() const { return false; }
bool EqAudioProcessor::hasEditor() const { return true; }
int EqAudioProcessor::getNumPrograms() { return 1; }
int EqAudioProcessor::getCurrentProgram() { return 0; }
void EqAudioProcessor::setCurrentProgram (int) {}
const juce::String EqAudioProcessor::getProgramName (int) { return {}; }
void EqAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* EqAudioProcessor::createEditor()
{
    // The standalone program's single main window gets the system's own title bar.
    if (wrapperType == wrapperType_Standalone && juce::TopLevelWindow::getNumTopLevelWindows() == 1)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
            window->setUsingNativeTitleBar (true);

    return new EqAudioProcessorEditor (*this, valueTreeState);
}

bool EqAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    if (! isMonoOrStereo (output) || ! isMonoOrStereo (input))
        return false;

    return ! (input == juce::AudioChannelSet::stereo() && output == juce::AudioChannelSet::mono());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new EqAudioProcessor();
}
