// Cabinets: the 18 factory impulse responses, custom WAV folders, the two engine-owned
// lists, the stored selection and the lock-free hand-over to the cabinet stage.
#include "engine/EqAudioProcessor.h"

#include "presets/UntrustedNumbers.h"
#include "resources/NamedResources.h"

#include <algorithm>
#include <map>

namespace
{
constexpr double factoryRecordingRate = 48000.0;

std::shared_ptr<dsp::ImpulseResponse> buildIR (const dsp::ImpulseResponse::IRData& data, double sampleRate, size_t blockSize = 0)
{
    return std::make_shared<dsp::ImpulseResponse> (data, sampleRate, blockSize);
}

/** An entry already built for the rate and the host's block is kept: rebuilding it
    would only cost time and restart its convolution. */
bool isBuiltFor (const std::shared_ptr<dsp::ImpulseResponse>& ir, double sampleRate, size_t blockSize)
{
    return ir != nullptr && ir->getSampleRate() == sampleRate && ir->getExpectedBlockFrames() == blockSize;
}

} // namespace

juce::String EqAudioProcessor::impulseResponseName (const juce::File& file)
{
    const auto name = file.getFileName();
    const auto lastDot = name.lastIndexOfChar ('.');
    return lastDot <= 0 ? name : name.substring (0, lastDot);
}

bool EqAudioProcessor::compareIRFileNames (const juce::File& a, const juce::File& b)
{
    const auto first = impulseResponseName (a);
    const auto second = impulseResponseName (b);
    auto p = first.getCharPointer();
    auto q = second.getCharPointer();
    for (;;)
    {
        const auto x = juce::CharacterFunctions::toUpperCase (p.getAndAdvance());
        const auto y = juce::CharacterFunctions::toUpperCase (q.getAndAdvance());
        if (x != y || x == 0)
            return x < y;
    }
}

void EqAudioProcessor::registerIR (const std::shared_ptr<dsp::ImpulseResponse>& ir)
{
    const juce::ScopedLock lock (irListLock);
    if (ir != nullptr && std::find (irReleasePool.begin(), irReleasePool.end(), ir) == irReleasePool.end())
        irReleasePool.push_back (ir);
}

void EqAudioProcessor::pruneIRReleasePool()
{
    const juce::ScopedLock lock (irListLock);
    // An object only the pool holds may still be staged, or run by the audio thread: the
    // hazard slots say so. The loads are sequentially consistent with the audio thread's
    // stores, so a cabinet it is taking over is always seen in one of the three places.
    irReleasePool.erase (std::remove_if (irReleasePool.begin(), irReleasePool.end(),
                                         [this] (const std::shared_ptr<dsp::ImpulseResponse>& ir)
                                         {
                                             if (ir.use_count() != 1)
                                                 return false;
                                             const auto* raw = ir.get();
                                             return raw != stagedIR.load() && raw != irBeingTaken.load()
                                                    && raw != irInUse.load();
                                         }),
                         irReleasePool.end());
}

void EqAudioProcessor::loadFactoryIRs()
{
    factoryIRs.assign ((size_t) numFactoryIRs, nullptr);
    factoryIRSources.assign ((size_t) numFactoryIRs, nullptr);
    for (int number = 1; number <= numFactoryIRs; ++number)
        loadFactoryIR (number, factoryRecordingRate);
}

