#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

/** Makes the engine follow host changes of parameters whose effect is applied on the
    message thread (model and cabinet selection), window open or not.

    Hosts deliver automation on whatever thread they like, often with an audio block.
    A change arriving on the message thread is handed on at once when the parameter asks
    for it; any other change only raises a flag, which a timer on the message thread
    turns into one call of the handler. The audio thread thus neither allocates nor
    locks for it, and a burst of changes between two ticks is applied once, at its last
    value. The owner's timer calls applyPending. */
class ParameterFollower : private juce::AudioProcessorValueTreeState::Listener
{
public:
    struct Followed
    {
        juce::String parameterID;
        std::function<void()> apply;
        bool applyAtOnceOnMessageThread = true;
    };

    static constexpr int maxFollowed = 4;

    ParameterFollower (juce::AudioProcessorValueTreeState& state, std::vector<Followed> followed);
    ~ParameterFollower() override;

    /** Drops changes while alive: for a caller that re-applies the whole state itself. */
    class ScopedPause
    {
    public:
        explicit ScopedPause (ParameterFollower& owner) : follower (owner) { ++follower.pauses; }
        ~ScopedPause() { --follower.pauses; }

    private:
        ParameterFollower& follower;
        JUCE_DECLARE_NON_COPYABLE (ScopedPause)
    };

    /** Applies every change still waiting; message thread. */
    void applyPending();

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState& state;
    std::vector<Followed> followed;
    std::array<std::atomic<bool>, maxFollowed> pending {};
    std::atomic<int> pauses { 0 };
};
