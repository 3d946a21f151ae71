// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_UDPINPUT_HH
#define VELK_EXAMPLES_DVBDEC_UDPINPUT_HH

// The input of a transport stream over UDP (-r udp://[SOURCE@]ADDRESS:PORT,
// UDPSource.hh): the datagrams, plain or RTP, feed the library's software
// demultiplexer, whose filters are read as StreamInput reads them. A
// network does not wait for its reader: what a filter's buffer cannot take
// is lost and reported as an overflow, as on an adapter, and datagrams
// lost on the way (RTP gaps, continuity errors) are reported on standard
// error. The run goes on until it is stopped; --buffer-size sets the
// socket's receive buffer as well as the filters' buffers.

#include <stdexcept>
#include <string>
#include <vector>

#include "Examples/DVBdec/DeviceInput.hh"
#include "Examples/DVBdec/Errors.hh"
#include "Examples/DVBdec/Input.hh"
#include "Examples/DVBdec/Options.hh"
#include "Examples/DVBdec/StreamInput.hh"
#include "Examples/DVBdec/UDPSource.hh"
#include "Socket/TSDemuxHandles.hh"

namespace dvbdec {

class UDPInput : public Input
{
public:
    explicit UDPInput(Options const & o)
        // Datagrams carry whole packets: no sync to find, and the last one
        // is delivered at once, not when the next shows where it ends.
        : name_(o.input), where_(location(name_)),
          demux_(velk::TSDemux::Framing::Packets188),
          devices_(SoftwareDemuxOpener{demux_, name_}, o.bufferSize)
    {
        // A failed call names the input: "udp://239.1.1.1:1234?iface=eth9:
        // No such device".
        naming(name_, ObjectError::File, [&] {
            source_.emplace(
                where_, unsigned(o.bufferSize),
                [this](unsigned char const * data, std::size_t size) { demux_.feed(data, size); },
                [this](std::string const & what) { reportNote(name_ + ": " + what); });
        });
    }

    void openSections(std::vector<SectionFilter> const & filters, InputConsumer & consumer) override
    {
        devices_.openSections(filters, consumer);
    }

    void openTsTaps(std::vector<unsigned> const & pids, InputConsumer & consumer) override
    {
        devices_.openTsTaps(pids, consumer);
    }

    void closeSection(SectionFilter const & filter) override { devices_.closeSection(filter); }

    std::string figures() const override
    {
        TSDatagrams::Counts const & c = source_->datagrams().counts();
        return ", " + std::to_string(c.datagrams) + " datagrams, " + std::to_string(c.lost)
            + " lost, " + std::to_string(c.reordered) + " reordered, " + std::to_string(c.late)
            + " late, " + std::to_string(c.invalid) + " not TS, " + std::to_string(c.continuity)
            + " continuity errors";
    }

private:
    static UDPLocation location(std::string const & name)
    {
        try {
            return UDPLocation::parse(name);
        }
        catch (std::invalid_argument const & ex) {
            throw InputError(name, ex.what());
        }
    }

    std::string name_;
    UDPLocation where_;
    velk::SoftwareDemux demux_;
    DeviceInput<velk::TSDemuxSectionHandle, velk::TSDemuxPESHandle, velk::TSDemuxDvrHandle,
                SoftwareDemuxOpener>
        devices_;
    std::optional<UDPSource> source_;
};

} // namespace dvbdec

#endif
