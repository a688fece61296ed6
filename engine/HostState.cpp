// The host state block: the state tree as one-line XML in JUCE's binary container
// ("VC2!", length = size - 9, text, zero byte), and the restore that brings the
// engine's mirrored members back in line with a restored tree.
#include "engine/EqAudioProcessor.h"

#include "editor/EqAudioProcessorEditor.h"

namespace
{
// Default slot names of states written by earlier versions; a restore shows the
// current defaults in their place.
const char* const legacySlotNames[EqAudioProcessor::numPresetSlots] = {
    "The Rocker", "Capt. Crunch", "Eh-I-See!", "Soaring Lead", "Cleaning Up"
};

juce::Identifier slotNameProperty (int slot) { return "p" + juce::String (slot + 1) + "n"; }
} // namespace

void EqAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes every parameter into its PARAM child under the state's lock, so
    // a save from another thread never sees a half-replaced tree.
    const auto copy = valueTreeState.copyState();
    if (const auto xml = copy.createXml())
    {
        destData.reset();
        copyXmlToBinary (*xml, destData);
    }
}

void EqAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Refused without any change: 8 bytes or fewer, another magic, a length of 0 or
    // less (read as signed), text that does not parse, or another root element.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (valueTreeState.state.getType().toString()))
        return;

    // Under the parameter state's lock; the preset manager re-binds "presetName" to
    // the new tree as the tree is replaced.
    {
        // The restore re-applies model and cabinet below, once.
        const ParameterFollower::ScopedPause pause (*parameterFollower);
        valueTreeState.replaceState (juce::ValueTree::fromXml (*xml));
    }
    auto state = valueTreeState.state;

    lastTouchedIRBox = (bool) state.getProperty ("lastTouchedDropdown", true) ? &factoryIRBox : &customIRBox;

    lastPresetButton = state.getProperty ("lastPresetButton", 0);
    state.setProperty ("lastPresetButton", lastPresetButton, nullptr);
    lastBottomButton = state.getProperty ("lastBottomButton", 0);
    state.setProperty ("lastBottomButton", lastBottomButton, nullptr);

    presetListVisible = state.getProperty ("presetVisibility", false);

    for (int slot = 0; slot < numPresetSlots; ++slot)
        if (state.getProperty (slotNameProperty (slot)).toString() == legacySlotNames[slot])
            state.setProperty (slotNameProperty (slot), presetSlotNames[(size_t) slot], nullptr);

    for (int slot = 0; slot < numPresetSlots; ++slot)
        if (state.hasProperty (slotNameProperty (slot)))
            presetSlotNames[(size_t) slot] = state.getProperty (slotNameProperty (slot)).toString();

    if (state.hasProperty ("size"))
        editorScale = state.getProperty ("size");
    else
        state.setProperty ("size", 0.75, nullptr);

    applyScaleToOpenEditor();
    updateAmpModel();
    rebuildFactoryIRs (hostSampleRate);
    updateIRSelection();
}

void EqAudioProcessor::applyScaleToOpenEditor()
{
    EqAudioProcessorEditor* editor = nullptr;
    {
        const juce::ScopedLock lock (getCallbackLock());
        editor = dynamic_cast<EqAudioProcessorEditor*> (getActiveEditor());
    }
    if (editor == nullptr)
        return;

    // A component is only resized on the message thread.
    auto apply = [scaleToApply = editorScale, safeEditor = juce::Component::SafePointer<EqAudioProcessorEditor> (editor)]
    {
        if (auto* target = safeEditor.getComponent())
            target->applyScale (scaleToApply);
    };
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        apply();
    else
        juce::MessageManager::callAsync (apply);
}
