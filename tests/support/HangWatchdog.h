#pragma once

#include "Eventually.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo::test
{
/** Ends the test binary, naming what hung, when the work it watches (the guard's scope)
    is still running after a deadline far beyond its normal time. It says nothing about
    speed, which depends on the machine and its load: that is measured in the benchmarks.
    It only turns a hang (an input read forever, a loop that never ends) into a failure
    that names its input, long before the test runner's own timeout. */
class HangWatchdog
{
public:
    explicit HangWatchdog (std::string whatIsWatched, double seconds = generousDeadlineSeconds())
        : what (std::move (whatIsWatched)), limitSeconds (seconds)
    {
        thread = std::thread ([this] { watch(); });
    }

    ~HangWatchdog()
    {
        {
            const std::lock_guard lock (mutex);
            finished = true;
        }
        wake.notify_one();
        thread.join();
    }

    HangWatchdog (const HangWatchdog&) = delete;
    HangWatchdog& operator= (const HangWatchdog&) = delete;

private:
    void watch()
    {
        std::unique_lock lock (mutex);
        if (wake.wait_for (lock, std::chrono::duration<double> (limitSeconds), [this] { return finished; }))
            return;
        std::fprintf (stderr, "\nHang: still running after %.0f s: %s\n", limitSeconds, what.c_str());
        std::fflush (stderr);
        std::abort();
    }

    const std::string what;
    const double limitSeconds;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread thread;
};
} // namespace zelvo::test
