/*
 * Registers as a listener for each followed parameter ID and unregisters in the destructor. Each
 * change either runs the entry's handler at once on the message thread or sets its pending flag,
 * which applyPending() later turns into one call.
 */
#include "engine/ParameterFollower.h"

ParameterFollower::ParameterFollower (juce::AudioProcessorValueTreeState& stateToFollow, std::vector<Followed> parameters)
    : state (stateToFollow), followed (std::move (parameters))
{
    // pending has only maxFollowed flags, indexed by the entry's position.
    jassert (followed.size() <= (size_t) maxFollowed);
    for (const auto& entry : followed)
        state.addParameterListener (entry.parameterID, this);
}

ParameterFollower::~ParameterFollower()
{
    for (const auto& entry : followed)
        state.removeParameterListener (entry.parameterID, this);
}

void ParameterFollower::parameterChanged (const juce::String& parameterID, float)
{
    // While paused a change is dropped, not deferred.
    if (pauses.load() > 0)
        return;

    // Only the first entry with a matching ID is handled; a later duplicate never is.
    for (size_t i = 0; i < followed.size(); ++i)
    {
        if (followed[i].parameterID != parameterID)
            continue;

        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (followed[i].applyAtOnceOnMessageThread && messageManager != nullptr && messageManager->isThisTheMessageThread())
        {
            pending[i].store (false);
            followed[i].apply();
        }
        else
        {
            pending[i].store (true);
        }
        return;
    }
}

void ParameterFollower::applyPending()
{
    for (size_t i = 0; i < followed.size(); ++i)
        if (pending[i].exchange (false))
            followed[i].apply();
}
