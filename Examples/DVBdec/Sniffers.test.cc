// SPDX-License-Identifier: BSD-2-Clause
// The two sniffers over stand-in devices: the filter records they program,
// the devices they open, and what they do on a hang-up.

#include "Examples/DVBdec/DeviceInput.hh"
#include "Examples/DVBdec/DvrSniffer.hh"
#include "Examples/DVBdec/SectionSniffer.hh"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>

#include "Scheduler/Scheduler.hh"
#include "Socket/FileHandle.hh"

using velk::Scheduler;

namespace {

// What the stand-in devices were given.
struct Book
{
    std::vector<std::string> opened;   // "demux 2 1", "dvr 2 1"
    std::vector<dmx_sct_filter_params> sectionFilters;
    std::vector<dmx_pes_filter_params> pesFilters;
    std::vector<std::string> bufferSizes;   // "demux 2097152", in order with the filters
    std::vector<velk::FileHandle> registered;
    unsigned reads = 0;
    std::string pending;   // what the next read returns, then nothing
    // Taken before `pending`, one entry per read: an errno to fail with, or
    // 0 and the bytes.
    std::vector<std::pair<int, std::string>> script;
    bool terminateOnRead = false;
};
Book book;

struct FakeProtocol
{
    void setSectionFilter(dmx_sct_filter_params * f) const
    {
        book.sectionFilters.push_back(*f);
        book.bufferSizes.push_back("section filter");
    }
    void setPESFilter(dmx_pes_filter_params * f) const { book.pesFilters.push_back(*f); }
    void setBufferSize(unsigned long size) const
    {
        book.bufferSizes.push_back(std::string(kind) + " " + std::to_string(size));
    }
    char const * kind;
};

// A device whose descriptor is the read end of a pipe without writer: it is
// hung up, and has nothing to read.
template <char const * Kind>
class FakeDevice : public velk::FileHandle
{
public:
    FakeDevice(unsigned adapter, unsigned device)
        : FileHandle(std::unique_ptr<velk::FileBody>(new velk::FileBody(hungUpPipe())))
    {
        book.opened.push_back(std::string(Kind) + " " + std::to_string(adapter) + " "
                              + std::to_string(device));
        book.registered.push_back(*this);
    }

    FakeProtocol const & protocol() const { return protocol_; }

    char * read(char * begin, char * end)
    {
        ++book.reads;
        // The bound turns a sniffer that never ends into a failure.
        if (book.terminateOnRead || book.reads > 1000)
            Scheduler::instance().terminate();
        if (!book.script.empty()) {
            std::pair<int, std::string> const next = book.script.front();
            book.script.erase(book.script.begin());
            if (next.first)
                throw velk::SystemException(next.first);
            EXPECT_LE(next.second.size(), std::size_t(end - begin));
            return std::copy(next.second.begin(), next.second.end(), begin);
        }
        std::size_t const n = std::min(book.pending.size(), std::size_t(end - begin));
        std::memcpy(begin, book.pending.data(), n);
        book.pending.erase(0, n);
        return begin + n;
    }

private:
    static int hungUpPipe()
    {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        ::close(p[1]);
        return p[0];
    }

