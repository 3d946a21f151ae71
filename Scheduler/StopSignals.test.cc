// SPDX-License-Identifier: BSD-2-Clause
#include "Scheduler/StopSignals.hh"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

using velk::Scheduler;
using velk::StopSignals;

// Checks that a stop signal ends the loop whether it comes before process() or during it, and that
// destruction drops a pending SIGUSR1 and restores its blocking. The signals go to the test
// process itself, where their default action would kill the run if they were not blocked.
TEST(StopSignals, SignalBeforeTheLoopIsNotLost)
{
    StopSignals stop;
    ::raise(SIGTERM);  // blocked: waits in the signalfd
    Scheduler::instance().process();
    EXPECT_EQ(SIGTERM, stop.lastSignal());
}

TEST(StopSignals, SignalWhileIdleEndsTheLoop)
{
    StopSignals stop;
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    // The delay gives the parent time to enter process(); _exit() keeps the child from running the
    // remaining tests.
    if (child == 0) {
        ::usleep(50000);
        ::kill(parent, SIGINT);
        ::_exit(0);
    }
    Scheduler::instance().process();
    EXPECT_EQ(SIGINT, stop.lastSignal());
    int status;
    ::waitpid(child, &status, 0);
}

TEST(StopSignals, PendingSignalIsDroppedAndMaskRestored)
{
    sigset_t before, after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        StopSignals stop({SIGUSR1});
        ::raise(SIGUSR1);  // never read by a loop: must not kill us later
    }
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&before, SIGUSR1), sigismember(&after, SIGUSR1));
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGUSR1));
}
