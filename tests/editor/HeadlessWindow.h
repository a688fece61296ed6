#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zelvo::test
{
/** The native side of a window that has no display: it keeps its bounds and draws
    nothing. Enough for JUCE to treat its component as a window on the desktop. */
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& window, int styleFlagsWanted) : juce::ComponentPeer (window, styleFlagsWanted) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> position) override { return position + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> position) override { return position - bounds.getPosition().toFloat(); }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> position, bool) const override { return bounds.withZeroOrigin().contains (position); }
    juce::ComponentPeer::OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }

private:
    juce::Rectangle<int> bounds;
};

/** A window on the desktop without a display, holding one component (an editor) at its
    origin. Pointer events enter through the window's peer, so JUCE's own dispatch runs
    as on screen: hit testing picks the component under the pointer (children that let
    clicks through are passed over), and the component that took the press receives the
    drags and the release.

    Without a display JUCE cannot change the mouse cursor: the pointer must stay over
    components that keep the normal cursor. */
class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Component& content)
    {
        addAndMakeVisible (content);
        setSize (content.getWidth(), content.getHeight());
        setVisible (true);
        addToDesktop (0);
    }

    ~HeadlessWindow() override
    {
        removeFromDesktop();
        removeAllChildren();
    }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }

    /** A left-button press at a position in window coordinates. */
    void press (juce::Point<float> position) { send (position, juce::ModifierKeys::leftButtonModifier); }
    /** The pointer moving with the left button held. */
    void dragTo (juce::Point<float> position) { send (position, juce::ModifierKeys::leftButtonModifier); }
    /** The left button let go at a position. */
    void release (juce::Point<float> position) { send (position, 0); }

    /** Press, drag in the given number of steps along a straight line, release. */
    void pressDragRelease (juce::Point<float> from, juce::Point<float> to, int steps = 6)
    {
        press (from);
        for (int step = 1; step <= steps; ++step)
            dragTo (from + (to - from) * ((float) step / (float) steps));
        release (to);
    }

private:
    void send (juce::Point<float> position, int buttons)
    {
        // A second apart, so that consecutive presses never count as a double click.
        eventTime += 1000;
        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys (buttons),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    eventTime);
    }

    juce::int64 eventTime = juce::Time::currentTimeMillis();
};
} // namespace zelvo::test
