#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>

namespace Gui
{
/** A level bar for a level in dB, drawn without images. The bar rises from the bottom
    edge: -60 dB is empty, +6 dB is full. The editor writes level from its timer and
    repaints. */
class HorizontalMeter : public juce::Component
{
public:
    HorizontalMeter() = default;

    void paint (juce::Graphics& g) override;

    /** The white bar's height for a level in dB, before clipping to the component. */
    static float barHeight (float levelDb, float height) noexcept;

    float level = -60.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HorizontalMeter)
};

/** A clip lamp: lights when a level reaches 0 dB and goes dark 5 s after that level
    arrived, or at once when clicked. Each clip schedules its own release and none is
    ever cancelled, so a burst of clips goes dark 5 s after its first clip. */
class clipIndicator : public HorizontalMeter,
                      private juce::Timer
{
public:
    clipIndicator() = default;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

    /** Lights the lamp when levelDb is at least 0 dB (a NaN is not). Does not repaint. */
    void setClip (float levelDb);

    bool isLatched() const noexcept { return latched; }

    static constexpr int holdMilliseconds = 5000;

    /** When set, releases are handed to this instead of the lamp's own timer, so that
        tests can fire them by hand. */
    std::function<void (int milliseconds, std::function<void()> function)> scheduleOneShot;

private:
    void release();
    void timerCallback() override;

    bool latched = false;
    // Release times (Time::getMillisecondCounter), oldest first. The lamp owns them, so
    // nothing outlives it when the window closes.
    std::deque<juce::uint32> pendingReleases;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (clipIndicator)
};
} // namespace Gui
