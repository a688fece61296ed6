// The host state block: the state tree as one-line XML in JUCE's binary container
// ("VC2!", length = size - 9, text, zero byte), and the restore that brings the
// engine's mirrored members back in line with a restored tree.
#include "engine/EqAudioProcessor.h"

#include "editor/EqAudioProcessorEditor.h"
#include "presets/UntrustedNumbers.h"
#include "presets/UntrustedState.h"
#include "presets/UntrustedXml.h"

namespace
{
// Default slot names of states written by earlier versions; a restore shows the
// current defaults in their place.
const char* const legacySlotNames[EqAudioProcessor::numPresetSlots] = {
    "The Rocker", "Capt. Crunch", "Eh-I-See!", "Soaring Lead", "Cleaning Up"
};

juce::Identifier slotNameProperty (int slot) { return "p" + juce::String (slot + 1) + "n"; }

/** The window's two scales; any other restored "size" (0, negative, text, huge, NaN,
    infinite, 3) would give a window of no or absurd size. */
bool isWindowScale (double scale)
{
    return scale == 0.75 || scale == 1.0;
}

/** JUCE's binary XML container as getXmlFromBinary reads it, with the text parsed as
    outside input. */
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes, juce::String& reason)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
    {
        reason = "it is not a block of saved settings";
        return nullptr;
    }

    const auto stringLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (stringLength <= 0)
    {
        reason = "it holds no text";
        return nullptr;
    }

    return Service::UntrustedXml::parse (static_cast<const char*> (data) + 8,
                                         (size_t) juce::jmin (sizeInBytes - 8, stringLength), reason);
}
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
    juce::String reason;
    const auto restored = restoreState (data, sizeInBytes, reason);
    if (! restored)
        juce::Logger::writeToLog ("The saved state was not restored: " + reason + ".");
    const juce::ScopedLock lock (stateRefusalLock);
    lastStateRefusal = restored ? juce::String() : reason;
}

juce::String EqAudioProcessor::getLastStateRefusal() const
{
    const juce::ScopedLock lock (stateRefusalLock);
    return lastStateRefusal;
}

juce::ValueTree EqAudioProcessor::readStateBlock (const void* data, int sizeInBytes, juce::String& reason)
{
    const auto xml = parseStateBlock (data, sizeInBytes, reason);
    if (xml == nullptr)
        return {};
    if (! xml->getTagName().equalsIgnoreCase (stateType))
    {
        reason = "it is not a state of this program";
        return {};
    }
    return Service::UntrustedState::fromXml (*xml, reason);
}

bool EqAudioProcessor::restoreState (const void* data, int sizeInBytes, juce::String& reason)
{
    // Refused without any change: 8 bytes or fewer, another magic, a length of 0 or
    // less (read as signed), text that outside XML may not hold or that does not parse,
    // another root element, or a state that could not be saved and restored again.
    // The tree is completed before it replaces the state: a host may copy the state on
    // another thread at any time, and only the replacement itself is under the lock that
    // the copy takes. Nothing of the engine changes before the tree is accepted.
    auto state = readStateBlock (data, sizeInBytes, reason);
    if (! state.isValid())
        return false;

    // Numbers and flags arrive as text, which JUCE's own readers misread at the edges.
    using Number = Service::UntrustedNumbers;
    Number::makeParameterValuesSafe (state);

    const auto restoredPresetButton = Number::toInt (state.getProperty ("lastPresetButton", 0));
    state.setProperty ("lastPresetButton", restoredPresetButton, nullptr);
    const auto restoredBottomButton = Number::toInt (state.getProperty ("lastBottomButton", 0));
    state.setProperty ("lastBottomButton", restoredBottomButton, nullptr);

    for (int slot = 0; slot < numPresetSlots; ++slot)
        if (state.getProperty (slotNameProperty (slot)).toString() == legacySlotNames[slot])
            state.setProperty (slotNameProperty (slot), presetSlotNames[(size_t) slot], nullptr);

    auto restoredScale = editorScale;
    if (! state.hasProperty ("size"))
        state.setProperty ("size", 0.75, nullptr);
    else if (const auto scale = Number::toDouble (state.getProperty ("size")); isWindowScale (scale))
        restoredScale = scale;
    else
        state.setProperty ("size", editorScale, nullptr); // ignored, and never saved again

    // Written here rather than by the impulse-response selection below, which runs
    // after the replacement.
    if (! state.hasProperty ("lastTouchedDropdown"))
        state.setProperty ("lastTouchedDropdown", true, nullptr);

    if (const auto fits = Service::UntrustedState::checkSavesWithinLimits (state, *this); fits.failed())
    {
        reason = fits.getErrorMessage();
        return false;
    }

    lastTouchedIRBox = Number::toBool (state.getProperty ("lastTouchedDropdown")) ? &factoryIRBox : &customIRBox;
    lastPresetButton = restoredPresetButton;
    lastBottomButton = restoredBottomButton;
    presetListVisible = Number::toBool (state.getProperty ("presetVisibility", false));
    for (int slot = 0; slot < numPresetSlots; ++slot)
        if (state.hasProperty (slotNameProperty (slot)))
            presetSlotNames[(size_t) slot] = state.getProperty (slotNameProperty (slot)).toString();
    editorScale = restoredScale;

    // Under the parameter state's lock; the preset manager re-binds "presetName" to
    // the new tree as the tree is replaced.
    {
        // The restore re-applies model and cabinet below, once.
        const ParameterFollower::ScopedPause pause (*parameterFollower);
        valueTreeState.replaceState (state);
    }

    // The buttons' properties were rewritten (from text to numbers), which the editor
    // follows; they were written before the replacement, so it is told now.
    state.sendPropertyChangeMessage ("lastPresetButton");
    state.sendPropertyChangeMessage ("lastBottomButton");

    applyScaleToOpenEditor();
    updateAmpModel();
    rebuildFactoryIRs (hostSampleRate);
    updateIRSelection();
    return true;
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
