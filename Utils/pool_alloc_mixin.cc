// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/pool_alloc_mixin.hh"

#include <new>

namespace velk {
namespace detail {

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
