/*
 * Links the tuner's editor side to the engine's atomic flags and its reading, from the message
 * thread.
 */
#include "editor/TunerLink.h"

namespace TunerLink
{
void setOpen (EqAudioProcessor& engine, bool open)
{
    engine.muted.store (open);
    engine.tunerEnabled.store (open);
}

void setReference (EqAudioProcessor& engine, float hz)
{
    engine.tunerReferenceHz.store (hz);
}

void refreshPanel (TunerPanel& panel, const EqAudioProcessor& engine)
{
    panel.reading = engine.pitchDetector.getReading();
    panel.displayedReferenceHz = engine.tunerReferenceHz.load();

    // This is skipped while the user is editing, so the timer does not overwrite the text being
    // typed.
    if (! panel.referenceLabel.isBeingEdited())
        panel.referenceLabel.setText (TunerPanel::referenceText (panel.displayedReferenceHz), juce::dontSendNotification);

    panel.repaint();
}
} // namespace TunerLink
