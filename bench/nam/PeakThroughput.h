#pragma once

/** Single-precision FLOP/s one core sustains on independent fused multiply-adds,
    with the widest vectors it has (AVX-512, else AVX2, else SSE): the best of a few
    short trials, each about 3 ms. */
double measurePeakFlops (const char** instructionSet, int trials);
