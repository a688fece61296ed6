#pragma once

#include <chrono>
#include <thread>

namespace zelvo::test
{
/** How much slower a sanitizer build runs everything, for deadlines that must hold there. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double deadlineSlowdown = 3.0;
#else
constexpr double deadlineSlowdown = 1.0;
#endif

/** The time a test gives something asynchronous (a timer, another thread, a process)
    before it says that it never happened. Far beyond what it takes on an idle machine:
    the suite runs beside builds and other suites, where a thread can wait seconds for a
    core. Only a fault ever uses it up. */
inline double generousDeadlineSeconds (double seconds = 30.0)
{
    return seconds * deadlineSlowdown;
}

/** Calls between() until condition() holds or the deadline has passed, and says whether
    it held. The condition is checked once more at the deadline, so a slow last step
    still counts. */
template <typename Condition, typename Between>
bool pollUntil (Condition&& condition, double deadlineSeconds, Between&& between)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (deadlineSeconds);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        between();
    }
    return true;
}

/** pollUntil that waits a millisecond between looks, for a condition another thread
    makes true. */
template <typename Condition>
bool eventually (Condition&& condition, double deadlineSeconds = generousDeadlineSeconds())
{
    return pollUntil (condition, deadlineSeconds, [] { std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
}
} // namespace zelvo::test
