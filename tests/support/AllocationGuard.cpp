// Counts what the guarded thread allocates, frees and locks, for the whole test binary.
// In a plain build the C allocator and pthread_mutex_lock are interposed (operator new
// and delete end up in malloc and free in libstdc++, so they are counted through them).
// Under AddressSanitizer or ThreadSanitizer the runtime owns the allocator: allocations
// are counted through its malloc and free hooks instead, and the mutex lock is handed on
// to the runtime's own interceptor so that ThreadSanitizer still sees every lock.
#include "AllocationGuard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define ZELVO_GUARD_USES_SANITIZER_HOOKS 1
// From the sanitizers' allocator interface (GCC ships the runtime but not the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                         void (*freeHook) (const volatile void*));
#else
 #define ZELVO_GUARD_USES_SANITIZER_HOOKS 0
#endif

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
// The old versioned alias of pthread_mutex_lock lets us reach glibc's own after
// defining ours.
int zelvoRealMutexLock (pthread_mutex_t*);
__asm__ (".symver zelvoRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
}

namespace
{
// initial-exec keeps these in static TLS: reading them never allocates, which matters
// because they are read from inside malloc itself.
struct ThreadCounters
{
    int activeGuards;
    int pauses;
    std::size_t allocations;
    std::size_t frees;
    std::size_t locks;
};

__attribute__ ((tls_model ("initial-exec"))) thread_local ThreadCounters counters {};

inline bool counting() noexcept { return counters.activeGuards > 0 && counters.pauses == 0; }
inline void countAllocation() noexcept { if (counting()) ++counters.allocations; }
inline void countFree (void* p) noexcept { if (p != nullptr && counting()) ++counters.frees; }
} // namespace

#if ZELVO_GUARD_USES_SANITIZER_HOOKS
namespace
{
void onSanitizerMalloc (const volatile void*, std::size_t) { countAllocation(); }
void onSanitizerFree (const volatile void* p) { countFree (const_cast<void*> (p)); }

// Installed during static initialisation, before any test runs.
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
} // namespace

// ThreadSanitizer intercepts pthread_mutex_lock itself and ours takes its place in the
// binary, so ours hands the call on to the interceptor (absent under AddressSanitizer).
extern "C" int __interceptor_pthread_mutex_lock (pthread_mutex_t*) __attribute__ ((weak));
#endif

extern "C"
{
#if ! ZELVO_GUARD_USES_SANITIZER_HOOKS
void* malloc (std::size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    countAllocation();
    return __libc_realloc (p, size);
}

void free (void* p)
{
    countFree (p);
    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    countAllocation();
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr && size != 0)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
#endif

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (counting())
        ++counters.locks;
#if ZELVO_GUARD_USES_SANITIZER_HOOKS
    if (__interceptor_pthread_mutex_lock != nullptr)
        return __interceptor_pthread_mutex_lock (mutex);
#endif
    return zelvoRealMutexLock (mutex);
}
}

namespace zelvo::test
{
AllocationGuard::AllocationGuard() noexcept
    : allocationsAtStart (counters.allocations),
      freesAtStart (counters.frees),
      locksAtStart (counters.locks)
{
    ++counters.activeGuards;
}

AllocationGuard::~AllocationGuard() { --counters.activeGuards; }

std::size_t AllocationGuard::allocations() const noexcept { return counters.allocations - allocationsAtStart; }
std::size_t AllocationGuard::frees() const noexcept { return counters.frees - freesAtStart; }
std::size_t AllocationGuard::locks() const noexcept { return counters.locks - locksAtStart; }

const char* AllocationGuard::describe() const noexcept
{
    std::snprintf (description, sizeof (description), "%zu allocations, %zu frees, %zu mutex locks on the guarded thread",
                   allocations(), frees(), locks());
    return description;
}

AllocationGuardPause::AllocationGuardPause() noexcept { ++counters.pauses; }
AllocationGuardPause::~AllocationGuardPause() { --counters.pauses; }

} // namespace zelvo::test
