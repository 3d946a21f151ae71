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

void poolHeapFree(void * p, [[maybe_unused]] std::size_t size) noexcept
{
    // clang offers sized deallocation only on request (-fsized-deallocation).
#ifdef __cpp_sized_deallocation
    ::operator delete(p, size);
#else
    ::operator delete(p);
#endif
}
#else
extern char const pool_alloc_in_pools = 0;
#endif

} // namespace detail
} // namespace velk
