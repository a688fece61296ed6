#include "engine/EqAudioProcessor.h"

#include "editor/EqAudioProcessorEditor.h"
#include "presets/FactoryPresetNames.h"

namespace
{
// How soon a host change from another thread is applied, and a finished crossfade shows
// "amp smooth" off to the host.
constexpr int messageThreadPollMilliseconds = 10;
} // namespace

EqAudioProcessor::EqAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, stateType, createParameterLayout()),
      monoBuffer ((size_t) maxBlockSize, 0.0),
      stageBuffer ((size_t) maxBlockSize, 0.0),
      crossfadeBuffer ((size_t) maxBlockSize, 0.0)
{
    for (int slot = 0; slot < numPresetSlots; ++slot)
        presetSlotNames[(size_t) slot] = factoryPresetNames[slot]; // factory presets 1 to 5

    auto state = valueTreeState.state;
    state.setProperty ("presetName", factoryPresetNames[0], nullptr);
    state.setProperty ("version", "2.1.1", nullptr);
    state.setProperty ("presetPath", "", nullptr);

    presetManager = std::make_unique<Service::PresetManager> (valueTreeState);

    loadModels();
    loadFactoryIRs();

    // The gain-1.0 model is staged until the first prepare step selects by "amp gain".
    publishAmpModel (ampModels[0].get(), false);
    previousAmpModel = ampModels[0].get();

    irSamples.resize ((size_t) maxBlockSize);
    irBuffer[0] = irSamples.data();

    noiseGateTrigger.addListener (&noiseGateGain);

    customIRBox.setTextWhenNothingSelected ("Custom IRs");
    factoryIRBox.setTextWhenNothingSelected ("Factory IRs");
    fillFactoryIRBox();

    removeAbandonedTemporaryFiles();
    for (int number = 1; number <= numFactoryPresets; ++number)
        installFactoryPreset (number);

    eq1Value = valueTreeState.getRawParameterValue ("eq1");
    eq2Value = valueTreeState.getRawParameterValue ("eq2");
    isGain2Value = valueTreeState.getRawParameterValue ("is gain 2");
    delayMixValue = valueTreeState.getRawParameterValue ("delay mix");
    inputGainValue = valueTreeState.getRawParameterValue ("input gain");
    noiseGateValue = valueTreeState.getRawParameterValue ("noise gate");
    ampSmoothValue = valueTreeState.getRawParameterValue ("amp smooth");
    reverbValue = valueTreeState.getRawParameterValue ("reverb");
    outputGainValue = valueTreeState.getRawParameterValue ("output gain");
    ampGainValue = valueTreeState.getRawParameterValue ("amp gain");

    updateIRSelection();

    // A list choice writes "ir selection" itself: only a host's change differs from what
    // was applied, so the cabinet side is looked at from the timer, after any restore or
    // preset load that changed it has re-applied the whole selection.
    parameterFollower = std::make_unique<ParameterFollower> (
        valueTreeState, std::vector<ParameterFollower::Followed> {
                            { "amp gain", [this] { updateAmpModel(); }, true },
                            { "ir selection", [this] { followIRSelection(); }, false } });

    messageThreadDuties.startTimer (messageThreadPollMilliseconds);
}

EqAudioProcessor::~EqAudioProcessor()
{
    noiseGateTrigger.removeListener (&noiseGateGain);
}

const juce::String EqAudioProcessor::getName() const { return "Zelvo Krane"; }

void EqAudioProcessor::releaseResources() {}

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
