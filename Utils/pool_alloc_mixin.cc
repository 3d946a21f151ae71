#include "Utils/pool_alloc_mixin.hh"

#include <new>

namespace velk {
namespace detail {

#ifdef VELK_POOL_ALLOC_ON_HEAP
extern char const pool_alloc_on_heap = 0;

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
extern char const pool_alloc_in_pools = 0;
#endif

} // namespace detail
} // namespace velk
