#ifndef VELK_EXAMPLES_DVBDEC_SNIFFERMAIN_HH
#define VELK_EXAMPLES_DVBDEC_SNIFFERMAIN_HH

// How the sniffer programs run, stop and report; each program supplies only
// its sniffer class and calls runSniffer() from main():
//
//     int main(int, char const **) { return dvbdec::runSniffer<MySniffer>(); }
//
// runSniffer<Sniffer>():
// - Blocks SIGINT and SIGTERM before anything else and reads them through
//   the scheduler (velk::StopSignals). Whenever one arrives, also before the
//   loop runs, while a device stays idle or while a callback is busy, the
//   loop returns at its next wait; none is lost.
// - Constructs one Sniffer, whose constructor opens the devices and registers
//   its callbacks, and runs Scheduler::instance().process().
// - After a stop signal: destroys the sniffer, flushes standard output and
//   returns 0.
// - When an exception derived from std::exception leaves the constructor or
//   the loop: destroys the sniffer, writes one line to standard error, the
//   readable name of the exception's dynamic type, ": " and its message (for
//   a failed system call "velk::SystemException: (2) No such file or
//   directory"), flushes standard output and returns 1. Exceptions of other
//   types are not caught.
//
// reportError(ex) writes that same line for an error the program survives.
// readDevice(handle, data) is one read of a DVB device: a lost-data overflow
// is reported with reportError() and the run goes on.

#include <cerrno>
#include <exception>
#include <iostream>
#include <string>
#include <typeinfo>

#include "Scheduler/Scheduler.hh"
#include "Scheduler/StopSignals.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"

namespace dvbdec {

inline void reportError(std::exception const & ex)
{
    // What was printed before the error goes out first, so that a terminal
    // or a file taking both streams shows them in order. Then one write, so
    // that the line is not torn by other output.
    std::cout.flush();
    std::cerr << (velk::prettyName(typeid(ex)) + ": " + ex.what() + "\n") << std::flush;
}

/// One read of a DVB device into `data`; false when nothing was read
/// because the device's ring buffer had overflowed. The kernel reports an
/// overflow once, as EOVERFLOW, after it dropped what the reader was too slow
/// to take, and the next read goes on with the stream: so the overflow is
/// reported as an error line and is not fatal. Every other failure passes on.
template <class Handle>
bool readDevice(Handle & handle, std::string & data)
{
    try {
        data = handle.read();
        return true;
    }
    catch (velk::SystemException const & ex) {
        if (ex.err != EOVERFLOW)
            throw;
        reportError(ex);
        return false;
    }
}

template <class Sniffer>
int runSniffer()
{
    int status = 0;
    try {
        // Lives until output is flushed: a second stop signal must not kill
        // the process with its default action before that.
        velk::StopSignals stopSignals;
        try {
            Sniffer sniffer;
            velk::Scheduler::instance().process();
        }
        catch (std::exception const & ex) {
            reportError(ex);
            status = 1;
        }
        std::cout.flush();
    }
    catch (std::exception const & ex) {
        // StopSignals itself could not be set up.
        reportError(ex);
        status = 1;
    }
    return status;
}

} // namespace dvbdec

#endif
