// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_POOL_ALLOC_MIXIN_HH
#define VELK_UTILS_POOL_ALLOC_MIXIN_HH

#include <atomic>
#include <cstddef>
#include <boost/pool/poolfwd.hpp>

// Under AddressSanitizer the pooled classes take their memory from the
// ordinary heap: a pool hands a freed chunk straight back out and keeps it
// addressable, which would hide every use after free and every leak of a
// pooled object from the sanitizer. The live counts work the same in both.
#if defined(__SANITIZE_ADDRESS__)
#define VELK_POOL_ALLOC_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_POOL_ALLOC_ON_HEAP 1
#endif
#endif

namespace velk {

struct pool_alloc_mixin_tag;

namespace detail {

// Defined by the library for the way it was built, and referred to from every
// unit that includes this header: objects made in a unit built one way and
// freed in a unit built the other way would go to the wrong allocator, so
// such a program does not link. The names are what the linker reports as
// undefined, so they say what to do.
#ifdef VELK_POOL_ALLOC_ON_HEAP
extern "C" char const velk_built_without_AddressSanitizer_rebuild_velk_with_VELK_SANITIZE;
[[maybe_unused, gnu::used]] static char const * const pool_alloc_build =
    &velk_built_without_AddressSanitizer_rebuild_velk_with_VELK_SANITIZE;

// Out of line, so that the compiler does not pair the heap's own operators
// with the class's and call them mismatched.
void * poolHeapAllocate(std::size_t size);
void poolHeapFree(void * p, std::size_t size) noexcept;
#else
extern "C" char const velk_built_with_AddressSanitizer_build_this_program_with_it_too;
[[maybe_unused, gnu::used]] static char const * const pool_alloc_build =
    &velk_built_with_AddressSanitizer_build_this_program_with_it_too;
#endif

/// The lock of the pools: a pooled allocation or release holds it for a
/// few instructions, and an uncontended pthread mutex costs several times
/// what the pool itself does. A thread that finds it taken spins briefly,
/// then yields until it is free.
class PoolLock
{
public:
    void lock()
    {
        if (locked_.exchange(true, std::memory_order_acquire))
            wait();
    }

    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    void wait();

    std::atomic<bool> locked_{false};
};

/// The pool of the chunks of `Size` bytes: Boost's singleton pool with its
/// default allocator and block sizes, under the lock above.
template <std::size_t Size>
struct Pool
{
    typedef boost::singleton_pool<pool_alloc_mixin_tag, Size,
                                  boost::default_user_allocator_new_delete, PoolLock, 32, 0>
        type;
};

} // namespace detail

/// Gives `Self` its own operator new and delete on a fixed-size pool and
/// counts its live objects. All users whose objects have the same size share
/// one pool. A class derived from `Self` must not add data members: its size
/// would differ from the pool's chunk size, which the size assertion catches.
template <class Self>
class pool_alloc_mixin
{
public:
    /// Throws std::bad_alloc when no memory is left; the count then stays.
    static void * operator new(std::size_t size);
    static void operator delete(void * p, std::size_t size);

    /// Adds `delta` to the live count of `Self` and returns the new count.
    static unsigned long allocCounter(long delta);
    /// The live count of `Self`.
    static unsigned long allocCounter();
};

} // namespace velk

#include "Utils/pool_alloc_mixin.cti"

#endif
