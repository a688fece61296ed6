// Amp and boost models: loading from the embedded model files, selection by "amp gain",
// the hand-over to the audio thread and the 0.2 s low-passed crossfade.
#include "engine/EqAudioProcessor.h"

#include "nam/ArchitectureRegistry.h"
#include "nam/ModelFactory.h"
#include "resources/NamedResources.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace
{
/** Builds a model from one model file's JSON text, read by the kit's own model-file
    loader; nothing when the text is not a model file or the kit refuses the model. */
std::shared_ptr<nam::DSP> buildModel (const char* data, int size)
{
    if (data == nullptr || size <= 0)
        return {};

    // A file the kit refuses leaves its slot empty; the stage then passes audio through.
    try
    {
        return nam::get_dsp (nam::parseModelText (std::string_view (data, (size_t) size)));
    }
    catch (const std::exception&)
    {
        return {};
    }
}

juce::String ampModelResourceName (double gain)
{
    return "AMP1GAIN" + juce::String (gain, 1).replaceCharacter ('.', '_') + "_wav_nam";
}
} // namespace

void EqAudioProcessor::loadModels()
{
    // Registers nothing when another engine in this process did it already.
    nam::registerDefaultArchitectures();

    ampModels.assign ((size_t) numAmpModels, nullptr);
    for (int index = 0; index < numAmpModels; ++index)
        loadAmpModel (1.0 + 0.5 * index, index);
    loadBoostModel();
}

void EqAudioProcessor::loadAmpModel (double gain, int index)
{
    int size = 0;
    const auto* data = getNamedResource (ampModelResourceName (gain).toRawUTF8(), size);
    ampModels[(size_t) index] = buildModel (data, size);
}

void EqAudioProcessor::loadBoostModel()
{
    // The size comes from the resource table, never from a length written in the code.
    int size = 0;
    const auto* data = getNamedResource ("Amp2_Boost_nam", size);
    boostModel = buildModel (data, size);
}

void EqAudioProcessor::updateAmpModel()
{
    const float gain = ampGainValue->load();

    const bool onHalfStep = gain == std::floor (gain) || gain - std::floor (gain) == 0.5f;
    if (onHalfStep)
    {
        // A clear still pending belongs to the previous crossfade: settle it first so that
        // it cannot switch the new request off.
        clearAmpSmoothIfRequested();
        if (auto* smooth = valueTreeState.getParameter ("amp smooth"))
            smooth->setValueNotifyingHost (1.0f);
    }

    // An empty entry publishes nothing: the amp stage keeps the model it runs.
    publishAmpModel (ampModelForGain (gain), onHalfStep);
}

nam::DSP* EqAudioProcessor::ampModelForGain (float gain) const noexcept
{
    // Models sit on half steps from 1.0; a value between two takes the one below.
    const auto index = (int) (((double) gain - 1.0) * 2.0);
    return index >= 0 && index < (int) ampModels.size() ? ampModels[(size_t) index].get() : nullptr;
}

void EqAudioProcessor::publishAmpModel (nam::DSP* model, bool crossfade) noexcept
{
    // A block that runs between raising "amp smooth" and this store may already have
    // asked for the request to be dropped; the request carried here survives that.
    const auto word = reinterpret_cast<std::uintptr_t> (model);
    stagedAmpModel.store (model != nullptr ? (word | (crossfade ? 1u : 0u)) : 0, std::memory_order_release);
}

void EqAudioProcessor::clearAmpSmoothIfRequested()
{
    if (! ampSmoothClearRequested.load())
        return;

    if (auto* smooth = valueTreeState.getParameter ("amp smooth"))
        smooth->setValueNotifyingHost (0.0f);
    ampSmoothClearRequested.store (false);
}

std::function<void (double**, double**, int)> EqAudioProcessor::setResamplingModelProcess (nam::DSP* model)
{
    // One plain pointer fits the function's inline storage: making the callback on the
    // audio thread allocates nothing.
    return [model] (double** input, double** output, int numFrames)
    {
        if (model != nullptr)
            model->process (input, output, numFrames);
        else if (input[0] != nullptr && output[0] != nullptr && input[0] != output[0])
            std::copy (input[0], input[0] + numFrames, output[0]);
    };
}

