/*
 * Builds the preset bar: save and delete buttons, previous and next steppers, and two combo boxes
 * that split the preset manager's list into factory and custom presets. Each click or selection
 * goes to the preset manager, then the lists are rebuilt or re-selected to show the manager's
 * current preset. Loading from a list also asks the engine for a fade-in, stores the name in the
 * active slot, resets the mode to 0 in the state tree and writes the name into the title label.
 * Saving opens an asynchronous file chooser whose only use is the name typed.
 */
#include "editor/PresetPanel.h"

#include "presets/FactoryPresetNames.h"

namespace Gui
{
namespace
{
const juce::Colour controlBackground { 0xff050505 };
}

PresetPanel::PresetPanel (Service::PresetManager& manager, EqAudioProcessor& processor,
                          juce::Label* title, juce::Label* value)
    : presetManager (manager), audioProcessor (processor)
{
    // Colours go on the panel's own look-and-feel, which every control below is given.
    lookAndFeel.setColour (juce::ComboBox::backgroundColourId, controlBackground);
    lookAndFeel.setColour (juce::PopupMenu::backgroundColourId, controlBackground);
    lookAndFeel.setColour (juce::TextButton::buttonColourId, controlBackground);

    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { &saveButton, "Save" }, { &deleteButton, "Delete" }, { &previousPresetButton, "<" }, { &nextPresetButton, ">" }
    };
    // Listeners added here are removed in the destructor.
    for (auto [button, text] : buttons)
    {
        button->setButtonText (text);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
        button->addListener (this);
    }

    const std::pair<juce::ComboBox*, const char*> lists[] = {
        { &factoryPresetList, "Factory presets" }, { &customPresetList, "Custom presets" }
    };
    for (auto [list, text] : lists)
    {
        // Shown while the list has no selection, which is id 0.
        list->setTextWhenNothingSelected (text);
        list->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*list);
        list->addListener (this);
    }

    // Shows the current preset without loading anything.
    updatePresetLists (false, juce::dontSendNotification);

    for (auto* control : std::initializer_list<juce::Component*> { &factoryPresetList, &customPresetList, &saveButton,
                                                                    &deleteButton, &previousPresetButton, &nextPresetButton })
        control->setLookAndFeel (&lookAndFeel);

    titleLabel = title;
    valueLabel = value;
}

PresetPanel::~PresetPanel()
{
    // Detached here so no control still points at the panel's look-and-feel when it goes.
    for (auto* control : std::initializer_list<juce::Component*> { &factoryPresetList, &customPresetList, &saveButton,
                                                                    &deleteButton, &previousPresetButton, &nextPresetButton })
        control->setLookAndFeel (nullptr);

    for (auto* button : { &saveButton, &deleteButton, &previousPresetButton, &nextPresetButton })
        button->removeListener (this);
    factoryPresetList.removeListener (this);
    customPresetList.removeListener (this);

    // An open dialog goes with the panel; its completion then never runs.
    fileChooser.reset();
}

void PresetPanel::resized()
{
    // Width 504 leaves 496 after the margin: save 99, previous 49, factory 99, custom 99, next 49,
    // and delete takes the remaining 101.
    auto container = getLocalBounds().reduced (4);
    const auto w = container.getWidth();
    const auto p20 = static_cast<int> (static_cast<float> (w) * 0.2f);
    const auto p10 = static_cast<int> (static_cast<float> (w) * 0.1f);

    saveButton.setBounds (container.removeFromLeft (p20).reduced (4));
    previousPresetButton.setBounds (container.removeFromLeft (p10).reduced (4));
    factoryPresetList.setBounds (container.removeFromLeft (p20).reduced (4));
    customPresetList.setBounds (container.removeFromLeft (p20).reduced (4));
    nextPresetButton.setBounds (container.removeFromLeft (p10).reduced (4));
    deleteButton.setBounds (container.reduced (4));
}

void PresetPanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        saveClicked();
    else if (button == &previousPresetButton)
        stepClicked (false);
    else if (button == &nextPresetButton)
        stepClicked (true);
    else if (button == &deleteButton)
    {
        // No confirmation; the engine keeps its settings, only the file goes.
        presetManager.deletePreset (presetManager.getCurrentPreset());
        // Passing true clears both selections instead of looking for the deleted name.
        updatePresetLists (true, juce::dontSendNotification);
    }
}

void PresetPanel::saveClicked()
{
    // Held in a member so the dialog outlives this call.
    fileChooser = std::make_unique<juce::FileChooser> ("Please enter the name of the preset to save",
                                                       Service::PresetManager::presetsDirectory,
                                                       "*." + Service::PresetManager::presetExtension, true);

    juce::Component::SafePointer<PresetPanel> safeThis (this);
    fileChooser->launchAsync (saveDialogFlags,
                              [safeThis] (const juce::FileChooser& chooser)
                              {
                                  // The panel may be deleted while the dialog is open; then the
                                  // result is dropped.
                                  if (safeThis != nullptr)
                                      safeThis->onSaveFileChosen (chooser.getResult());
                              });
}

