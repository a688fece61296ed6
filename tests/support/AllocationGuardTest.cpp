/*
 * Checks each kind of event AllocationGuard counts on the calling thread (new and delete, the
 * malloc family and vector growth, mutex locks), that a loop over memory allocated before the
 * guard counts nothing, and that a worker thread's allocations are not counted.
 */
#include "AllocationGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using zelvo::test::AllocationGuard;

namespace
{
// volatile sinks keep the optimiser from removing allocations under test
void* volatile sink = nullptr;
}

TEST (AllocationGuard, CountsNewAndDelete)
{
    AllocationGuard guard;
    auto* p = new int (3);
    sink = p;
    delete p;
    EXPECT_EQ (guard.allocations(), 1u);
    EXPECT_EQ (guard.frees(), 1u);
    EXPECT_FALSE (guard.isClean());
}

TEST (AllocationGuard, CountsMallocFamilyAndVectorGrowth)
{
    AllocationGuard guard;
    void* a = std::malloc (16);
    sink = a;
    a = std::realloc (a, 64);
    sink = a;
    std::free (a);
    std::vector<float> v;
    v.resize (100);
    // At least the malloc, the realloc and the vector's buffer; GE leaves room for library calls
    // that allocate more than once.
    EXPECT_GE (guard.allocations(), 3u);
    EXPECT_GE (guard.frees(), 1u);
}

TEST (AllocationGuard, CountsMutexLocks)
{
    // Constructed before the guard, so only the lock taken in the scope below is counted.
    std::mutex m;
    AllocationGuard guard;
    {
        std::lock_guard<std::mutex> lock (m);
    }
    EXPECT_EQ (guard.locks(), 1u);
}

TEST (AllocationGuard, CleanCodeStaysClean)
{
    std::vector<float> buffer (256, 1.0f);
    AllocationGuard guard;
    float sum = 0.0f;
    for (auto& x : buffer)
    {
        x *= 0.5f;
        sum += x;
    }
    EXPECT_FLOAT_EQ (sum, 128.0f);
    EXPECT_TRUE (guard.isClean()) << guard.describe();
}

TEST (AllocationGuard, IgnoresOtherThreads)
{
    AllocationGuard guard;
    std::size_t before = 0;
    {
        zelvo::test::AllocationGuardPause pause; // starting a thread allocates on this one
        std::thread worker ([] { sink = std::make_unique<int[]> (1000).release(); });
        worker.join();
        before = guard.allocations();
    }
    EXPECT_EQ (guard.allocations(), before);
    EXPECT_EQ (before, 0u);
}
