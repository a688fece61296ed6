// The cabinet controls of cabinet mode: the engine's factory and custom lists, stepping
// through both as one sequence with "<" and ">", and "Custom IR" to pick a WAV file
// whose folder becomes the custom list. Every choice goes to the engine's cabinet stage
// and into the state tree, from which the engine restores it.
#include "editor/CentralComponents.h"

void CentralComponents::applyCabinetChoice (std::shared_ptr<dsp::ImpulseResponse> ir)
{
    // An "Off" entry (or no entry) lets the cabinet stage pass the signal unchanged.
    const auto chosen = ir != nullptr;
    if (chosen)
        processor.stageIR (std::move (ir));
    processor.irEnabled.store (chosen);
}

void CentralComponents::comboBoxChanged (juce::ComboBox* box)
{
    // The engine applies and records the choice; the lists only show it.
    if (box == factoryIRList)
        processor.selectFactoryIR (factoryIRList->getSelectedId() - 1);
    else if (box == customIRList)
        processor.selectCustomIR (customIRList->getSelectedId() - 1);

    displayTitleLabel.setText ({}, juce::dontSendNotification);
}

void CentralComponents::handleIRButtonClick (juce::TextButton* button)
{
    if (button == &nextIRButton)
        stepImpulseResponse (true);
    else if (button == &previousIRButton)
        stepImpulseResponse (false);
    else if (button == &customIRButton)
        openImpulseResponseDialog();
}

void CentralComponents::stepImpulseResponse (bool forward)
{
    // The factory list, then the custom list, then around; each list ends on its "Off".
    const auto onFactorySide = processor.lastTouchedIRBox == factoryIRList;
    auto& list = onFactorySide ? *factoryIRList : *customIRList;
    auto& otherList = onFactorySide ? *customIRList : *factoryIRList;
    const auto selected = list.getSelectedId();

    if (forward)
    {
        if (selected == list.getNumItems())
            otherList.setSelectedId (1, juce::sendNotificationAsync);
        else
            list.setSelectedId (selected + 1, juce::sendNotificationAsync);
        return;
    }

    if (selected != 1)
    {
        list.setSelectedId (selected - 1, juce::sendNotificationAsync);
        return;
    }

    // Stepping back into the other list usually lands on the "Off" it already shows:
    // no notification follows then, so the choice is applied at once.
    const auto otherLast = otherList.getNumItems();
    otherList.setSelectedId (otherLast, juce::sendNotificationAsync);
    if (otherList.getSelectedId() == otherLast)
        comboBoxChanged (&otherList);
}

void CentralComponents::openImpulseResponseDialog()
{
    irFileChooser = std::make_unique<juce::FileChooser> ("Select an Impulse Response File", juce::File(), "*.wav", true);
    // The chooser belongs to this component: destroying it closes the dialog, and its
    // completion then never runs.
    irFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [this] (const juce::FileChooser& chooser) { onImpulseResponseChosen (chooser); });
}

void CentralComponents::onImpulseResponseChosen (const juce::FileChooser& chooser)
{
    const auto result = chooser.getResult();
    onImpulseResponseFileChosen (result == juce::File() ? juce::String() : result.getFullPathName());
}

void CentralComponents::onImpulseResponseFileChosen (const juce::String& path)
{
    if (path.isEmpty())
        return;

    const auto names = processor.loadCustomIRFolder (path);
    processor.rebuildCustomIRs (processor.hostSampleRate);

    // Only the listed WAV files count; the last entry is "Off".
    const auto name = EqAudioProcessor::impulseResponseName (juce::File (path));
    auto state = valueTreeState.state;
    for (int index = 0; index < names.size() - 1; ++index)
    {
        if (names[index] == name)
        {
            // What was just picked is what should sound, even after an "Off" before, and
            // what a later restore brings back.
            applyCabinetChoice (processor.getCustomIR (index));
            state.setProperty ("customIrOff", false, nullptr);
            customIRList->setSelectedId (index + 1, juce::dontSendNotification);
            break;
        }
    }

    factoryIRList->setSelectedId (factoryIRList->getNumItems(), juce::dontSendNotification);

    state.setProperty ("customIR", path, nullptr);
    state.setProperty ("lastTouchedDropdown", false, nullptr);
    processor.lastTouchedIRBox = customIRList;

    displayTitleLabel.setText ({}, juce::dontSendNotification);
    displayValueLabel.setText ({}, juce::dontSendNotification);
}
