#pragma once

#include "engine/TunerReading.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The tuner display that the editor lays over the middle of the window: note name, a
    cents scale from -50 to +50 with a needle, the deviation in cents and the frequency,
    a close button and an editable reference pitch (A4 between 432 and 448 Hz).

    It knows nothing of the engine: the editor copies the reading in from its timer and
    connects onClose and onReferenceChanged. Message thread only. The editor nests it as
    EqAudioProcessorEditor::TunerPanel. */
class TunerPanel : public juce::Component
{
public:
    TunerPanel();
    ~TunerPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** What paint draws for a reading, worked out apart from the drawing. */
    struct Display
    {
        juce::String note;      // "A", "C#", "?" or "--"
        bool hasNote = false;   // the note is shown at full brightness
        bool showNeedle = false;
        float needleCents = 0;  // clamped to -50 .. +50
        bool inTune = false;    // within 5 cents: green needle, else orange
        juce::String centsText; // "+3 Cents", "-5 Cents", "0 Cents" or "-- Cents"
        juce::String hertzText; // "110 Hertz" or "-- Hertz"
    };

    static Display describe (const TunerReading& reading);

    /** The needle's centre in panel pixels for a cents value, clamped to the bar. */
    static float needleX (float cents, float width) noexcept;

    /** "A= 442 Hertz": the reference rounded half away from zero. */
    static juce::String referenceText (float hz);

    /** The reference a typed text asks for: only digits and the point are kept, and the
        value is clamped to 432 .. 448, so a text without digits gives 432. */
    static float parseReference (const juce::String& text);

    static constexpr float minReferenceHz = 432.0f;
    static constexpr float maxReferenceHz = 448.0f;

    std::function<void()> onClose;
    std::function<void (float)> onReferenceChanged;
    TunerReading reading;
    /** The engine's reference as last copied by the editor; the label shows it, drawing does not. */
    float displayedReferenceHz = 440.0f;
    juce::TextButton closeButton { "X" };
    juce::Label referenceLabel;

private:
    void referenceTextChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerPanel)
};
