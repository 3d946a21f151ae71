// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_FILEOUTPUT_HH
#define VELK_EXAMPLES_DVBDEC_FILEOUTPUT_HH

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "Examples/DVBdec/Errors.hh"
#include "Examples/DVBdec/Output.hh"

namespace dvbdec {

/// An Output to a file of its own, or to standard output for "-", whose
/// failed open or write is thrown as an ObjectError naming it, once.
///
/// A FIFO is opened once it has a reader (Wireshark reading it live, say);
/// a stop signal ends the wait with StoppedWhileOpening.
class FileOutput
{
public:
    FileOutput(std::string const & path, int stopFd)
        : name_(path == "-" ? "standard output" : path),
          fd_(path == "-" ? 1 : open(path, stopFd))
    {
        out_.reset(new Output(fd_, stopFd));
    }
    ~FileOutput()
    {
        out_.reset();
        if (fd_ != 1)
            ::close(fd_);
    }
    FileOutput(FileOutput const &) = delete;
    FileOutput & operator=(FileOutput const &) = delete;

    Output & output() { return *out_; }
    /// The file's name in error lines.
    std::string const & name() const { return name_; }

    void write(char const * p, std::size_t n)
    {
        out_->put(p, n);
        check();
    }
    void flush()
    {
        out_->flush();
        check();
    }
    void check()
    {
        if (out_->error() && !reported_) {
            reported_ = true;
            throw ObjectError(out_->error(), name_);
        }
    }

private:
    /// How often a FIFO without a reader is tried again.
    static constexpr int fifoRetryMs = 50;

    int open(std::string const & path, int stopFd) const
    {
        for (;;) {
            // Non-blocking: a blocking open of a FIFO waits for its reader
            // with the stop signals blocked.
            int const fd = ::open(path.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
            if (fd >= 0)
                return fd;
            int const err = errno;
            struct stat st;
            if (err == EINTR)
                continue;
            if (err != ENXIO || ::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
                throw ObjectError(err, name_);
            pollfd stop = {stopFd, POLLIN, 0};
            if (::poll(&stop, stopFd >= 0 ? 1 : 0, fifoRetryMs) > 0 && (stop.revents & POLLIN))
                throw StoppedWhileOpening();
        }
    }

    std::string name_;
    int fd_;
    bool reported_ = false;
    std::unique_ptr<Output> out_;
};

} // namespace dvbdec

#endif
