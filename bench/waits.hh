// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_BENCH_WAITS_HH
#define VELK_BENCH_WAITS_HH

// Counts the waits a loop enters, whatever its library: the epoll waits of
// the program, shared libraries included, resolve to these definitions
// (an executable's own symbols come first), which count and pass the call
// on to the kernel. Include in exactly one file of a binary.

#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench {

inline std::uint64_t waits = 0;

} // namespace bench

extern "C" int epoll_wait(int epfd, struct epoll_event * ev, int max, int ms)
{
    ++bench::waits;
    return int(::syscall(SYS_epoll_pwait, epfd, ev, max, ms, nullptr, _NSIG / 8));
}

extern "C" int epoll_pwait(int epfd, struct epoll_event * ev, int max, int ms,
                           sigset_t const * mask)
{
    ++bench::waits;
    return int(::syscall(SYS_epoll_pwait, epfd, ev, max, ms, mask, _NSIG / 8));
}

extern "C" int epoll_pwait2(int epfd, struct epoll_event * ev, int max,
                            struct timespec const * ts, sigset_t const * mask)
{
    ++bench::waits;
    return int(::syscall(SYS_epoll_pwait2, epfd, ev, max, ts, mask, _NSIG / 8));
}

#endif