    FakeProtocol protocol_{Kind};
};

char const demuxKind[] = "demux";
char const dvrKind[] = "dvr";
typedef FakeDevice<demuxKind> FakeDemux;
typedef FakeDevice<dvrKind> FakeDvr;

typedef dvbdec::SectionSniffer TestSectionSniffer;
typedef dvbdec::DvrSniffer TestDvrSniffer;

std::unique_ptr<dvbdec::Input> openFakeInput(dvbdec::Options const & o)
{
    return std::make_unique<dvbdec::DeviceInput<FakeDemux, FakeDemux, FakeDvr>>(o);
}

dvbdec::ProgramInfo const sectionInfo = {"sectionsniffer", dvbdec::ProgramInfo::Sections, 500, "",
                                         &openFakeInput};
dvbdec::ProgramInfo const dvrInfo = {"dvrsniffer", dvbdec::ProgramInfo::Dvr, 271, "",
                                     &openFakeInput};

// One sniffer with its options, printing into memory.
template <class Sniffer>
struct Harness
{
    Harness(dvbdec::ProgramInfo const & info, std::vector<std::string> args)
        : memory(::memfd_create("text", 0))
    {
        book = Book();
        args.insert(args.begin(), info.name);
        std::vector<char *> argv;
        for (std::string & a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::ostringstream ignored;
        EXPECT_FALSE(dvbdec::parseOptions(int(args.size()), argv.data(), info, options, ignored,
                                          ignored));
        text.reset(new dvbdec::Output(memory));
        run.reset(new dvbdec::Run(info, options, text.get(), -1));
        sniffer.reset(new Sniffer(*run));
    }
    ~Harness()
    {
        sniffer.reset();
        // The programs never remove their registrations; a test must.
        for (velk::FileHandle const & h : book.registered)
            Scheduler::instance().remove(h);
        book = Book();
        text.reset();
        ::close(memory);
    }

    std::string printed()
    {
        text->flush();
        return written();
    }

    // What reached the descriptor so far.
    std::string written()
    {
        std::string out(std::size_t(::lseek(memory, 0, SEEK_END)), '\0');
        EXPECT_EQ(::pread(memory, &out[0], out.size(), 0), ssize_t(out.size()));
        return out;
    }

    int memory;
    dvbdec::Options options;
    std::unique_ptr<dvbdec::Output> text;
    std::unique_ptr<dvbdec::Run> run;
    std::unique_ptr<Sniffer> sniffer;
};

} // namespace

TEST(Sniffers, TheSectionFilterIsTheOptionsWithNoTimeoutAndEverythingElseZero)
{
    struct Case
    {
        std::vector<std::string> args;
        unsigned pid, tableId;
        char const * opened;
        char const * bufferSize;
    } const cases[] = {
        {{}, 500, 0x3E, "demux 0 0", "demux 2097152"},
        {{"-p", "0x1ff", "-t", "0x3f", "-a", "2", "-d", "1", "-B", "8k"}, 0x1FF, 0x3F,
         "demux 2 1", "demux 8192"},
    };
    for (Case const & c : cases) {
        Harness<TestSectionSniffer> h(sectionInfo, c.args);
        ASSERT_EQ(book.sectionFilters.size(), 1u);
        dmx_sct_filter_params expected;
        std::memset(&expected, 0, sizeof(expected));
        expected.pid = __u16(c.pid);
        expected.filter.filter[0] = __u8(c.tableId);
        expected.filter.mask[0] = 0xFF;
        expected.timeout = 0;
        expected.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
        // Every byte, the alignment gap included.
        EXPECT_EQ(std::memcmp(&book.sectionFilters[0], &expected, sizeof(expected)), 0);
        EXPECT_EQ(book.sectionFilters[0].timeout, 0u);
        EXPECT_EQ(book.opened, std::vector<std::string>{c.opened});
        // The kernel takes the size only before the filter starts.
        EXPECT_EQ(book.bufferSizes, (std::vector<std::string>{c.bufferSize, "section filter"}));
    }
}

TEST(Sniffers, ThePesFilterSendsThePidToTheDvrDeviceAsOtherData)
{
    struct Case
    {
        std::vector<std::string> args;
        unsigned pid;
        std::vector<std::string> opened;
        char const * bufferSize;
    } const cases[] = {
        {{}, 271, {"demux 0 0", "dvr 0 0"}, "dvr 2097152"},
        {{"--pid=8191", "--adapter=3", "--demux=2", "--buffer-size=3M"}, 8191,
         {"demux 3 2", "dvr 3 2"}, "dvr 3145728"},
    };
    for (Case const & c : cases) {
        Harness<TestDvrSniffer> h(dvrInfo, c.args);
        ASSERT_EQ(book.pesFilters.size(), 1u);
        dmx_pes_filter_params expected;
        std::memset(&expected, 0, sizeof(expected));
        expected.pid = __u16(c.pid);
        expected.input = DMX_IN_FRONTEND;
        expected.output = DMX_OUT_TS_TAP;
        expected.pes_type = DMX_PES_OTHER;
        expected.flags = DMX_IMMEDIATE_START;
        EXPECT_EQ(std::memcmp(&book.pesFilters[0], &expected, sizeof(expected)), 0);
        EXPECT_EQ(book.pesFilters[0].pes_type, DMX_PES_OTHER);
        EXPECT_EQ(book.opened, c.opened);
        // The DVR device's buffer: the taps' own are not used.
        EXPECT_EQ(book.bufferSizes, std::vector<std::string>{c.bufferSize});
    }
}

TEST(Sniffers, AHangUpMakesThreeReadsPerWakeUpAndDvrsnifferPrintsEachAsZero)
{
    // Registered for every event: the hang-up is reported to the write, the
    // priority and the read slot, and each reads. The first read ends the
    // loop after this one wake-up.
    {
        Harness<TestDvrSniffer> h(dvrInfo, {});
        book.terminateOnRead = true;
        Scheduler::instance().process();
        EXPECT_EQ(book.reads, 3u);
        EXPECT_EQ(h.printed(), "0\n0\n0\n");
        EXPECT_EQ(h.run->stats().items, 3u);
    }
    {
        Harness<TestSectionSniffer> h(sectionInfo, {});
        book.terminateOnRead = true;
        Scheduler::instance().process();
        EXPECT_EQ(book.reads, 3u);
        // An empty read is no section.
        EXPECT_EQ(h.printed(), "");
        EXPECT_EQ(h.run->stats().items, 0u);
    }
}

TEST(Sniffers, EachReadIsPrintedAndCounted)
{
    Harness<TestDvrSniffer> h(dvrInfo, {"-n", "3"});
    book.pending = std::string(188 + 100, 'p');
    // The count ends the run: 188, then 100, then the empty read.
    Scheduler::instance().process();
    // Buffered: not a terminal, and not asked to flush each record.
    EXPECT_EQ(h.written(), "");
    EXPECT_EQ(h.printed(), "188\n100\n0\n");
    EXPECT_EQ(h.run->stats().bytes, 288u);
}

TEST(Sniffers, LineBufferedOutputHasEachRecordOutOnceItIsDone)
{
    Harness<TestDvrSniffer> h(dvrInfo, {"-l", "-T", "line", "--tt"});
    book.pending = std::string(188, 'p');
    book.terminateOnRead = true;
    Scheduler::instance().process();
    std::string const out = h.written();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_NE(out.find(" PID 271 length 188\n"), std::string::npos) << out;
}

namespace {

// A datagram section with the header of the section type's worked example.
std::string section(std::string const & payload)
{
    return std::string("\x3E\xB0\x1C\x0A\x0B\xC1\x00\x00\x01\x00\x5E\x7F", 12) + payload
        + "\x0A\x0B\x0C\x0D";
}

std::string printed(std::string const & bytes)
{
    std::ostringstream os;
    dvbdec::printSection(bytes, os);
    return os.str();
}

std::string errorLine(char const * type, int err)
{
    return std::string(type) + ": (" + std::to_string(err) + ") " + std::strerror(err) + "\n";
}

} // namespace

TEST(Sniffers, ShortSectionsAndOverflowsAreReportedCountedAndTheRunGoesOn)
{
    std::string const good = section("abc");
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "printing");
        Harness<TestSectionSniffer> h(sectionInfo, quiet ? std::vector<std::string>{"-q", "-n", "3"}
                                                         : std::vector<std::string>{"-n", "3"});
        // An empty read is no section; 11 bytes are too short for the header.
        book.script = {{0, ""}, {0, good}, {0, good.substr(0, 11)}, {EOVERFLOW, ""}, {0, good}};
        testing::internal::CaptureStderr();
        Scheduler::instance().process();
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "velk::TruncatedPacketException: truncated packet\n"
                           + errorLine("velk::SystemException", EOVERFLOW));
        EXPECT_EQ(h.printed(), quiet ? "" : printed(good) + printed(good));
        dvbdec::Stats const & stats = h.run->stats();
        EXPECT_EQ(stats.items, 3u);
        EXPECT_EQ(stats.tooShort, 1u);
        EXPECT_EQ(stats.overflows, 1u);
        EXPECT_EQ(stats.bytes, 2 * good.size() + 11);
    }
    {
        // Overflows on the DVR device too; another failure ends the run.
        Harness<TestDvrSniffer> h(dvrInfo, {});
        book.script = {{EOVERFLOW, ""}, {0, std::string(188, 'p')}, {EIO, ""}};
        testing::internal::CaptureStderr();
        try {
            Scheduler::instance().process();
            ADD_FAILURE() << "EIO did not pass on";
        }
        catch (velk::SystemException const & ex) {
            EXPECT_EQ(ex.err, EIO);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  errorLine("velk::SystemException", EOVERFLOW));
        EXPECT_EQ(h.printed(), "188\n");
        EXPECT_EQ(h.run->stats().overflows, 1u);
    }
}
