// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_SINKS_HH
#define VELK_EXAMPLES_DVBDEC_SINKS_HH

// The outputs a run writes its records to, as the options ask: the pcap
// file, the transport-stream recording, the TUN interface, and the text in
// its format. Each is
// one Sink; a new output is one more Sink and one more line in openSinks().

#include <memory>
#include <vector>

#include "Examples/DVBdec/FileOutput.hh"
#include "Examples/DVBdec/Format.hh"
#include "Examples/DVBdec/JsonFormat.hh"
#include "Examples/DVBdec/LineFormat.hh"
#include "Examples/DVBdec/PcapWriter.hh"
#include "Examples/DVBdec/Records.hh"
#include "Examples/DVBdec/SnifferMain.hh"
#include "Examples/DVBdec/TextFormat.hh"
#include "Examples/DVBdec/TunSink.hh"

namespace dvbdec {

/// The records in a format, on the run's text output.
class TextSink : public Sink
{
public:
    TextSink(Run & run, std::unique_ptr<Format> format) : run_(run), format_(std::move(format)) {}

    void record(Record const & r) override
    {
        if (std::ostream * os = run_.text())
            format_->write(r, *os);
    }

private:
    Run & run_;
    std::unique_ptr<Format> format_;
};

/// The transport-stream packets read, to a file.
class RecordingSink : public Sink
{
public:
    RecordingSink(std::string const & path, int stopFd) : file_(path, stopFd) {}

    void record(Record const & r) override
    {
        if (r.kind == Record::Chunk)
            file_.write(reinterpret_cast<char const *>(r.data), r.size);
    }
    void finish() override { file_.flush(); }

private:
    FileOutput file_;
};

/// The datagrams of the sections, to a pcap file.
class PcapSink : public Sink
{
public:
    PcapSink(std::string const & path, int stopFd) : writer_(path, stopFd) {}

    void record(Record const & r) override
    {
        if (r.kind == Record::Datagram)
            writer_.datagram(r.data, r.size, r.time);
    }
    void finish() override { writer_.flush(); }

private:
    PcapWriter writer_;
};

inline std::unique_ptr<Format> makeFormat(Options const & o)
{
    switch (o.format) {
    case Options::Line:
        return std::make_unique<LineFormat>(o.epochTime);
    case Options::Json:
        return std::make_unique<JsonFormat>();
    case Options::Text:
        break;
    }
    return std::make_unique<TextFormat>(o.severalPids());
}

/// The sinks of the options, in the order they get each record.
inline std::vector<std::unique_ptr<Sink>> openSinks(Run & run)
{
    Options const & o = run.options();
    std::vector<std::unique_ptr<Sink>> sinks;
    if (!o.pcap.empty())
        sinks.push_back(std::make_unique<PcapSink>(o.pcap, run.stopFd()));
    if (!o.recording.empty())
        sinks.push_back(std::make_unique<RecordingSink>(o.recording, run.stopFd()));
    if (!o.tun.empty())
        sinks.push_back(std::make_unique<TunSink>(o.tun));
    if (run.text())
        sinks.push_back(std::make_unique<TextSink>(run, makeFormat(o)));
    return sinks;
}

} // namespace dvbdec

#endif
