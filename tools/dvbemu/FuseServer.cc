// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/FuseServer.hh"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fuse_lowlevel.h>

#include "tools/dvbemu/SetupError.hh"

namespace velk::dvbemu {

namespace {

// Inode numbers double as positions: attr() and setattr() find a node at nodes_[ino - 1], so
// demux0 (2) is nodes_[1]. The numbers must stay consecutive and match the order of the list in
// the constructor.
constexpr fuse_ino_t rootIno = FUSE_ROOT_ID;
constexpr fuse_ino_t demuxIno = 2;
constexpr fuse_ino_t dvrIno = 3;
constexpr double forever = 86400.0;  // the tree never changes

// Null for the root, so the result may go to strcmp only for the two device inodes, as lookup()
// does.
char const * nodeName(fuse_ino_t ino)
{
    return ino == demuxIno ? "demux0" : ino == dvrIno ? "dvr0" : nullptr;
}

} // namespace

// Receive buffer kept from one request to the next. libfuse allocates `mem` with malloc on the
// first receive, hence free() here; starting from null makes destruction before that harmless.
struct FuseServer::Buffer
{
    fuse_buf buf{};
    ~Buffer() { std::free(buf.mem); }
};

// State behind one successful open. The kernel hands its address back as fi->fh, so the object
// must stay at the same address until closeFile() removes it from files_.
struct FuseServer::OpenFile
{
    struct Waiting
    {
        // Still unanswered while it is queued. Whoever takes the entry out must reply to it
        // exactly once, because a reply frees the request.
        fuse_req_t req;
        ReadRequest read;
    };

    fuse_ino_t ino = 0;
    int accmode = O_RDONLY;
    // openFilter() overwrites this for demux0. A dvr0 file keeps the initial value, so reply() and
    // unmount() can pass it to undelivered() for both devices.
    unsigned endpoint = Demux::dvr;  // a demux0 file's filter id
    fuse_pollhandle * poll = nullptr;
    // Oldest first. Only the front read is offered data, so reads complete in the order they
    // arrived unless one is interrupted.
    std::deque<Waiting> waiting;

    ~OpenFile()
    {
        if (poll)
            fuse_pollhandle_destroy(poll);
    }
};

struct FuseServer::Ops
{
    static FuseServer & self(fuse_req_t req)
    {
        return *static_cast<FuseServer *>(fuse_req_userdata(req));
    }
    static OpenFile & file(fuse_file_info * fi)
    {
        return *reinterpret_cast<OpenFile *>(fi->fh);
    }

    static void attr(FuseServer const & s, fuse_ino_t ino, struct stat & st)
    {
        std::memset(&st, 0, sizeof st);
        FuseServer::Node const & n = s.nodes_[ino - 1];
        st.st_ino = ino;
        st.st_uid = n.uid;
        st.st_gid = n.gid;
        // Regular files: only they give each read its own request with
        // direct I/O. A real adapter has character devices here.
        st.st_mode = (ino == rootIno ? S_IFDIR : S_IFREG) | n.mode;
        st.st_nlink = ino == rootIno ? 2 : 1;
    }

    static void lookup(fuse_req_t req, fuse_ino_t parent, char const * name)
    {
        fuse_ino_t ino = 0;
        if (parent == rootIno)
            for (fuse_ino_t i : {demuxIno, dvrIno})
                if (std::strcmp(name, nodeName(i)) == 0)
                    ino = i;
        if (!ino) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        fuse_entry_param e;
        std::memset(&e, 0, sizeof e);
        e.ino = ino;
        e.generation = 1;
        // The kernel may answer from its cache for a day. Modes and owners change only through
        // setattr(), whose reply brings the new values.
        e.attr_timeout = e.entry_timeout = forever;
        attr(self(req), ino, e.attr);
        fuse_reply_entry(req, &e);
    }

    static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
    {
        struct stat st;
        attr(self(req), ino, st);
        fuse_reply_attr(req, &st, forever);
    }

    // chmod and chown change the node as on a device node; the kernel has
    // checked that the caller may (default_permissions). Truncation by `>`
    // redirection and times change nothing.
    static void setattr(fuse_req_t req, fuse_ino_t ino, struct stat * st, int toSet,
                        fuse_file_info * fi)
    {
        FuseServer::Node & n = self(req).nodes_[ino - 1];
        if (toSet & FUSE_SET_ATTR_MODE)
            n.mode = st->st_mode & 07777;
        if (toSet & FUSE_SET_ATTR_UID)
            n.uid = st->st_uid;
        if (toSet & FUSE_SET_ATTR_GID)
            n.gid = st->st_gid;
        // The reply carries the complete attributes, which replace those the kernel has cached;
        // bits in `toSet` that were not handled above still succeed.
        getattr(req, ino, fi);
    }

