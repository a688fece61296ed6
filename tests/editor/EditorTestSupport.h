#pragma once

#include "editor/EqAudioProcessorEditor.h"
#include "engine/EqAudioProcessor.h"
#include "resources/NamedResources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace juce
{
// JUCE's own message pump (juce_events), used to deliver asynchronous notifications.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zelvo::test
{
/** Runs every message waiting on the message thread's queue. */
inline void deliverPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

/** A mouse event on the component at a position in its own coordinates. */
inline juce::MouseEvent pointerEvent (juce::Component& component, juce::Point<float> position,
                                      juce::ModifierKeys modifiers, int numberOfClicks)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 1.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &component, &component, now, position, now, numberOfClicks, false);
}

/** The pointer resting over the component (for enter and exit). */
inline juce::MouseEvent pointerOn (juce::Component& component)
{
    return pointerEvent (component, { 2.0f, 2.0f }, {}, 0);
}

/** A left-button press at a position in the component's own coordinates. */
inline juce::MouseEvent pressAt (juce::Component& component, juce::Point<float> position)
{
    return pointerEvent (component, position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1);
}

/** An embedded image, decoded; empty when the resource is missing or does not decode. */
inline juce::Image embeddedImage (const char* resourceName)
{
    int size = 0;
    const auto* data = getNamedResource (resourceName, size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}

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

/** An editor opened on an engine, handed back to the engine before it goes. */
struct OpenEditor
{
    explicit OpenEditor (EqAudioProcessor& owner) : engine (owner)
    {
        editor.reset (dynamic_cast<EqAudioProcessorEditor*> (engine.createEditorIfNeeded()));
    }

    ~OpenEditor() { close(); }

    void close()
    {
        if (editor != nullptr)
            engine.editorBeingDeleted (editor.get());
        editor.reset();
    }

    EqAudioProcessor& engine;
    std::unique_ptr<EqAudioProcessorEditor> editor;
};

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
