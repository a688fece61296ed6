#include "editor/LevelMeters.h"

#include <algorithm>

namespace Gui
{
float HorizontalMeter::barHeight (float levelDb, float height) noexcept
{
    return juce::jmap (levelDb, -60.0f, 6.0f, 0.0f, height);
}

void HorizontalMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (juce::Colours::black);
    g.fillRect (bounds);

    const auto height = bounds.getHeight();
    const auto unclipped = barHeight (level, height);
    // At or below -60 dB there is no bar; nor for a NaN, which must not show as full.
    if (! (unclipped > 0.0f))
        return;

    const auto bar = std::min (height, unclipped);
    g.setColour (juce::Colours::white);
    g.fillRect (juce::Rectangle<float> (0.0f, height - bar, bounds.getWidth(), bar));
}

void clipIndicator::paint (juce::Graphics& g)
{
    g.setColour (latched ? juce::Colours::red : juce::Colours::black);
    g.fillRect (juce::Rectangle<int> (0, 0, getWidth(), std::min (getHeight(), 20)));
}

void clipIndicator::mouseDown (const juce::MouseEvent&)
{
    if (! latched)
        return;

    latched = false;
    repaint();
}

void clipIndicator::setClip (float levelDb)
{
    if (! (levelDb >= 0.0f))
        return;

    latched = true;

    if (scheduleOneShot)
    {
        // The lamp may be gone when the release fires (the window closed).
        scheduleOneShot (holdMilliseconds, [lamp = juce::Component::SafePointer<clipIndicator> (this)]
        {
            if (lamp != nullptr)
                lamp->release();
        });
        return;
    }

    pendingReleases.push_back (juce::Time::getMillisecondCounter() + (juce::uint32) holdMilliseconds);
    if (! isTimerRunning())
        startTimer (holdMilliseconds);
}

void clipIndicator::release()
{
    latched = false;
    repaint();
}

void clipIndicator::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    bool due = false;
    // Wrap-safe: a release is due once the counter has passed it.
    while (! pendingReleases.empty() && (juce::int32) (now - pendingReleases.front()) >= 0)
    {
        pendingReleases.pop_front();
        due = true;
    }

    if (due)
        release();

    if (pendingReleases.empty())
        stopTimer();
    else
        startTimer (std::max (1, (int) (juce::int32) (pendingReleases.front() - now)));
}
} // namespace Gui
