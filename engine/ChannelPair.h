#pragma once

#include <emmintrin.h>

/** Two channels' samples side by side in lanes 0 and 1 of one SSE register (lanes 2
    and 3 unused), so that a filter section runs both channels with one instruction per
    operation. Every lane gets the same IEEE single- or double-precision operation as
    the scalar code, so each channel's samples come out bit for bit as they would one
    at a time.

    The filter sections are written once for float and for ChannelPair; widen() and
    narrow() are their precision changes for either. */
// Plain vector types rather than __m128 / __m128d, whose aliasing attribute would be
// dropped (with a warning) where they are template arguments.
using ChannelPair = float __attribute__ ((vector_size (16)));
using WideChannelPair = double __attribute__ ((vector_size (16)));

inline ChannelPair makeChannelPair (float channel0, float channel1) noexcept { return _mm_setr_ps (channel0, channel1, 0.0f, 0.0f); }

inline double widen (float x) noexcept                    { return (double) x; }
inline float narrow (double x) noexcept                   { return (float) x; }
inline WideChannelPair widen (ChannelPair x) noexcept     { return _mm_cvtps_pd (x); }
inline ChannelPair narrow (WideChannelPair x) noexcept    { return _mm_cvtpd_ps (x); }
