// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_SOCKET_FILEHANDLE_HH
#define VELK_SOCKET_FILEHANDLE_HH

#include <memory>
#include <boost/intrusive_ptr.hpp>

#include "Utils/SafeBool.hh"
#include "Utils/intrusive_refcount.hh"

namespace velk {

/// Owns one file descriptor and decides, through its private virtual hooks,
/// how it is closed, torn down and judged. A body with descriptor -1 is
/// closed; -1 is the only value that marks it so.
class FileBody : public intrusive_refcount
{
public:
    explicit FileBody(int fd = -1);
    /// Closes a still-valid descriptor; a failing close falls back to
    /// terminate(). Runs with FileBody's own hooks: derived bodies cannot
    /// rely on it for their own teardown steps.
    ~FileBody() override;

    int fd() const;
    /// Installs a descriptor; the old one is not closed.
    void fd(int fd);

    /// Throws SystemException(EBADF) on a closed body. If v_close() throws,
    /// the body stays open.
    void close();
    /// Never fails; does nothing on a closed body.
    void terminate();

    bool readable() const;
    void waitReadable() const;
    bool writeable() const;
    void waitWriteable() const;

    bool blocking() const;
    void blocking(bool status);

    bool eof() const;
    bool valid() const;

private:
    virtual void v_close();
    virtual void v_terminate();
    virtual bool v_eof() const;
    virtual bool v_valid() const;

    /// An error or hang-up reported by poll counts as ready; a closed body
    /// or a number that is not open throws SystemException(EBADF).
    bool pollCheck(int fd, bool incoming, bool block) const;

    int fd_;
};

/// A value handle of one FileBody: copies share the body, and the body (with
/// its descriptor) goes with the last copy.
class FileHandle : public SafeBool<FileHandle>
{
public:
    /// A handle without body.
    FileHandle();

    void close();
    void terminate();
    bool readable() const;
    void waitReadable() const;
    bool writeable() const;
    void waitWriteable() const;
    bool blocking() const;
    void blocking(bool status);
    bool eof() const;
    bool valid() const;
    int fd() const;

    /// The handle has a body and the body is valid.
    bool boolean_test() const;

    static FileHandle cast_static(FileHandle handle);
    static FileHandle cast_dynamic(FileHandle handle);

protected:
    explicit FileHandle(std::unique_ptr<FileBody> body);

    FileBody & body();
    FileBody const & body() const;
    static FileBody & body(FileHandle & handle);
    static FileBody const & body(FileHandle const & handle);

    void fd(int fd);

private:
    boost::intrusive_ptr<FileBody> body_;
};

/// The descriptor behind any handle derived from FileHandle.
int retrieve_filehandle(FileHandle handle);

} // namespace velk

#include "Socket/FileHandle.cci"

#endif
