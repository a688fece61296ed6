#include "editor/EqAudioProcessorEditor.h"

#include "resources/NamedResources.h"

EqAudioProcessorEditor::EqAudioProcessorEditor (EqAudioProcessor& owner, juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (owner), audioProcessor (owner), valueTreeState (state)
{
    setResizable (false, false);
    applyScale (audioProcessor.editorScale);
}

void EqAudioProcessorEditor::applyScale (double newScale)
{
    scale = newScale;
    setSize (juce::roundToInt (baseWidth * scale), juce::roundToInt (baseHeight * scale));
    resized();
    repaint();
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