    static void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info *)
    {
        if (ino != rootIno) {
            fuse_reply_err(req, ENOTDIR);
            return;
        }
        struct Entry { char const * name; fuse_ino_t ino; mode_t mode; };
        Entry const entries[] = {{".", rootIno, S_IFDIR}, {"..", rootIno, S_IFDIR},
                                 {"demux0", demuxIno, S_IFREG}, {"dvr0", dvrIno, S_IFREG}};
        std::vector<char> out(size);
        std::size_t used = 0;
        // The offset is the index of the entry to continue with. If a reply ended after "demux0"
        // (index 2, stored with offset 3), the next call starts at "dvr0"; offset 4 gives an empty
        // reply, which ends the listing.
        for (off_t i = off; i < off_t(std::size(entries)); ++i) {
            struct stat st;
            std::memset(&st, 0, sizeof st);
            st.st_ino = entries[i].ino;
            st.st_mode = entries[i].mode;
            std::size_t n = fuse_add_direntry(req, out.data() + used, size - used,
                                              entries[i].name, &st, i + 1);
            // fuse_add_direntry returns the size the entry needs even when it does not fit, so a
            // larger value means it was not added and must not be counted.
            if (n > size - used)
                break;
            used += n;
        }
        fuse_reply_buf(req, out.data(), used);
    }

    static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info * fi)
    {
        FuseServer & s = self(req);
        if (ino == rootIno) {
            fuse_reply_err(req, EISDIR);
            return;
        }
        auto f = std::make_unique<OpenFile>();
        f->ino = ino;
        f->accmode = fi->flags & O_ACCMODE;
        // The demux decides whether the open is allowed. On an error nothing is in files_ yet and
        // the unique_ptr discards the new object.
        int err = ino == demuxIno ? s.demux_.openFilter(f->endpoint) : s.demux_.openDvr(f->accmode);
        if (err) {
            fuse_reply_err(req, err);
            return;
        }
        fi->direct_io = 1;
        fi->keep_cache = 0;
        fi->fh = reinterpret_cast<std::uint64_t>(f.get());
        // Must come before the reply: if that fails, closeFile() looks for the object in this
        // list.
        s.files_.push_back(std::move(f));
        // After a failed open reply the kernel sends no release, so without this the filter or the
        // dvr0 slot would stay taken.
        if (fuse_reply_open(req, fi) != 0)
            closeFile(s, fi);  // the opener is gone already
    }

    // Ends a file from release() or from a failed open. The demux side is closed first, then
    // waiting reads are answered, and the removal comes last because it destroys `f` along with
    // its queue and poll handle.
    static void closeFile(FuseServer & s, fuse_file_info * fi)
    {
        OpenFile & f = file(fi);
        if (f.ino == demuxIno)
            s.demux_.closeFilter(f.endpoint);
        else
            s.demux_.closeDvr(f.accmode);
        for (auto & w : f.waiting)
            fuse_reply_err(w.req, EBADF);
        s.files_.remove_if([&](auto const & p) { return p.get() == &f; });
    }

    static void release(fuse_req_t req, fuse_ino_t, fuse_file_info * fi)
    {
        closeFile(self(req), fi);
        fuse_reply_err(req, 0);
    }

    static void flush(fuse_req_t req, fuse_ino_t, fuse_file_info *)
    {
        fuse_reply_err(req, 0);
    }

    static void interrupt(fuse_req_t req, void * data)
    {
        // Answered after the request that carried the interrupt, never
        // from inside libfuse's dispatch.
        static_cast<FuseServer *>(data)->interrupted_.push_back(req);
    }

    static void read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info * fi)
    {
        FuseServer & s = self(req);
        OpenFile & f = file(fi);
        OpenFile::Waiting w{req, {}};
        w.read.count = size;
        // The flags come with every read, so a later fcntl(F_SETFL) counts.
        w.read.nonblock = fi->flags & O_NONBLOCK;
        // While older reads wait, a new one joins the queue without asking the demux, so it cannot
        // take data ahead of them.
        bool done = f.waiting.empty() && gather(s, f, w.read);
        if (done) {
            reply(s, f, w);
            return;
        }
        // Queued before the interrupt callback is registered: libfuse calls it at once if the
        // interrupt has already arrived, and completeInterrupted() finds the request only in this
        // queue. Data gathered so far moves along with it.
        f.waiting.push_back(std::move(w));
        fuse_req_interrupt_func(req, &Ops::interrupt, &s);
    }

    /// True when the read is complete, as Demux::read.
    static bool gather(FuseServer & s, OpenFile & f, ReadRequest & read)
    {
        return f.ino == demuxIno ? s.demux_.read(f.endpoint, read) : s.demux_.readDvr(read);
    }

    static void reply(FuseServer & s, OpenFile & f, OpenFile::Waiting & w)
    {
        // Gathered data wins over an error: with 376 bytes and an error set, the reader gets the
        // 376 bytes. No data and no error gives an empty reply, which the reader sees as end of
        // file.
        if (w.read.error && w.read.data.empty()) {
            fuse_reply_err(w.req, w.read.error);
            return;
        }
        // The kernel refuses the answer when the reader is gone or the
        // connection was aborted; what it carried was then never read.
        if (fuse_reply_buf(w.req, reinterpret_cast<char const *>(w.read.data.data()),
                           w.read.data.size()) != 0)
            s.demux_.undelivered(f.endpoint, w.read);
    }

    static void write(fuse_req_t req, fuse_ino_t ino, char const * buf, size_t size, off_t,
                      fuse_file_info * fi)
    {
        FuseServer & s = self(req);
        // openDvr() refuses O_RDWR, so a dvr0 file is either a reader or a writer, and only the
        // writer gets past this.
        if (ino != dvrIno || file(fi).accmode != O_WRONLY) {
            fuse_reply_err(req, EINVAL);
            return;
        }
        s.demux_.writeDvr(reinterpret_cast<std::uint8_t const *>(buf), size);
        // Readers are woken before the write returns, as the kernel's demux
        // wakes them from within the write.
        s.dispatch();
        fuse_reply_write(req, size);
    }

    static void ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void * arg,
                      fuse_file_info * fi, unsigned, void const * in, size_t inSize, size_t)
    {
        FuseServer & s = self(req);
        OpenFile & f = file(fi);
        // An _IO request's argument is the value itself.
        unsigned long value = reinterpret_cast<std::uintptr_t>(arg);
        // Only demux0 requests carry a record in `in`; dvr0 requests are served from the value
        // alone.
        int err = ino == demuxIno ? s.demux_.ioctl(f.endpoint, cmd, value, in, inSize)
                                  : s.demux_.dvrIoctl(cmd, value);
        if (err)
            fuse_reply_err(req, err);
        else
            fuse_reply_ioctl(req, 0, nullptr, 0);
    }

    static void poll(fuse_req_t req, fuse_ino_t, fuse_file_info * fi, fuse_pollhandle * ph)
    {
        FuseServer & s = self(req);
        OpenFile & f = file(fi);
        // The kernel passes a handle only when it wants a later notification. The file owns the
        // newest one, which dispatch() notifies, and the one it replaces has to be destroyed here.
        if (ph) {
            if (f.poll)
                fuse_pollhandle_destroy(f.poll);
            f.poll = ph;
        }
        fuse_reply_poll(req, s.mask(f));
    }
};

