// SPDX-License-Identifier: BSD-2-Clause
#include "Scheduler/SoftwareDemuxReader.hh"

#include <algorithm>
#include <cerrno>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "Scheduler/Scheduler.hh"
#include "Utils/Exception.hh"

namespace velk {

namespace {

constexpr std::size_t readChunk = 188 * 348;  // about 64 KiB

struct Descriptor : FileHandle
{
    explicit Descriptor(int fd) : FileHandle(std::unique_ptr<FileBody>(new FileBody(fd))) {}
};

} // namespace

struct SoftwareDemuxReader::Impl : std::enable_shared_from_this<Impl>
{
    SoftwareDemux demux;
    Descriptor fd;
    bool regular = false;
    std::function<void()> ended;
    std::function<void(int)> failed;
    std::function<void()> fed;
    bool started = false;
    std::vector<std::uint8_t> buf;
    std::size_t pos = 0;
    bool eof = false;
    bool registered = false;
    bool timerArmed = false;
    bool finished = false;
    bool stopped = false;

    Impl(SoftwareDemux const & d, int f) : demux(d), fd(f)
    {
        struct stat st;
        regular = ::fstat(f, &st) == 0 && S_ISREG(st.st_mode);
    }

    void watch(bool on)
    {
        if (regular || on == registered)
            return;
        registered = on;
        if (on) {
            std::weak_ptr<Impl> self = shared_from_this();
            try {
                Scheduler::instance().add(
                    fd,
                    [self](FileHandle const &, Scheduler::EventId) {
                        if (auto s = self.lock())
                            s->readable();
                    },
                    Scheduler::EV_READ);
            }
            catch (SystemException const & ex) {
                // Not a file epoll can watch (a directory, say): read it as
                // a regular file, which tells what it is.
                if (ex.err != EPERM)
                    throw;
                registered = false;
                regular = true;
                later();
            }
        } else {
            Scheduler::instance().remove(fd);
        }
    }

    void later()
    {
        if (timerArmed || stopped)
            return;
        timerArmed = true;
        std::weak_ptr<Impl> self = shared_from_this();
        Scheduler::instance().timeout(0, [self] {
            if (auto s = self.lock()) {
                s->timerArmed = false;
                s->pump();
            }
        });
    }

    bool fill()
    {
        buf.resize(readChunk);
        pos = 0;
        ssize_t n;
        do
            n = ::read(fd.fd(), buf.data(), buf.size());
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) {
            buf.clear();
            return false;
        }
        if (n <= 0) {
            buf.clear();
            eof = true;
            if (n < 0 && failed)
                failed(errno);
            return false;
        }
        buf.resize(std::size_t(n));
        return true;
    }

    /// Feeds what may be fed now; one read of the stream at most, so that
    /// the loop serves the handles in between.
    void pump()
    {
        if (stopped)
            return;
        bool readOnce = false;
        for (;;) {
            std::size_t const from = pos;
            // One pass over the filters per feed: readyPieces() is 0 while
            // a buffer is full or a table waits.
            for (std::size_t k; pos < buf.size() && (k = demux.readyPieces()) != 0;) {
                std::size_t const left = buf.size() - pos;
                std::size_t const n = std::min(188 * std::min(k, left / 188 + 1), left);
                demux.feed(buf.data() + pos, n);
                pos += n;
            }
            if (pos != from && fed)
                fed();
            if (pos < buf.size()) {
                watch(false);  // a buffer is full, or a table waits: its read wakes us
                return;
            }
            if (eof)
                break;
            if (!regular) {
                watch(true);  // the scheduler says when there is more
                return;
            }
            if (readOnce) {
                later();
                return;
            }
            readOnce = true;
            if (!fill())
                break;
        }
        finish();
    }

    void readable()
    {
        if (pos < buf.size())
            return;
        if (fill()) {
            pump();
            return;
        }
        if (eof) {
            watch(false);
            finish();
        }
    }

    void finish()
    {
        if (!demux.ended())
            demux.end();
        if (!finished && demux.drained()) {
            finished = true;
            if (ended)
                ended();
        }
    }

    /// After a read: more may go in now, or the end may have come. Not
    /// from inside the read. Once paused, feeding goes on when the rest of
    /// the block can go in at once, or a buffer was read empty: not for
    /// every section read out of a full buffer, which would cost a pass of
    /// the loop for a few packets.
    void wake()
    {
        if (pos < buf.size() ? demux.resumes((buf.size() - pos) / 188) : eof && !finished)
            later();
    }
};

SoftwareDemuxReader::SoftwareDemuxReader(SoftwareDemux const & demux, int fd,
                                         std::function<void()> ended,
                                         std::function<void(int)> failed)
    : impl_(std::make_shared<Impl>(demux, fd))
{
    impl_->ended = std::move(ended);
    impl_->failed = std::move(failed);
}

SoftwareDemuxReader::~SoftwareDemuxReader()
{
    impl_->stopped = true;
    impl_->watch(false);
    impl_->demux.onRead({});
}

void SoftwareDemuxReader::onFed(std::function<void()> cb)
{
    impl_->fed = std::move(cb);
}

void SoftwareDemuxReader::start()
{
    if (impl_->started)
        return;
    impl_->started = true;
    // Called for every section read: no weak pointer locked each time. The
    // destructor takes the callback away before the state goes.
    Impl * impl = impl_.get();
    impl_->demux.onRead([impl] { impl->wake(); });
    if (impl_->regular)
        impl_->later();
    else
        impl_->watch(true);
}

} // namespace velk
