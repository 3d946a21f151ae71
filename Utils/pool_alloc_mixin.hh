#ifndef VELK_UTILS_POOL_ALLOC_MIXIN_HH
#define VELK_UTILS_POOL_ALLOC_MIXIN_HH

#include <cstddef>

namespace velk {

struct pool_alloc_mixin_tag;

/// Gives `Self` its own operator new and delete on a fixed-size pool and
/// counts its live objects. All users whose objects have the same size share
/// one pool. A class derived from `Self` must not add data members: its size
/// would differ from the pool's chunk size, which the size assertion catches.
template <class Self>
class pool_alloc_mixin
{
public:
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
