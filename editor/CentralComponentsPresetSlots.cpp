// The five quick-preset slots: each remembers the preset last loaded while it was
// active. A click on another slot loads its preset; a click on the selected slot shows
// or hides the preset strip.
#include "editor/CentralComponents.h"

int CentralComponents::slotNumberOf (const CustomButton* button) const
{
    const auto index = presetButtons.indexOf (const_cast<CustomButton*> (button));
    return index >= 0 ? index + 1 : 0;
}

void CentralComponents::selectPresetSlot (CustomButton* button, bool silently)
{
    displayTitleLabel.setVisible (true);

    const auto slot = slotNumberOf (button);
    if (slot == 0)
        return;

    presetPanel.activeSlot = slot;
    presetPanel.selectPresetByName (processor.presetSlotNames[(size_t) (slot - 1)], silently);
}

void CentralComponents::restorePresetSlot (CustomButton* button)
{
    selectPresetSlot (button, true);

    const auto slot = slotNumberOf (button);
    const auto name = slot != 0 ? processor.presetSlotNames[(size_t) (slot - 1)] : juce::String();
    displayValueLabel.setText ({}, juce::dontSendNotification);
    displayTitleLabel.setText (name, juce::dontSendNotification);
}

void CentralComponents::onPresetSlotClicked (CustomButton* clicked)
{
    for (int index = 0; index < presetButtons.size(); ++index)
    {
        auto* button = presetButtons[index];
        if (button != clicked)
        {
            button->turnOff();
            continue;
        }

        if (clicked->isOn == 0)
        {
            clicked->isOn = 1;
            // Right after the window opened, the display still shows the slot's
            // preset: a click then only moves the selection.
            if (! processor.editorJustOpened)
            {
                selectPresetSlot (clicked, false);
                processor.selectOnNextSlotClick = false;
            }
        }
        else if (processor.selectOnNextSlotClick)
        {
            processor.selectOnNextSlotClick = false;
            selectPresetSlot (clicked, true);
        }
        else
        {
            processor.presetListVisible = ! processor.presetListVisible;
            if (processor.lastBottomButton == 3)
                displayTitleLabel.setVisible (processor.presetListVisible);
        }

        presetPanel.setVisible (processor.presetListVisible);

        // A changed value notifies the window at once, which marks the slot buttons.
        processor.lastPresetButton = index;
        valueTreeState.state.setProperty ("lastPresetButton", index, nullptr);
    }
}
