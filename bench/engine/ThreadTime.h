#pragma once

#include <time.h>

/** The calling thread's CPU time in nanoseconds: what it cost, without the time other
    processes held the core. */
inline double threadNanoseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return 1.0e9 * (double) now.tv_sec + (double) now.tv_nsec;
}
