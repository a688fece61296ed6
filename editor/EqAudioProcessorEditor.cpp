#include "editor/EqAudioProcessorEditor.h"

#include "resources/NamedResources.h"

EqAudioProcessorEditor::EqAudioProcessorEditor (EqAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (owner), audioProcessor (owner), valueTreeState (state)
{
    scale = audioProcessor.editorScale;
    setResizable (false, false);
    setSize (juce::roundToInt (baseWidth * scale), juce::roundToInt (baseHeight * scale));
}

EqAudioProcessorEditor::~EqAudioProcessorEditor() = default;

void EqAudioProcessorEditor::paint (juce::Graphics& g)
{
    int size = 0;
    if (const auto* data = getNamedResource ("background_png", size))
    {
        const auto background = juce::ImageCache::getFromMemory (data, size);
        g.drawImage (background, getLocalBounds().toFloat());
        return;
    }
    g.fillAll (juce::Colour (0xff141619));
}

void EqAudioProcessorEditor::resized() {}
