#pragma once

#include "engine/EqAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace zelvo::test
{
/** PNG bytes of an image, for the controls that take embedded PNG data. */
inline juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

inline juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

/** Draws the whole component, children included, into a transparent image. */
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

/** True when two colours differ by at most a few steps per channel (edge antialiasing). */
inline bool nearlyEqual (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline float plainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return state.getRawParameterValue (id)->load();
}

/** One engine per test suite: building it loads every model and cabinet. */
class EngineSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { engine = std::make_unique<EqAudioProcessor>(); }
    static void TearDownTestSuite() { engine.reset(); }

    static juce::AudioProcessorValueTreeState& state() { return engine->valueTreeState; }

    static void setPlain (const juce::String& id, float value)
    {
        auto* parameter = state().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        // The state copies parameter values into its tree only on a timer; copying the
        // state flushes them now, as if the host had changed the value a while ago.
        state().copyState();
    }

    static inline std::unique_ptr<EqAudioProcessor> engine;
};
} // namespace zelvo::test
