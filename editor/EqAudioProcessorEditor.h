#pragma once

#include "engine/EqAudioProcessor.h"

/** The plug-in window: a fixed-size window, 980 x 980 pixels at scale 1.0 and
    735 x 735 at the default scale 0.75, drawn from embedded images. */
class EqAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    EqAudioProcessorEditor (EqAudioProcessor& owner, juce::AudioProcessorValueTreeState& state);
    ~EqAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

    /** Takes a new scale (1.0 or 0.75) and re-sizes and re-lays out the window. */
    void applyScale (double newScale);
    double getScale() const noexcept { return scale; }
    void resized() override;

    static constexpr int baseWidth = 980;
    static constexpr int baseHeight = 980;

private:
    EqAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    double scale = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqAudioProcessorEditor)
};
