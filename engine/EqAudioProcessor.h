#pragma once

#include "dsp/ImpulseResponse.h"
#include "dsp/NoiseGate.h"
#include "dsp/ResamplingContainer.h"
#include "nam/DSP.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "engine/DelayStage.h"
#include "engine/GuardedParameters.h"
#include "engine/ParameterFollower.h"
#include "engine/PitchDetector.h"
#include "engine/ReverbStage.h"
#include "engine/ToneStage.h"
#include "presets/OwnedTemporaryFile.h"
#include "presets/PresetManager.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The audio engine: the one audio processor of the system, created by each wrapper
    through createPluginFilter. It owns the parameter state and its tree, the amp and
    boost models, the cabinets, the signal chain and the members the editor keeps
    between its openings.

    Threads: construction, the editor, model and cabinet selection run on the message
    thread; prepareToPlay never overlaps processBlock; processBlock runs on the host's
    audio thread and touches only atomics, raw parameter values and audio-thread
    members: it allocates, locks and frees nothing. */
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
    /** Restores a host state block, or logs why it was refused (and changes nothing). */
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** setStateInformation's work: false with the reason when the block is refused, in
        which case nothing of the engine changed. */
    bool restoreState (const void* data, int sizeInBytes, juce::String& reason);
    /** The steps of a restore that need no engine: the block's container, its text
        through the door for outside XML, its root (a state of this program) and the
        tree read from it. An invalid tree with the reason when refused; restoreState
        then checks what needs the engine (that the state saves within the limits). */
    static juce::ValueTree readStateBlock (const void* data, int sizeInBytes, juce::String& reason);
    /** Why the last host state block handed to setStateInformation was refused; empty
        when it was restored or none came. */
    juce::String getLastStateRefusal() const;
    /** The type of the state tree, the root element of a saved state. */
    static constexpr const char* stateType = "Vantorel";
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The 32 host parameters, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Writes factory preset number (1 to 20) into the presets folder, by way of a
        temporary file, through the preset manager. Message thread, at construction.
        Logs a problem once per engine however many presets it stops. */
    void installFactoryPreset (int number);
    /** Creates this process's own file for writing fileName: in the private temporary
        folder, or, when that folder is refused (the reason in refusal), a save's hidden
        file in the presets folder. Check isValid: neither may be possible. */
    static std::unique_ptr<Service::OwnedTemporaryFile> createTemporaryPresetFile (const juce::String& fileName,
                                                                                  juce::String& refusal);
    /** Writes the bytes to own and parses them; a file of the private folder is then
        renamed over fileName there. The element, or nullptr with the reason in error
        when the bytes cannot be written or renamed or do not parse. */
    std::unique_ptr<juce::XmlElement> writeTemporaryPresetFile (Service::OwnedTemporaryFile& own, const char* data, int size,
                                                               const juce::String& fileName, juce::String& error);
    /** Removes the temporary files, in the private temporary folder and in the presets
        folder, that processes killed between their write and their rename left and that
        no running process can still be writing. Message thread, at construction. */
    static void removeAbandonedTemporaryFiles();

    /** Level readings in dB published at the end of every block; any thread. */
    float getInputLevel() const noexcept { return inputLevelDb.load (std::memory_order_relaxed); }
    float getOutputLevel() const noexcept { return outputLevelDb.load (std::memory_order_relaxed); }

    // Amp models ------------------------------------------------------------------
    void loadModels();
    void loadAmpModel (double gain, int index);
    void loadBoostModel();
    /** Stages the amp model that "amp gain" selects; a value on a half step also asks
        for a crossfade ("amp smooth"). Message thread or prepare step. */
    void updateAmpModel();
    /** Switches "amp smooth" off when the audio thread asked for it. Message thread:
        called before every new crossfade request, by the engine's own timer and by the
        editor's. */
    void clearAmpSmoothIfRequested();

    // Cabinets --------------------------------------------------------------------
    void loadFactoryIRs();
    void loadFactoryIR (int number, double sampleRate);
    void fillFactoryIRBox();
    void rebuildFactoryIRs (double sampleRate);
    void rebuildCustomIRs (double sampleRate);
    juce::StringArray loadCustomIRFolder (const juce::String& path);
    void updateIRSelection();
    void stageIR (std::shared_ptr<dsp::ImpulseResponse> ir);
    void clearIR();
    /** Chooses factory cabinet index (18, or any index outside the list: none) as a choice
        in the factory list does: stages it, switches the cabinet stage, puts the custom
        list on "Off", records the factory list as used last and writes "ir selection".
        Message thread. */
    void selectFactoryIR (int index);
    /** Chooses custom cabinet index (its "Off", or any index outside the list: none) as a
        choice in the custom list does, recording it in "customIR" and "customIrOff".
        Message thread. */
    void selectCustomIR (int index);
    static bool compareIRFileNames (const juce::File& a, const juce::File& b);
    /** A cabinet file's list text: its name without the extension; a name whose only
        '.' leads keeps it whole. */
    static juce::String impulseResponseName (const juce::File& file);
    /** The cabinet at a list index, built for the rate of the last rebuild, or nothing for
        an index outside the list. Message thread or prepare step. */
    std::shared_ptr<dsp::ImpulseResponse> getFactoryIR (int index);
    std::shared_ptr<dsp::ImpulseResponse> getCustomIR (int index);
    juce::String getCustomIRPath (int index) const;

    static constexpr int numPresetSlots = 5;
    static constexpr int numAmpModels = 19;
    static constexpr int numFactoryIRs = 18;
    static constexpr int maxBlockSize = 8192;

    // Parameter state. Declared before anything that holds a reference to it.
    juce::AudioProcessorValueTreeState valueTreeState;

    /** Writes a parameter's own value over one its tree brought and it ignored. */
    ParameterTreeRepair parameterTreeRepair { valueTreeState };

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
    // Written by the prepare step, which a host may run on its own thread while the
    // message thread selects cabinets.
    std::atomic<double> hostSampleRate { 48000.0 };

    // Flags the editor writes and the audio thread reads.
    std::atomic<bool> tunerEnabled { false };
    std::atomic<bool> muted { false };
    std::atomic<float> tunerReferenceHz { 440.0f };

    /** The tuner's analysis of the input while tunerEnabled is set; its reading is read
        by the editor (atomic fields). */
    PitchDetector pitchDetector;

    // The engine-owned cabinet lists the editor shows (message thread only).
    juce::ComboBox factoryIRBox, customIRBox;
    juce::ComboBox* lastTouchedIRBox = &factoryIRBox;
    std::atomic<bool> irEnabled { false };

    /** Raised by the audio thread when a crossfade has ended; lowered by the message
        thread once "amp smooth" is off. */
    std::atomic<bool> ampSmoothClearRequested { false };

