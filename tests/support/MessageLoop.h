#pragma once

#include "Eventually.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace juce
{
// JUCE's own message pump (juce_events), to deliver what timers and callAsync post.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zelvo::test
{
/** Delivers every message waiting on this thread's queue, or sleeps a millisecond when
    there is none. Call it on the message thread. */
inline void deliverMessagesOrRest()
{
    if (! juce::dispatchNextMessageOnSystemQueue (true))
        juce::Thread::sleep (1);
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

/** Runs the message loop until condition() holds, as a host's message thread runs
    beside its audio threads; adds a test failure naming what never happened when it
    still does not hold after the deadline. Returns whether it held. */
template <typename Condition>
bool runMessageLoopUntil (Condition&& condition, const char* what, double deadlineSeconds = generousDeadlineSeconds())
{
    if (pollUntil (condition, deadlineSeconds, deliverMessagesOrRest))
        return true;
    ADD_FAILURE() << "waited " << deadlineSeconds << " s, but never: " << what;
    return false;
}

/** Runs the message loop until every JUCE timer of this process whose interval is at
    most the given one has fired at least once from now: a timer started now with that
    interval fires after them, since JUCE calls due timers in the order they fall due,
    however late its timer thread runs. For checking that a timer did NOT do something:
    it had its turn. */
inline void runMessageLoopPastTimersOf (int intervalMilliseconds)
{
    struct Marker : juce::Timer
    {
        bool fired = false;
        void timerCallback() override
        {
            fired = true;
            stopTimer();
        }
    } marker;
    marker.startTimer (intervalMilliseconds + 1); // one more: a tie might go either way
    runMessageLoopUntil ([&] { return marker.fired; }, "a timer started on the message thread fired");
}
} // namespace zelvo::test