void EqAudioProcessor::runModel (nam::DSP* model, dsp::ResamplingContainer& resampler, double* input, double* output,
                                 int numSamples)
{
    startFromSilenceIfIdle (model);

    double* inputs[1] = { input };
    double* outputs[1] = { output };
    if (hostSampleRate == modelSampleRate)
    {
        if (model != nullptr)
            model->process (inputs, outputs, numSamples);
        else
            std::copy (input, input + numSamples, output);
        return;
    }
    resampler.ProcessBlock (inputs, outputs, (size_t) numSamples, setResamplingModelProcess (model));
}

const double* EqAudioProcessor::runBoostAndAmpStages (int numSamples)
{
    if (isGain2Value->load() > 0.5f)
    {
        runModel (boostModel.get(), boostResampler, monoBuffer.data(), stageBuffer.data(), numSamples);
        runAmpStage (stageBuffer.data(), monoBuffer.data(), numSamples);
        return monoBuffer.data();
    }
    runAmpStage (monoBuffer.data(), stageBuffer.data(), numSamples);
    return stageBuffer.data();
}

void EqAudioProcessor::requestAmpSmoothClear() noexcept
{
    if (! ampSmoothClearRequested.load (std::memory_order_relaxed))
        ampSmoothClearRequested.store (true, std::memory_order_release);
}

void EqAudioProcessor::startFromSilenceIfIdle (nam::DSP* model) noexcept
{
    if (model == nullptr)
        return;

    auto& thisBlock = modelsRunThisBlock;
    if (std::find (thisBlock.begin(), thisBlock.end(), model) != thisBlock.end())
        return;
    if (auto free = std::find (thisBlock.begin(), thisBlock.end(), nullptr); free != thisBlock.end())
        *free = model;

    // An idle model still holds what it heard when it last ran; replaying that would
    // sound like audio from the past. It goes back to the settled silent state of its
    // last Reset (prepare step): a copy, neither a settling nor an allocation.
    if (std::find (modelsRunLastBlock.begin(), modelsRunLastBlock.end(), model) == modelsRunLastBlock.end())
        model->ResetFromSnapshot();
}

void EqAudioProcessor::runAmpStage (double* input, double* output, int numSamples)
{
    const auto staged = stagedAmpModel.exchange (0, std::memory_order_acquire);
    if (auto* taken = reinterpret_cast<nam::DSP*> (staged & ~std::uintptr_t (1)))
    {
        if ((staged & 1u) != 0)
            crossfadeRequested = true;
        if (taken != currentAmpModel)
        {
            if (currentAmpModel != nullptr)
                previousAmpModel = currentAmpModel;
            crossfadePosition = 0;
            crossfadeLowPass.x1 = crossfadeLowPass.y1 = 0.0f;
        }
        currentAmpModel = taken;
    }

    if (currentAmpModel == nullptr)
    {
        std::copy (input, input + numSamples, output);
        return;
    }

    runModel (currentAmpModel, ampResampler, input, output, numSamples);

    if (! crossfadeRequested && ampSmoothValue->load() < 0.5f)
        return;

    if (previousAmpModel == nullptr || previousAmpModel == currentAmpModel)
    {
        crossfadeRequested = false;
        requestAmpSmoothClear();
        crossfadePosition = 0;
        crossfadeLowPass.x1 = crossfadeLowPass.y1 = 0.0f;
        return;
    }

    runModel (previousAmpModel, previousAmpResampler, input, crossfadeBuffer.data(), numSamples);

    // The blend starts as the previous model low-passed at 3 kHz and ends as the plain
    // current model, which hides the step between two differently voiced models.
    auto& lowPass = crossfadeLowPass;
    for (int k = 0; k < numSamples; ++k)
    {
        const float a = (float) crossfadePosition / (float) crossfadeLength;
        const float x = (float) ((double) (1.0f - a) * crossfadeBuffer[(size_t) k] + (double) a * output[k]);
        const float y = lowPass.b1 * lowPass.x1 + lowPass.b0 * x - lowPass.a1 * lowPass.y1;
        lowPass.x1 = x;
        lowPass.y1 = y;
        output[k] = (double) ((1.0f - a) * y + a * x);

        if (++crossfadePosition >= (uint32_t) crossfadeLength)
        {
            lowPass.x1 = lowPass.y1 = 0.0f;
            crossfadeRequested = false;
            requestAmpSmoothClear();
            previousAmpModel = currentAmpModel;
            crossfadePosition = 0;
            break;
        }
    }
}
