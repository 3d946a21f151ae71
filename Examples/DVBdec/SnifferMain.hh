// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_SNIFFERMAIN_HH
#define VELK_EXAMPLES_DVBDEC_SNIFFERMAIN_HH

// How the sniffer programs run, stop and report.
//
// The programs are made of one unit per concern, which both share:
// - Input (Input.hh): where data comes from. It opens section filters and
//   transport-stream taps for lists of PIDs and hands each read, with its
//   PID and time, to an InputConsumer. DeviceInput.hh is the DVB adapter;
//   openInput() (Inputs.hh) picks the input of the options, and is the
//   program's ProgramInfo::openInput.
// - Filter set-up (Filters.hh): the filters of the options (PIDs, table
//   ids) and the demultiplexer records that carry them.
// - Records (Records.hh): a section, a chunk of packets or an error the run
//   survives, with PID and time; the Sink interface every output implements.
// - Formats (Format.hh, TextFormat.hh): how a record is printed.
// - Sinks (Sinks.hh): the text in its format, the pcap file, the recording;
//   openSinks() opens those the options ask for.
// - Sniffers (SnifferBase.hh, SectionSniffer.hh, DvrSniffer.hh): only what
//   is their own, which filters they open and what record a read is.
//
// Each program supplies its sniffer class and its description and calls
// runSniffer() from main():
//
//     int main(int argc, char ** argv) { return dvbdec::runSniffer<MySniffer>(argc, argv, info); }
//
// runSniffer<Sniffer>(argc, argv, info):
// - Reads the options (Options.hh); --help, --version and a bad command line
//   end the program there, before anything is opened.
// - Blocks SIGINT, SIGTERM and SIGHUP and reads them through the scheduler
//   (velk::StopSignals). Whenever one arrives, also before the loop runs,
//   while a device stays idle, while a callback is busy or while the output
//   is full (standard output, standard error, a file on a pipe), the run
//   ends at the next wait; none is lost. A FIFO output waits for its reader
//   and a stop ends that wait too. They stay blocked until the process
//   exits: one that comes after the run changes nothing.
// - Constructs one Sniffer(run), whose constructor opens the devices and
//   registers its callbacks, and runs Scheduler::instance().process(). The
//   sniffer prints through run.text() and calls run.done() after each
//   section or read.
// - After a stop signal, or the count of --count: calls the sniffer's
//   finish(), destroys it, writes out the text and returns 0. After a stop
//   signal that write-out drops what no reader makes room for within a
//   second (Output::afterStop()).
// - When an exception derived from std::exception leaves the constructor,
//   the loop or finish(): writes one line to standard error, the readable
//   name of the exception's dynamic type, ": " and its message (for a failed
//   system call "velk::SystemException: (2) No such file or directory"; a
//   device, a file or standard output is named, see Errors.hh), and
//   returns 1. A failed write of the output is such an error: the run
//   ends at the first one. Exceptions of other types are not caught.
// - With --stats, one line of figures on standard error at the end.
//
// reportError(ex) writes that same line for an error the program survives.

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <unistd.h>

#include "Examples/DVBdec/Errors.hh"
#include "Examples/DVBdec/Options.hh"
#include "Examples/DVBdec/Output.hh"
#include "Scheduler/Scheduler.hh"
#include "Scheduler/StopSignals.hh"
#include "Utils/Exception.hh"
#include "Utils/TypeInfo.hh"

namespace dvbdec {

/// What a run counts for --stats.
struct Stats
{
    unsigned long long items = 0;     // sections, or reads of the DVR device
    unsigned long long bytes = 0;
    unsigned long long overflows = 0;
    unsigned long long tooShort = 0;  // sections
    std::string input;                // the input's own figures (Input::figures())
};

/// What a sniffer works with: the options, the text output and the figures.
class Run
{
public:
    Run(ProgramInfo const & info, Options const & options, Output * text, int stopFd)
        : info_(info), options_(options), text_(text), stream_(text), stopFd_(stopFd),
          printing_(text && !options.textOff())
    {
        detail::programName() = info.name;
        if (text_)
            text_->lineBuffered(options.lineBuffered);
    }

