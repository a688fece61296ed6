#pragma once

/** Single-precision FLOP/s one core sustains on independent fused multiply-adds,
    with the widest vectors it has (AVX-512, else AVX2, else SSE): the best of a few
    short trials, each about 3 ms of the calling thread's CPU time (time the thread
    spends preempted does not count against the core). */
double measurePeakFlops (const char** instructionSet, int trials);

/** The calling thread's CPU time in seconds (CLOCK_THREAD_CPUTIME_ID). */
double threadSeconds();