private:
    void logInstallationProblem (const juce::String& line);
    void processChunk (juce::AudioBuffer<float>& buffer);
    void runNoiseGate (int numSamples);
    const double* runBoostAndAmpStages (int numSamples);
    void runModel (nam::DSP* model, dsp::ResamplingContainer& resampler, double* input, double* output, int numSamples);
    void runAmpStage (double* input, double* output, int numSamples);
    /** The model "amp gain" selects, or nothing for a value outside the list. */
    nam::DSP* ampModelForGain (float gain) const noexcept;
    void publishAmpModel (nam::DSP* model, bool crossfade) noexcept;
    void startFromSilenceIfIdle (nam::DSP* model) noexcept;
    void requestAmpSmoothClear() noexcept;
    void runCabinetStage (juce::AudioBuffer<float>& buffer, int numSamples);
    void takeOverIR() noexcept;
    void applyFadeIn (juce::AudioBuffer<float>& buffer, int numSamples);
    void registerIR (const std::shared_ptr<dsp::ImpulseResponse>& ir);
    void pruneIRReleasePool();
    void updateIRSelectionOnMessageThread();
    void applyCabinet (std::shared_ptr<dsp::ImpulseResponse> ir);
    void rebuildIRsForHostRate();
    std::shared_ptr<dsp::ImpulseResponse> entryForRate (std::vector<std::shared_ptr<dsp::ImpulseResponse>>& list,
                                                        const std::vector<std::shared_ptr<const dsp::ImpulseResponse::IRData>>& sources,
                                                        int index, double sampleRate);
    void followIRSelection();
    void applyScaleToOpenEditor();

    // Samples and states that are not finite (NaN, infinities): the input is cleaned
    // after the tuner and the input meter saw it, and a chain state that went bad anyway
    // is cleared before it reaches the host (audio thread, allocation-free), or at the
    // latest by the next prepare step.
    double silenceNonFiniteInput (const juce::AudioBuffer<float>& buffer, int numInputs, int numSamples) noexcept;
    void recoverFromNonFiniteOutput (juce::AudioBuffer<float>& buffer, int numOutputs, int numSamples) noexcept;
    void clearChainState() noexcept;
    void clearModelState (nam::DSP* model) noexcept;
    void clearNonFiniteState();

    /** The block callback a resampling container calls to run one model at 48000 Hz. */
    std::function<void (double**, double**, int)> setResamplingModelProcess (nam::DSP* model);

    // Amp models. Every model lives in ampModels or boostModel for the engine's whole
    // life, so the audio thread can hold plain pointers to them: the hand-over is one
    // lock-free atomic pointer exchange and nothing is ever released on the audio thread.
    std::vector<std::shared_ptr<nam::DSP>> ampModels;
    std::shared_ptr<nam::DSP> boostModel;
    // The staged model and its crossfade request travel in one word (the request in the
    // pointer's lowest bit, free by alignment), so the audio thread sees both or neither.
    std::atomic<std::uintptr_t> stagedAmpModel { 0 };
    nam::DSP* currentAmpModel = nullptr;  // audio thread
    nam::DSP* previousAmpModel = nullptr; // audio thread and prepare step
    bool crossfadeRequested = false;      // audio thread: the request taken with its model
    // Models run in the last and in this block (audio thread): a model that did not run
    // in the last block holds stale history and starts again from silence.
    std::array<nam::DSP*, 4> modelsRunLastBlock {}, modelsRunThisBlock {};
    dsp::ResamplingContainer ampResampler { 48000.0 }, previousAmpResampler { 48000.0 }, boostResampler { 48000.0 };
    const double modelSampleRate = 48000.0;
    uint32_t crossfadePosition = 0;
    int32_t crossfadeLength = 9600;
    struct FirstOrderLowPass
    {
        float b0 = 0.0f, b1 = 0.0f, a1 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    } crossfadeLowPass;

    // Cabinets. Every cabinet object is owned by irReleasePool (and by the lists while
    // listed). The audio thread holds plain pointers and publishes them in two hazard
    // slots, so that pruning on the message thread never destroys a cabinet the audio
    // thread may run.
    std::vector<std::shared_ptr<dsp::ImpulseResponse>> factoryIRs, customIRs;
    // Sources are the raw samples only: a convolver is built for the rate an entry is
    // chosen at, never for the file's own rate.
    std::vector<std::shared_ptr<const dsp::ImpulseResponse::IRData>> factoryIRSources, customIRSources;
    std::vector<juce::String> customIRPaths;
    double factoryIRRate = 0.0, customIRRate = 0.0; // rate of the last rebuild; 0: as loaded
    std::vector<juce::int64> customIRSizes;  // file identity of each custom entry, for reloads
    std::vector<juce::Time> customIRTimes;
    std::vector<std::shared_ptr<dsp::ImpulseResponse>> irReleasePool;
    juce::CriticalSection irListLock;
    // setStateInformation may come from any host thread.
    mutable juce::CriticalSection stateRefusalLock;
    juce::String lastStateRefusal;
    std::atomic<dsp::ImpulseResponse*> stagedIR { nullptr };
    std::atomic<bool> irClearRequested { false };
    dsp::ImpulseResponse* currentIR = nullptr; // audio thread
    std::atomic<dsp::ImpulseResponse*> irInUse { nullptr };      // hazard: currentIR
    std::atomic<dsp::ImpulseResponse*> irBeingTaken { nullptr }; // hazard: during take-over
    std::vector<double> irSamples;
    std::array<double*, 1> irBuffer {};
    // The host's largest block from the last prepare step (0 before it): cabinets plan
    // their convolution for it. Atomic for the same reason as hostSampleRate.
    std::atomic<size_t> preparedBlockSize { 0 };

    // Work buffers and smoothers (audio thread and prepare step).
    std::vector<double> monoBuffer, stageBuffer, crossfadeBuffer;
    juce::SmoothedValue<float> inputGainSmoother { 1.0f }, outputGainSmoother { 1.0f };
    juce::SmoothedValue<float> muteSmoother { 1.0f }, startFadeSmoother { 1.0f };
    // Readings start at the floor (silence): a window opened before audio runs shows no clip.
    juce::SmoothedValue<float> inputMeter { -100.0f }, outputMeter { -100.0f };
    std::atomic<float> inputLevelDb { -100.0f }, outputLevelDb { -100.0f };
    std::array<int, 2> fadeInPositions {};
    int fadeInLength = 24000;
    bool tunerWasEnabled = false;
    bool sampleRateUsable = true; // false after a prepare step at a rate the chain cannot run at
    int modelBlockSize = 1;       // the block size the models were last reset with
    int settledBlockSize = 0;     // the block size of the models' snapshots (0: none yet)

    ToneStage toneStage;
    DelayStage delayStage { getTotalNumInputChannels() };
    ReverbStage reverbStage;

    dsp::noise_gate::Trigger noiseGateTrigger;
    dsp::noise_gate::Gain noiseGateGain;

    // Raw parameter values, fetched once (every ID exists in the layout).
    std::atomic<float>* eq1Value = nullptr;
    std::atomic<float>* eq2Value = nullptr;
    std::atomic<float>* isGain2Value = nullptr;
    std::atomic<float>* delayMixValue = nullptr;
    std::atomic<float>* inputGainValue = nullptr;
    std::atomic<float>* noiseGateValue = nullptr;
    std::atomic<float>* ampSmoothValue = nullptr;
    std::atomic<float>* reverbValue = nullptr;
    std::atomic<float>* outputGainValue = nullptr;
    std::atomic<float>* ampGainValue = nullptr;

    // "ir selection" as last applied by a selection or a restore (message thread): the
    // follower applies only what differs, so a restored or loaded state is not taken
    // for a new choice in the factory list.
    int appliedIRSelection = 0;

    // What the factory preset installation has logged (message thread).
    juce::StringArray loggedInstallationProblems;

    /** Follows "amp gain" and "ir selection" from the host; declared near the end, so
        that it stops before anything it calls is destroyed. */
    std::unique_ptr<ParameterFollower> parameterFollower;

    // The engine's message-thread duties, window or not: it applies host changes the
    // follower collected from other threads, and settles "amp smooth" after a finished
    // crossfade (the audio thread only raises ampSmoothClearRequested, since it may not
    // post a message). Declared last, so it stops before anything it reaches goes.
    class MessageThreadDuties : public juce::Timer
    {
    public:
        explicit MessageThreadDuties (EqAudioProcessor& owner) : engine (owner) {}
        void timerCallback() override
        {
            if (engine.parameterFollower != nullptr)
                engine.parameterFollower->applyPending();
            engine.clearAmpSmoothIfRequested();
        }

    private:
        EqAudioProcessor& engine;
    };
    MessageThreadDuties messageThreadDuties { *this };

    friend struct EqAudioProcessorTestAccess; // white-box checks of the chain in tests
    friend struct EqAudioProcessorFaultAccess; // fault injection into stage states in tests

    JUCE_DECLARE_WEAK_REFERENCEABLE (EqAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessor)
};