void EqAudioProcessor::loadFactoryIR (int number, double sampleRate)
{
    int size = 0;
    const auto* data = getNamedResource (("Zelvo_" + juce::String (number) + "_bin").toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return;

    // Layout: an 8-byte rate (every factory cabinet is recorded at 48 kHz), then floats.
    dsp::ImpulseResponse::IRData irData;
    irData.mRawAudioSampleRate = factoryRecordingRate;
    if (size >= 8)
    {
        irData.mRawAudio.resize ((size_t) (size - 8) / sizeof (float));
        std::memcpy (irData.mRawAudio.data(), data + 8, irData.mRawAudio.size() * sizeof (float));
    }

    // The list entry itself is built from the source when it is first chosen: construction
    // builds no convolver for cabinets nobody chose.
    const juce::ScopedLock lock (irListLock);
    factoryIRRate = sampleRate;
    factoryIRs[(size_t) number - 1] = nullptr;
    factoryIRSources[(size_t) number - 1] = std::make_shared<const dsp::ImpulseResponse::IRData> (std::move (irData));
}

void EqAudioProcessor::fillFactoryIRBox()
{
    for (int number = 1; number <= numFactoryIRs; ++number)
        factoryIRBox.addItem ("Zelvo " + juce::String (number), number);
    factoryIRBox.addItem ("Off", numFactoryIRs + 1);
}

void EqAudioProcessor::rebuildFactoryIRs (double sampleRate)
{
    // Each entry is rebuilt for the rate when it is next read: a new rate then costs only
    // the cabinets that are actually chosen, not all of them at every prepare step.
    const juce::ScopedLock lock (irListLock);
    factoryIRRate = sampleRate;
}

void EqAudioProcessor::rebuildCustomIRs (double sampleRate)
{
    const juce::ScopedLock lock (irListLock);
    customIRRate = sampleRate;
}

std::shared_ptr<dsp::ImpulseResponse> EqAudioProcessor::entryForRate (std::vector<std::shared_ptr<dsp::ImpulseResponse>>& list,
                                                                      const std::vector<std::shared_ptr<const dsp::ImpulseResponse::IRData>>& sources,
                                                                      int index, double sampleRate)
{
    const juce::ScopedLock lock (irListLock);
    if (index < 0 || index >= (int) list.size())
        return nullptr;

    auto& entry = list[(size_t) index];
    const auto& source = sources[(size_t) index];
    if (source == nullptr)
        return entry;

    // Before any rebuild a cabinet plays at the rate it was recorded at.
    const auto rate = sampleRate > 0.0 ? sampleRate : source->mRawAudioSampleRate;
    const size_t plannedBlock = preparedBlockSize.load();
    if (rate > 0.0 && ! isBuiltFor (entry, rate, plannedBlock))
    {
        entry = buildIR (*source, rate, plannedBlock);
        registerIR (entry);
        pruneIRReleasePool();
    }
    return entry;
}

void EqAudioProcessor::rebuildIRsForHostRate()
{
    // The prepare step never overlaps block processing, so the cabinet the audio thread
    // runs (or is about to take) can be read here and its rebuilt counterpart staged at
    // once, whichever thread the host prepares on.
    const auto* inUse = stagedIR.load() != nullptr ? stagedIR.load() : currentIR;
    int factoryIndex = -1, customIndex = -1;
    {
        const juce::ScopedLock lock (irListLock);
        for (size_t i = 0; i < factoryIRs.size(); ++i)
            if (inUse != nullptr && factoryIRs[i].get() == inUse)
                factoryIndex = (int) i;
        for (size_t i = 0; i < customIRs.size(); ++i)
            if (inUse != nullptr && customIRs[i].get() == inUse)
                customIndex = (int) i;
    }

    rebuildFactoryIRs (hostSampleRate);
    rebuildCustomIRs (hostSampleRate);

    if (auto rebuilt = factoryIndex >= 0 ? getFactoryIR (factoryIndex) : getCustomIR (customIndex); rebuilt != nullptr && rebuilt.get() != inUse)
        stageIR (rebuilt);
}

juce::StringArray EqAudioProcessor::loadCustomIRFolder (const juce::String& path)
{
    const juce::File chosen (path);
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! chosen.existsAsFile())
    {
        clearIR();
        return {};
    }

    const auto folder = chosen.getParentDirectory();
    if (! folder.isDirectory())
        return {};

    // Hidden files count too; the extension is compared without regard to case.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
    files.removeIf ([] (const juce::File& file) { return ! file.getFileName().endsWithIgnoreCase (".wav"); });
    std::sort (files.begin(), files.end(), compareIRFileNames);

    const juce::ScopedLock lock (irListLock);

    // A file listed before and unchanged since (same size and modification time) keeps
    // its samples and its cabinet: reloading the folder, as every restore, preset load
    // and prepare step does, then reads only what changed. Each new file is read once;
    // its cabinet is built when it is chosen, for the rate it is chosen at.
    struct Entry
    {
        juce::String path;
        juce::int64 size;
        juce::Time modified;
        std::shared_ptr<const dsp::ImpulseResponse::IRData> source;
        std::shared_ptr<dsp::ImpulseResponse> runtime;
    };
    std::map<juce::String, Entry> listed;
    for (size_t k = 0; k < customIRPaths.size(); ++k)
        listed[customIRPaths[k]] = { customIRPaths[k], customIRSizes[k], customIRTimes[k], customIRSources[k], customIRs[k] };

    std::vector<Entry> entries;
    entries.reserve ((size_t) files.size());
    for (const auto& file : files)
    {
        Entry entry { file.getFullPathName(), file.getSize(), file.getLastModificationTime(), nullptr, nullptr };
        if (const auto found = listed.find (entry.path); found != listed.end() && found->second.source != nullptr
            && found->second.size == entry.size && found->second.modified == entry.modified)
        {
            entries.push_back (found->second);
            continue;
        }

        // Files that would convolve to silence (not WAV, broken or hostile headers, links
        // that lead nowhere) give no samples and are not offered.
        auto data = dsp::ImpulseResponse::readFile (entry.path.toRawUTF8());
        if (data.mRawAudio.empty())
            continue;
        entry.source = std::make_shared<const dsp::ImpulseResponse::IRData> (std::move (data));
        entries.push_back (std::move (entry));
    }
    if (entries.empty())
        return {};

    const auto count = entries.size();
    customIRSizes.resize (count);
    customIRTimes.resize (count);
    customIRs.resize (count);
    customIRSources.resize (count);
    customIRPaths.resize (count);
    customIRBox.clear (juce::dontSendNotification);

    juce::StringArray texts;
    for (size_t k = 0; k < count; ++k)
    {
        auto& entry = entries[k];
        const auto name = impulseResponseName (juce::File (entry.path));
        if (name.isNotEmpty())
            customIRBox.addItem (name, (int) k + 1);
        texts.add (name);

        customIRPaths[k] = entry.path;
        customIRSizes[k] = entry.size;
        customIRTimes[k] = entry.modified;
        customIRSources[k] = std::move (entry.source);
        customIRs[k] = std::move (entry.runtime);
    }

    customIRBox.addItem ("Off", (int) count + 1);
    texts.add ("Off");
    pruneIRReleasePool();
    return texts;
}