bool PresetPanel::onSaveFileChosen (const juce::File& chosenFile)
{
    // Only the name counts: presets always go into the presets folder.
    const auto name = chosenFile == juce::File() ? juce::String() : chosenFile.getFileNameWithoutExtension();

    auto saved = false;
    if (name.isNotEmpty())
    {
        const auto result = presetManager.savePreset (name);
        const auto file = Service::PresetManager::getPresetFile (name);
        // Success needs the manager's Ok result, the file on disk and the manager's current preset
        // now being this name.
        saved = result.wasOk() && file != juce::File() && file.existsAsFile() && presetManager.getCurrentPreset() == name;
        // The report callback is optional; without it, failure shows only in the return value.
        if (result.failed() && reportSaveFailure)
            reportSaveFailure (result.getErrorMessage());
    }

    // Rebuilt even when nothing was saved; the async notification lets comboBoxChanged then load
    // the re-selected current preset and update slot and labels.
    updatePresetLists (false, juce::sendNotificationAsync);
    return saved;
}

void PresetPanel::stepClicked (bool forward)
{
    // The fade-in is requested before the load.
    audioProcessor.fadeInRequested.exchange (true);
    const auto index = forward ? presetManager.loadNextPreset() : presetManager.loadPreviousPreset();
    // The async notification makes comboBoxChanged run afterwards, loading the selected preset
    // again by name.
    selectPresetIndex (index, juce::sendNotificationAsync);
}

void PresetPanel::comboBoxChanged (juce::ComboBox* box)
{
    audioProcessor.fadeInRequested.exchange (true);

    // The other list is cleared silently, so only one list shows a selection and no second load is
    // started.
    if (box == &factoryPresetList)
        customPresetList.setSelectedId (0, juce::dontSendNotification);
    else if (box == &customPresetList)
        factoryPresetList.setSelectedId (0, juce::dontSendNotification);

    const auto name = box != nullptr ? box->getText() : juce::String();
    const auto hasSelection = box != nullptr && box->getSelectedItemIndex() >= 0;
    // With no selected item, for example after selectPresetIndex (-1), an empty name goes to
    // loadPreset.
    const auto presetName = hasSelection ? name : juce::String();

    presetManager.loadPreset (presetName);

    // Slots run from 1 to numPresetSlots; slot 3 writes presetSlotNames[2] and the property "p3n".
    const auto slotIsValid = activeSlot >= 1 && activeSlot <= EqAudioProcessor::numPresetSlots;
    if (slotIsValid)
        audioProcessor.presetSlotNames[static_cast<size_t> (activeSlot - 1)] = presetName;

    audioProcessor.updateIRSelection();

    // The loaded tree is the file's: write back the selection the editor shows.
    auto state = audioProcessor.valueTreeState.state;
    // The loaded tree comes from the file, so the mode is reset to 0 and the slot index written
    // back.
    audioProcessor.lastBottomButton = 0;
    state.setProperty ("lastBottomButton", 0, nullptr);
    state.setProperty ("lastPresetButton", audioProcessor.lastPresetButton, nullptr);

    // Optional; lets the owner show mode 0 on its buttons.
    if (onModeReset)
        onModeReset();

    if (slotIsValid)
        state.setProperty ("p" + juce::String (activeSlot) + "n", presetName, nullptr);

    // The value label is cleared and the title shows the preset name, or nothing after an empty
    // load.
    if (valueLabel != nullptr)
        valueLabel->setText ({}, juce::dontSendNotification);
    if (titleLabel != nullptr)
        titleLabel->setText (presetName, juce::dontSendNotification);
}

void PresetPanel::updatePresetLists (bool clearSelection, juce::NotificationType notification)
{
    // Items are numbered from id 1, so id 0 means nothing selected.
    factoryPresetList.clear (juce::dontSendNotification);

    const auto all = presetManager.getAllPresets();
    const auto current = presetManager.getCurrentPreset();

    // Factory names come first in the combined list, which selectPresetIndex relies on.
    const auto [factory, user] = Service::PresetManager::splitPresetList (all);
    factoryPresetList.addItemList (factory, 1);
    customPresetList.clear (juce::dontSendNotification);
    customPresetList.addItemList (user, 1);

    if (clearSelection)
        selectPresetIndex (-1, juce::dontSendNotification);
    else
        selectPresetIndex (all.indexOf (current), notification);
}

void PresetPanel::selectPresetIndex (int index, juce::NotificationType notification)
{
    // Indexes the combined list: below numFactoryPresets is a factory item, and numFactoryPresets
    // + 2 is the third custom item.
    if (index < numFactoryPresets)
    {
        if (index < 0)
            factoryPresetList.setSelectedId (0, notification);
        else
            factoryPresetList.setSelectedItemIndex (index, notification);
        customPresetList.setSelectedId (0, juce::dontSendNotification);
    }
    else
    {
        customPresetList.setSelectedItemIndex (index - numFactoryPresets, notification);
        factoryPresetList.setSelectedId (0, juce::dontSendNotification);
    }
}

void PresetPanel::selectPresetByName (const juce::String& name, bool silently)
{
    // The factory list is searched first and the first match wins; an unknown name changes
    // nothing.
    for (auto* list : { &factoryPresetList, &customPresetList })
    {
        for (int i = 0; i < list->getNumItems(); ++i)
        {
            if (list->getItemText (i) != name)
                continue;

            if (silently)
            {
                list->setSelectedItemIndex (i, juce::dontSendNotification);
                auto& other = list == &factoryPresetList ? customPresetList : factoryPresetList;
                other.setSelectedId (0, juce::dontSendNotification);
            }
            else
            {
                // Not silent: comboBoxChanged then clears the other list and loads the preset.
                list->setSelectedItemIndex (i, juce::sendNotificationAsync);
            }
            return;
        }
    }
}
} // namespace Gui