// The nodes are listed in inode order: root, demux0, dvr0. Their initialisers read options_, not
// the moved-from parameter, so options_ must be declared before nodes_ in the class.
FuseServer::FuseServer(Demux & demux, Options options)
    : demux_(demux), options_(std::move(options)),
      nodes_{{0755, options_.uid, options_.gid}, {0660, options_.uid, options_.gid},
             {0660, options_.uid, options_.gid}},
      buffer_(std::make_unique<Buffer>())
{}

FuseServer::~FuseServer()
{
    // Files go first, so that their poll handles are released while the session still exists.
    files_.clear();
    if (session_)
        fuse_session_destroy(session_);  // closes fd_
    else if (fd_ >= 0)
        ::close(fd_);
}

// Makes the mount directly with mount(2) and then attaches a libfuse session to the same
// descriptor. A failing step throws SetupError.
void FuseServer::mount(std::string const & directory)
{
    fd_ = ::open(options_.device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throw SetupError("cannot open " + options_.device);
    // `fd=` ties the mount to the opened device. rootmode is octal: 40000 for a directory plus the
    // 0755 the root node starts with. allow_other admits users other than user_id, and
    // default_permissions has the kernel check the modes that attr() reports.
    std::string data = "fd=" + std::to_string(fd_) + ",rootmode=40755,user_id="
        + std::to_string(options_.uid) + ",group_id=" + std::to_string(options_.gid)
        + ",allow_other,default_permissions";
    if (::mount("dvbemu", directory.c_str(), "fuse.dvbemu", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                data.c_str()) != 0)
        throw SetupError("cannot mount the adapter on " + directory);
    // Recorded as soon as the mount exists, so unmount() can detach it even if a later step
    // throws.
    mountpoint_ = directory;

    static fuse_lowlevel_ops const ops = [] {
        // Zeroed first, so operations not set below are null and libfuse answers them by default.
        fuse_lowlevel_ops o;
        std::memset(&o, 0, sizeof o);
        o.lookup = Ops::lookup;
        o.getattr = Ops::getattr;
        o.setattr = Ops::setattr;
        o.readdir = Ops::readdir;
        o.open = Ops::open;
        o.release = Ops::release;
        o.flush = Ops::flush;
        o.read = Ops::read;
        o.write = Ops::write;
        o.ioctl = Ops::ioctl;
        o.poll = Ops::poll;
        return o;
    }();
    char name[] = "dvbemu";
    char debug[] = "-d";
    char * argv[] = {name, debug, nullptr};
    fuse_args args = FUSE_ARGS_INIT(options_.debug ? 2 : 1, argv);
    session_ = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (!session_)
        throw SetupError("cannot start the FUSE session", EINVAL);
    // The mount is made already: libfuse takes the descriptor by this name.
    std::string byFd = "/dev/fd/" + std::to_string(fd_);
    if (fuse_session_mount(session_, byFd.c_str()) != 0)
        throw SetupError("cannot attach the FUSE session", EINVAL);
    // Non-blocking, so that process() gets EAGAIN when no request is left instead of holding up
    // its caller.
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void FuseServer::unmount()
{
    // Serving is over: what blocking reads gathered never reaches them.
    for (auto & f : files_) {
        for (auto & w : f->waiting) {
            // These bytes were counted as read when they were gathered. Clearing them afterwards
            // keeps a second call from moving them twice.
            if (!w.read.data.empty())
                demux_.undelivered(f->endpoint, w.read);
            w.read.data.clear();
        }
    }
    // MNT_DETACH takes the mount out of the tree even while files on it are open. Clearing the
    // name makes a second call skip this.
    if (!mountpoint_.empty())
        ::umount2(mountpoint_.c_str(), MNT_DETACH);
    mountpoint_.clear();
}

void FuseServer::process()
{
    // A bounded batch, so that feeding and timers are not starved.
    for (int i = 0; i < 256 && !ended_; ++i) {
        int res = fuse_session_receive_buf(session_, &buffer_->buf);
        if (res == -EAGAIN || res == -EINTR)
            break;
        // Zero means the session has ended, as after an unmount; other negative results are
        // treated alike. ended_ stays set, so later calls receive nothing.
        if (res <= 0 || fuse_session_exited(session_)) {
            ended_ = true;
            break;
        }
        fuse_session_process_buf(session_, &buffer_->buf);
        // Interrupted reads are answered before dispatch(), which could otherwise complete them
        // with new data first.
        completeInterrupted();
        dispatch();
    }
}

void FuseServer::completeInterrupted()
{
    // A request found in no queue was answered before its interrupt got here, and is skipped.
    for (fuse_req_t req : interrupted_) {
        for (auto & f : files_) {
            auto it = std::find_if(f->waiting.begin(), f->waiting.end(),
                                   [&](auto const & w) { return w.req == req; });
            if (it == f->waiting.end())
                continue;
            // What a blocking read gathered is returned; otherwise EINTR.
            if (it->read.data.empty())
                it->read.error = EINTR;
            Ops::reply(*this, *f, *it);
            f->waiting.erase(it);
            break;
        }
    }
    interrupted_.clear();
}

// Completes as many queued reads as the data allows. The first that must wait stops the loop and
// stays at the front, keeping what it has gathered for the next try.
void FuseServer::serve(OpenFile & f)
{
    while (!f.waiting.empty()) {
        auto & w = f.waiting.front();
        if (!Ops::gather(*this, f, w.read))
            break;
        Ops::reply(*this, f, w);
        f.waiting.pop_front();
    }
}

unsigned FuseServer::mask(OpenFile const & f) const
{
    return f.ino == demuxIno ? demux_.poll(f.endpoint) : demux_.pollDvr(f.accmode);
}

void FuseServer::dispatch()
{
    // This empties the demux's set, so changes made while the loop runs are left for the next
    // dispatch().
    std::set<unsigned> changed = demux_.takeChanged();
    if (changed.empty())
        return;
    for (auto & f : files_) {
        bool isDvr = f->ino == dvrIno;
        // Files on dvr0 share one endpoint, so a change there reaches its reader and its writers;
        // a filter's change reaches only its own file.
        if (!changed.count(isDvr ? Demux::dvr : f->endpoint))
            continue;
        // Waiting reads take their data before pollers are notified, so a woken program polls the
        // state those reads left.
        serve(*f);
        // On every change, as the driver wakes its queue on every section:
        // an edge-triggered waiter expects a wake-up for new data even when
        // the mask stays the same.
        if (f->poll)
            fuse_lowlevel_notify_poll(f->poll);
    }
}

} // namespace velk::dvbemu