std::shared_ptr<dsp::ImpulseResponse> EqAudioProcessor::getFactoryIR (int index)
{
    return entryForRate (factoryIRs, factoryIRSources, index, factoryIRRate);
}

std::shared_ptr<dsp::ImpulseResponse> EqAudioProcessor::getCustomIR (int index)
{
    return entryForRate (customIRs, customIRSources, index, customIRRate);
}

juce::String EqAudioProcessor::getCustomIRPath (int index) const
{
    const juce::ScopedLock lock (irListLock);
    return index >= 0 && index < (int) customIRPaths.size() ? customIRPaths[(size_t) index] : juce::String();
}

void EqAudioProcessor::updateIRSelection()
{
    // The lists are components: they are only touched on the message thread.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && ! messageManager->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([weakThis = juce::WeakReference<EqAudioProcessor> (this)]
                                         {
                                             if (auto* engine = weakThis.get())
                                                 engine->updateIRSelectionOnMessageThread();
                                         });
        return;
    }
    updateIRSelectionOnMessageThread();
}

void EqAudioProcessor::updateIRSelectionOnMessageThread()
{
    auto state = valueTreeState.state;
    appliedIRSelection = (int) valueTreeState.getRawParameterValue ("ir selection")->load();

    const auto customIR = state.getProperty ("customIR").toString();
    if (customIR.isNotEmpty())
    {
        loadCustomIRFolder (customIR);
        rebuildCustomIRs (hostSampleRate);
    }

    const bool factoryUsed = Service::UntrustedNumbers::toBool (state.getProperty ("lastTouchedDropdown", true));
    lastTouchedIRBox = factoryUsed ? &factoryIRBox : &customIRBox;
    if (! state.hasProperty ("lastTouchedDropdown"))
        state.setProperty ("lastTouchedDropdown", true, nullptr);

    if (factoryUsed)
    {
        const auto k = appliedIRSelection;
        factoryIRBox.setSelectedId (k + 1, juce::dontSendNotification);
        if (k >= 0 && k < numFactoryIRs)
        {
            stageIR (getFactoryIR (k));
            irEnabled.store (true);
        }
        else
        {
            irEnabled.store (false);
        }
        customIRBox.setSelectedId (customIRBox.getNumItems(), juce::dontSendNotification);
        return;
    }

    // The custom choice is applied here, window or not: the window only shows it.
    if (customIR.isEmpty())
    {
        clearIR();
        const int option = Service::UntrustedNumbers::toInt (state.getProperty ("customIROption", 0));
        if (option > 0)
            selectCustomIR (option - 1);
        else
            irEnabled.store (false);
        return;
    }

    int index = -1;
    {
        const juce::ScopedLock lock (irListLock);
        const auto found = std::find (customIRPaths.begin(), customIRPaths.end(), customIR);
        if (found != customIRPaths.end())
            index = (int) (found - customIRPaths.begin());
    }
    if (index < 0)
    {
        // Nothing listed plays: the list says so instead of showing another file.
        irEnabled.store (false);
        customIRBox.setSelectedId (customIRBox.getNumItems(), juce::dontSendNotification);
        factoryIRBox.setSelectedId (factoryIRBox.getNumItems(), juce::dontSendNotification);
        return;
    }

    // A file deleted since it was listed still plays from the copy the list holds.
    const bool customOff = Service::UntrustedNumbers::toBool (state.getProperty ("customIrOff", false));
    selectCustomIR (customOff ? customIRBox.getNumItems() - 1 : index);
}

