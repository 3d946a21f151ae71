// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/MicroTime.hh"

#include <cerrno>
#include <sys/time.h>

#include "Utils/Exception.hh"

namespace velk {

// Widens the seconds to 64 bits before multiplying: 2 s and 5 us give 2000005.
MicroTime now()
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) < 0)
        throw SystemException(errno);
    return MicroTime(tv.tv_sec) * 1000000u + MicroTime(tv.tv_usec);
}

} // namespace velk