    ProgramInfo const & info() const { return info_; }
    Options const & options() const { return options_; }
    /// The input of the options, through the program's factory.
    std::unique_ptr<Input> openInput() const { return info_.openInput(options_); }
    Stats & stats() { return stats_; }
    /// The signal descriptor, for the sniffer's own outputs.
    int stopFd() const { return stopFd_; }

    /// The text output; null when nothing is printed.
    std::ostream * text() { return printing_ ? &stream_ : nullptr; }
    Output * textOutput() { return text_; }

    /// After each section or read: a failed write ends the run with its
    /// error, an abandoned output or the --count ends it cleanly.
    void done()
    {
        if (printing_) {
            text_->endSection();
            if (text_->error())
                throw ObjectError(text_->error(), "standard output");
            if (text_->abandoned())
                velk::Scheduler::instance().terminate();
        }
        if (options_.count && stats_.items >= options_.count)
            velk::Scheduler::instance().terminate();
    }

private:
    ProgramInfo const & info_;
    Options const & options_;
    Output * text_;
    std::ostream stream_;
    int stopFd_;
    // Decided once: the options' test compares strings, twice per section.
    bool printing_;
    Stats stats_;
};

namespace detail {

    /// A standard descriptor closed at start is taken by a read-only
    /// /dev/null: a descriptor the program opens must not become its
    /// standard output, and a write there still fails (EBADF).
    inline void reserveStandardDescriptors()
    {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
                continue;
            int const placeholder = ::open("/dev/null", O_RDONLY);
            if (placeholder >= 0 && placeholder != fd) {
                ::dup2(placeholder, fd);
                ::close(placeholder);
            }
        }
    }

    template <class Sniffer>
    int runLoop(Run & run, velk::StopSignals const & stopSignals)
    {
        int status = 0;
        try {
            Sniffer sniffer(run);
            try {
                velk::Scheduler::instance().process();
            }
            catch (std::exception const & ex) {
                reportError(ex);
                status = 1;
            }
            // The loop took the signal: the final write-out cannot wait
            // for another one.
            if (stopSignals.lastSignal())
                Output::afterStop();
            sniffer.finish();
        }
        catch (StoppedWhileOpening const &) {
            // Stopped before the run began: nothing to write.
        }
        catch (std::exception const & ex) {
            reportError(ex);
            status = 1;
        }
        return status;
    }

} // namespace detail

template <class Sniffer>
int runSniffer(int argc, char ** argv, ProgramInfo const & info)
{
    Options options;
    if (std::optional<int> exit = parseOptions(argc, argv, info, options, std::cout, std::cerr))
        return *exit;
    detail::reserveStandardDescriptors();
    // Blocked for good: a stop signal that comes once the run has ended (the
    // emulator's at the end of its stream, say) must not turn the status
    // into a death by signal while the program exits.
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop, sig);
    ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    int status = 0;
    try {
        velk::StopSignals stopSignals({SIGINT, SIGTERM, SIGHUP});
        // Written line by line: a small buffer.
        Output errors(2, stopSignals.fd(), 4096);
        detail::errorOutput() = &errors;
        std::optional<Output> text;
        if (!options.textOff())
            text.emplace(1, stopSignals.fd());
        Run run(info, options, text ? &*text : nullptr, stopSignals.fd());
        detail::textOutput() = run.textOutput();
        status = detail::runLoop<Sniffer>(run, stopSignals);
        if (text) {
            bool const failedBefore = text->error() != 0;
            text->flush();
            detail::textOutput() = nullptr;
            if (text->error() && !failedBefore) {
                reportError(ObjectError(text->error(), "standard output"));
                status = 1;
            }
        }
        if (options.stats) {
            Stats const & s = run.stats();
            std::string line = std::string(info.name) + ": " + std::to_string(s.items)
                + (info.kind == ProgramInfo::Sections ? " sections, " : " reads, ")
                + std::to_string(s.bytes) + " bytes, " + std::to_string(s.overflows)
                + " overflows";
            if (info.kind == ProgramInfo::Sections)
                line += ", " + std::to_string(s.tooShort) + " too short";
            line += s.input;
            writeError(line + "\n");
        }
        detail::errorOutput() = nullptr;
    }
    catch (std::exception const & ex) {
        // StopSignals itself could not be set up.
        detail::textOutput() = nullptr;
        detail::errorOutput() = nullptr;
        reportError(ex);
        status = 1;
    }
    return status;
}

} // namespace dvbdec

#endif
