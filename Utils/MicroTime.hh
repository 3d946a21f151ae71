// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_MICROTIME_HH
#define VELK_UTILS_MICROTIME_HH

#include <boost/cstdint.hpp>

namespace velk {

/// Microseconds since the Unix epoch, or a duration in microseconds.
typedef boost::uint64_t MicroTime;

/// Wall-clock time (gettimeofday): a step of the system clock moves it.
MicroTime now();

} // namespace velk

#endif
