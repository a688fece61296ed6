#pragma once

#include "editor/CustomLookAndFeel.h"
#include "engine/EqAudioProcessor.h"
#include "presets/PresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Gui
{
/** The preset strip: "Save", "<", the factory list, the custom list, ">" and "Delete"
    in one row. Shows the preset manager's presets, loads the one picked, steps through
    them, saves under a new name and deletes the current preset. After every load it
    brings the quick-preset slot, the display labels, the mode buttons and the engine's
    cabinet choice in line with the new preset. Message thread only. */
class PresetPanel : public juce::Component,
                    public juce::Button::Listener,
                    public juce::ComboBox::Listener
{
public:
    /** titleLabel and valueLabel are the central area's two display lines; they are not
        owned and may be null. */
    PresetPanel (Service::PresetManager& presetManager, EqAudioProcessor& audioProcessor,
                 juce::Label* titleLabel, juce::Label* valueLabel);
    ~PresetPanel() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* box) override;

    /** Refills both lists from the preset manager; then selects nothing (clearSelection)
        or the current preset with the given notification. */
    void updatePresetLists (bool clearSelection, juce::NotificationType notification);
    /** Selects entry index of the combined list (factory entries first; -1 for none)
        and clears the other list. */
    void selectPresetIndex (int index, juce::NotificationType notification);
    /** Selects the first entry named exactly name. Silently: nothing is loaded.
        Otherwise the list's asynchronous notification loads it. */
    void selectPresetByName (const juce::String& name, bool silently);

    /** What the save dialog's completion does with the chosen file: saves the current
        settings under the file's name (its folder is ignored; a cancelled dialog gives
        an empty file and saves nothing), then refills the lists and re-selects the
        current preset with an asynchronous notification. Returns true only when the
        name was saved: the preset file exists and the name is the current preset. */
    bool onSaveFileChosen (const juce::File& chosenFile);

    /** Tells the player why a save was refused or failed (a reserved or unsafe name, a
        folder that cannot be written). Shows a message box unless replaced (tests). */
    std::function<void (const juce::String& reason)> reportSaveFailure = [] (const juce::String& reason)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Preset not saved", reason);
    };

    /** The save dialog's flags: a save dialog that lists the presets already in the
        folder, so the player sees which names are taken. Saving over one of them is
        what a save under an existing name means, so it asks nothing. */
    static constexpr int saveDialogFlags = juce::FileBrowserComponent::saveMode
                                         | juce::FileBrowserComponent::canSelectFiles;

    /** The quick-preset slot (1 to 5) whose stored preset name follows the lists. */
    int activeSlot = 1;

    /** Called after each load from the lists, once the mode returned to the first mode;
        the central control area sets it to bring its mode buttons in line. */
    std::function<void()> onModeReset;

    // The controls, visible for the owner's layout checks and for tests.
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    juce::TextButton& getPreviousPresetButton() noexcept { return previousPresetButton; }
    juce::TextButton& getNextPresetButton() noexcept { return nextPresetButton; }
    juce::ComboBox& getFactoryPresetList() noexcept { return factoryPresetList; }
    juce::ComboBox& getCustomPresetList() noexcept { return customPresetList; }

private:
    void saveClicked();
    void stepClicked (bool forward);

    CustomLookAndFeel lookAndFeel;
    juce::Label* titleLabel = nullptr;
    juce::Label* valueLabel = nullptr;
    juce::TextButton saveButton, deleteButton, previousPresetButton, nextPresetButton;
    juce::ComboBox factoryPresetList, customPresetList;
    Service::PresetManager& presetManager;
    std::unique_ptr<juce::FileChooser> fileChooser;
    EqAudioProcessor& audioProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetPanel)
};
} // namespace Gui
