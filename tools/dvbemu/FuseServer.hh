// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_FUSESERVER_HH
#define VELK_TOOLS_DVBEMU_FUSESERVER_HH

#include <list>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

#include "tools/dvbemu/Demux.hh"

struct fuse_session;
struct fuse_req;
struct fuse_pollhandle;

namespace velk::dvbemu {

/// Serves `demux0` and `dvr0` of a Demux as a FUSE file system, on one
/// thread: the caller polls fd() and calls process(), and calls
/// dispatch() after anything else changed the demux. Nothing here waits:
/// a blocking read that finds no data is answered later, when data comes
/// or a signal interrupts it.
class FuseServer
{
public:
    struct Options
    {
        std::string device = "/dev/fuse";
        uid_t uid = 0;        // owner of the files, and who may use them
        gid_t gid = 0;
        bool debug = false;   // libfuse's request trace on standard error
    };

    FuseServer(Demux & demux, Options options);
    ~FuseServer();
    FuseServer(FuseServer const &) = delete;
    FuseServer & operator=(FuseServer const &) = delete;

    /// Mounts on `directory`; throws SetupError.
    void mount(std::string const & directory);
    /// Detaches the mount; files still open fail from then on.
    void unmount();

    int fd() const { return fd_; }
    /// Handles the requests that are waiting, without blocking.
    void process();
    /// Completes waiting reads and wakes pollers of what the demux changed.
    void dispatch();
    /// The kernel ended the connection (unmounted or aborted).
    bool ended() const { return ended_; }

    struct OpenFile;
    struct Ops;

private:
    void completeInterrupted();
    void serve(OpenFile & file);
    unsigned mask(OpenFile const & file) const;

    Demux & demux_;
    Options options_;
    int fd_ = -1;
    fuse_session * session_ = nullptr;
    std::string mountpoint_;
    bool ended_ = false;
    // Owner and permission bits of the root, demux0 and dvr0, by inode
    // number less one: chmod and chown change them as on device nodes.
    struct Node
    {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    Node nodes_[3];
    std::list<std::unique_ptr<OpenFile>> files_;
    std::vector<fuse_req *> interrupted_;
    struct Buffer;
    std::unique_ptr<Buffer> buffer_;
};

} // namespace velk::dvbemu

#endif
