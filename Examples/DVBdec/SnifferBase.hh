// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_SNIFFERBASE_HH
#define VELK_EXAMPLES_DVBDEC_SNIFFERBASE_HH

// What both sniffers share: the input of the run, the sinks of the options,
// the figures, and the error records. A sniffer opens its filters on
// input() and turns each read into a Record for emit().

#include <memory>
#include <vector>

#include "Examples/DVBdec/Input.hh"
#include "Examples/DVBdec/Records.hh"
#include "Examples/DVBdec/Sinks.hh"
#include "Examples/DVBdec/SnifferMain.hh"

namespace dvbdec {

class SnifferBase : protected InputConsumer
{
public:
    /// The run has ended: the sinks write out what they hold.
    void finish()
    {
        run_.stats().input = input_->figures();
        for (std::unique_ptr<Sink> & s : sinks_)
            s->finish();
    }

protected:
    explicit SnifferBase(Run & run) : run_(run), input_(run.openInput()) {}
    ~SnifferBase() = default;

    Input & input() { return *input_; }
    Run & run() { return run_; }
    /// Opened after the filters, so that a missing device creates no file.
    void openOutputs() { sinks_ = openSinks(run_); }

    /// Each sniffer calls run().done() once a read's records are out.
    void emit(Record const & r)
    {
        for (std::unique_ptr<Sink> & s : sinks_)
            s->record(r);
    }

    /// An error the run survives: its line on standard error, whatever is
    /// printed, and its record for the sinks.
    void error(Record::Kind kind, unsigned pid, timeval const & time, std::exception const & ex,
               unsigned char const * data = nullptr, std::size_t size = 0)
    {
        reportError(ex);
        Record const r = {kind, pid, time, data, size, &ex};
        emit(r);
    }

    void lost(unsigned pid, timeval const & time, std::exception const & ex) override
    {
        ++run_.stats().overflows;
        error(Record::Overflow, pid, time, ex);
        run_.done();
    }

private:
    Run & run_;
    std::unique_ptr<Input> input_;
    std::vector<std::unique_ptr<Sink>> sinks_;
};

} // namespace dvbdec

#endif
