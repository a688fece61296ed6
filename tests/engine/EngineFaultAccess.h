#pragma once

// Reaches into the engine's stages to put a NaN where a fault would: the recovery tests
// need states that went bad although every input was clean.
#include "engine/EqAudioProcessor.h"

#include "nam/ModelFactory.h"

#include <limits>
#include <vector>

struct EqAudioProcessorFaultAccess
{
    enum class Stage
    {
        gateDetector,
        ampModel,
        ampResampler,
        toneFilters,
        cabinet,
        monoDelay,
        pingPongDelay,
        reverbRing,
    };

    /** Feeds one NaN into the stage directly, as if its own arithmetic had made one. */
    static void poison (EqAudioProcessor& engine, Stage stage)
    {
        constexpr int n = 16;
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        std::vector<double> doubles (n, nan), scratch (n, 0.0);
        double* in[1] = { doubles.data() };
        double* out[1] = { scratch.data() };
        juce::AudioBuffer<float> floats (2, n);
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (floats.getWritePointer (channel), (float) nan, n);

        switch (stage)
        {
            case Stage::gateDetector: engine.noiseGateTrigger.Process (in, 1, n); break;
            case Stage::ampModel: engine.currentAmpModel->process (in, out, n); break;
            case Stage::ampResampler:
                engine.ampResampler.ProcessBlock (in, out, n, [] (double** i, double** o, int frames)
                                                  { std::copy (i[0], i[0] + frames, o[0]); });
                break;
            case Stage::toneFilters: engine.toneStage.process (floats, 2, 0.0f, 0.0f); break;
            case Stage::cabinet: engine.currentIR->Process (in, 1, n); break;
            case Stage::monoDelay: engine.delayStage.monoDelays[0]->process (floats.getWritePointer (0), n, 8, 0.5f); break;
            case Stage::pingPongDelay: engine.delayStage.pingPongDelay->process (floats.getWritePointer (0), floats.getWritePointer (1), n, 8, 0.5f, 0.5f); break;
            case Stage::reverbRing: engine.reverbStage.reverbTails[0][100] = (float) nan; break;
        }
    }

    /** Whether the stage itself can tell that its state is not finite. */
    static bool canTell (Stage stage)
    {
        return stage != Stage::ampModel && stage != Stage::toneFilters && stage != Stage::cabinet;
    }

    /** Whether the stage's state is finite, as far as the stage can tell. */
    static bool isFinite (EqAudioProcessor& engine, Stage stage)
    {
        switch (stage)
        {
            case Stage::gateDetector: return engine.noiseGateTrigger.isStateFinite();
            case Stage::ampResampler: return engine.ampResampler.isHistoryFinite();
            case Stage::monoDelay:
            case Stage::pingPongDelay: return engine.delayStage.isStateFinite();
            case Stage::reverbRing: return engine.reverbStage.isStateFinite();
            case Stage::ampModel:
            case Stage::toneFilters:
            case Stage::cabinet: break;
        }
        return true;
    }

    static void runAmpStage (EqAudioProcessor& engine, double* input, double* output, int n) { engine.runAmpStage (input, output, n); }

    static bool cabinetRuns (const EqAudioProcessor& engine) { return engine.currentIR != nullptr && engine.irEnabled.load(); }
    static bool ampModelRuns (const EqAudioProcessor& engine) { return engine.currentAmpModel != nullptr; }

    /** Replaces the embedded amp models by gain-only ones (model k multiplies by
        (k + 1) / 100), which run in no time. */
    static void useGainModels (EqAudioProcessor& engine)
    {
        for (int k = 0; k < EqAudioProcessor::numAmpModels; ++k)
        {
            nam::dspData data;
            data.version = "0.5.4";
            data.architecture = "Linear";
            data.config = { { "receptive_field", 1 }, { "bias", false } };
            data.weights = { (float) (k + 1) / 100.0f };
            data.expected_sample_rate = 48000.0;
            engine.ampModels[(size_t) k] = nam::get_dsp (data);
        }
        engine.publishAmpModel (engine.ampModels[0].get(), false);
        engine.previousAmpModel = engine.ampModels[0].get();
        engine.currentAmpModel = nullptr;
    }
};
