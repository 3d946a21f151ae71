// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/pool_alloc_mixin.hh"

#include <new>
#include <sched.h>

namespace velk {
namespace detail {

void PoolLock::wait()
{
    // Another thread holds it for a few instructions, unless it was
    // preempted meanwhile: then yielding lets it go on.
    for (unsigned n = 0;; ++n) {
        if (!locked_.load(std::memory_order_relaxed) &&
            !locked_.exchange(true, std::memory_order_acquire))
            return;
        if (n < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            ::sched_yield();
        }
    }
}

#ifdef VELK_POOL_ALLOC_ON_HEAP
extern "C" char const velk_built_without_AddressSanitizer_rebuild_velk_with_VELK_SANITIZE = 0;

void * poolHeapAllocate(std::size_t size)
{
    return ::operator new(size);
}

void poolHeapFree(void * p, std::size_t) noexcept
{
    // Unsized: clang offers the sized form only with -fsized-deallocation.
    ::operator delete(p);
}
#else
extern "C" char const velk_built_with_AddressSanitizer_build_this_program_with_it_too = 0;
#endif

} // namespace detail
} // namespace velk
