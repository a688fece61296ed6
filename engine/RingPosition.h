#pragma once

/** The position after `position` in a ring of `length` samples: (position + 1) mod length.
    The division runs only at the wrap, where a position left beyond a shortened ring
    also lands where the modulo puts it. */
inline int nextRingPosition (int position, int length) noexcept
{
    const int next = position + 1;
    return next < length ? next : next % length;
}