void EqAudioProcessor::applyCabinet (std::shared_ptr<dsp::ImpulseResponse> ir)
{
    // No entry ("Off") lets the cabinet stage pass the signal unchanged.
    const auto chosen = ir != nullptr;
    if (chosen)
        stageIR (std::move (ir));
    irEnabled.store (chosen);
}

void EqAudioProcessor::selectFactoryIR (int index)
{
    lastTouchedIRBox = &factoryIRBox;
    valueTreeState.state.setProperty ("lastTouchedDropdown", true, nullptr);
    applyCabinet (getFactoryIR (index));
    if (index >= 0 && index < factoryIRBox.getNumItems())
        factoryIRBox.setSelectedId (index + 1, juce::dontSendNotification);
    // At most one list shows a cabinet.
    customIRBox.setSelectedId (customIRBox.getNumItems(), juce::dontSendNotification);
    valueTreeState.getParameterAsValue ("ir selection").setValue (index);
    appliedIRSelection = (int) valueTreeState.getRawParameterValue ("ir selection")->load();
}

void EqAudioProcessor::selectCustomIR (int index)
{
    lastTouchedIRBox = &customIRBox;
    auto state = valueTreeState.state;
    state.setProperty ("lastTouchedDropdown", false, nullptr);
    applyCabinet (getCustomIR (index));
    if (index >= 0 && index < customIRBox.getNumItems())
        customIRBox.setSelectedId (index + 1, juce::dontSendNotification);
    factoryIRBox.setSelectedId (factoryIRBox.getNumItems(), juce::dontSendNotification);

    const auto path = getCustomIRPath (index);
    if (path.isNotEmpty())
    {
        state.setProperty ("customIR", path, nullptr);
        state.setProperty ("customIrOff", false, nullptr);
    }
    else
    {
        state.setProperty ("customIrOff", true, nullptr);
    }
}

void EqAudioProcessor::followIRSelection()
{
    const auto k = (int) valueTreeState.getRawParameterValue ("ir selection")->load();
    if (k != appliedIRSelection)
        selectFactoryIR (k);
}

void EqAudioProcessor::stageIR (std::shared_ptr<dsp::ImpulseResponse> ir)
{
    if (ir == nullptr)
        return;
    registerIR (ir);
    irClearRequested.store (false);
    stagedIR.store (ir.get());
    pruneIRReleasePool();
}

void EqAudioProcessor::clearIR()
{
    stagedIR.store (nullptr);
    irClearRequested.store (true);
    pruneIRReleasePool();
}

void EqAudioProcessor::takeOverIR() noexcept
{
    if (irClearRequested.exchange (false))
    {
        currentIR = nullptr;
        irInUse.store (nullptr);
    }

    // Hazard-pointer take-over: announce the cabinet before taking it from the slot, so
    // that pruning on the message thread sees it in the slot or in a hazard at any time.
    if (auto* staged = stagedIR.load())
    {
        irBeingTaken.store (staged);
        if (stagedIR.compare_exchange_strong (staged, nullptr))
        {
            currentIR = staged;
            irInUse.store (staged);
        }
        irBeingTaken.store (nullptr);
    }
}

void EqAudioProcessor::runCabinetStage (juce::AudioBuffer<float>& buffer, int numSamples)
{
    takeOverIR();
    if (currentIR == nullptr || ! irEnabled.load() || numSamples == 0)
        return;

    const auto* channel0 = buffer.getReadPointer (0);
    std::copy (channel0, channel0 + numSamples, irBuffer[0]);
    const auto* convolved = currentIR->Process (irBuffer.data(), 1, (size_t) numSamples)[0];
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int k = 0; k < numSamples; ++k)
            samples[k] = (float) convolved[k];
    }
}
