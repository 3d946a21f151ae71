// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SCHEDULER_STOPSIGNALS_HH
#define VELK_SCHEDULER_STOPSIGNALS_HH

#include <initializer_list>
#include <signal.h>
#include <boost/noncopyable.hpp>

#include "Scheduler/Scheduler.hh"

namespace velk {

/// Ends Scheduler::process() cleanly when one of the given signals arrives
/// (by default SIGINT and SIGTERM). While the object lives the signals are
/// blocked and read from a signalfd registered with the scheduler, so a
/// signal that arrives at any moment, also before process() starts or while
/// the loop is busy, is seen by the next wait: none is lost.
class StopSignals : boost::noncopyable
{
public:
    StopSignals();
    explicit StopSignals(std::initializer_list<int> signals);
    /// Unregisters, drops signals still pending and restores the mask.
    ~StopSignals();

    /// The last stop signal read, 0 while none has arrived.
    int lastSignal() const;

    /// The signal descriptor: readable while a stop signal is pending, so
    /// that a wait of the program's own outside the scheduler (for room in
    /// a full output, say) can end on it too.
    int fd() const;

private:
    void init(std::initializer_list<int> signals);
    void onSignal(FileHandle const &, Scheduler::EventId);
    bool drain();

    sigset_t set_;
    sigset_t oldMask_;
    FileHandle handle_;
    int last_;
};

} // namespace velk

#endif
