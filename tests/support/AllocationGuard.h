#pragma once

#include <cstddef>

namespace zelvo::test
{
/** Counts heap allocations, frees and mutex locks made on the calling thread while
    an instance is alive.

    Real-time code (block processing, a kit's Process) must do none of these. Wrap the
    call under test in a guard and check the counts afterwards:

        AllocationGuard guard;
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (guard.isClean()) << guard.describe();

    malloc, calloc, realloc, free, the aligned allocators, every form of operator
    new and delete and pthread_mutex_lock are intercepted for the whole test binary;
    threads other than the guarded one are never counted. Guards may nest. */
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    std::size_t allocations() const noexcept;
    std::size_t frees() const noexcept;
    std::size_t locks() const noexcept;

    bool isClean() const noexcept { return allocations() == 0 && frees() == 0 && locks() == 0; }

    /** A one-line summary for test failure messages. */
    const char* describe() const noexcept;

private:
    std::size_t allocationsAtStart, freesAtStart, locksAtStart;
    mutable char description[128] {};
};

/** Lets the calling thread allocate for a moment inside a guard (for test scaffolding
    only, never around the code under test). */
class AllocationGuardPause
{
public:
    AllocationGuardPause() noexcept;
    ~AllocationGuardPause();
};

} // namespace zelvo::test
