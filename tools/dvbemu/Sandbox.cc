// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/Sandbox.hh"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/dvbemu/SetupError.hh"

namespace velk::dvbemu {

namespace {

// Gives the process its own view of the mounts, fills a new /dev in it and starts a command that
// inherits both through fork. enterPrivateNamespace() has to run before layDevices(), or the tmpfs
// would cover the /dev of everyone sharing the mount namespace. A setup step that fails throws
// SetupError, while a single /dev entry that cannot be carried over is left out.
void writeFile(char const * path, std::string const & text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw SetupError(std::string("cannot open ") + path);
    ssize_t n = ::write(fd, text.data(), text.size());
    int err = errno;
    ::close(fd);
    if (n != ssize_t(text.size()))
        throw SetupError(std::string("cannot write ") + path, err);
}

} // namespace

void enterPrivateNamespace()
{
    // Read before unshare: in a new user namespace without a map yet, both calls return the
    // overflow id instead.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            throw SetupError("cannot create a user namespace (are unprivileged user namespaces "
                              "allowed? see kernel.unprivileged_userns_clone, "
                              "user.max_user_namespaces)");
        // The kernel refuses an unprivileged process's gid_map until setgroups is denied.
        writeFile("/proc/self/setgroups", "deny");
        // Inside id, outside id, count: uid 1000 writes "1000 1000 1", so just that one id is
        // mapped.
        writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    } else if (unshare(CLONE_NEWNS) != 0) {
        throw SetupError("cannot create a mount namespace");
    }
    // A new mount namespace keeps the propagation of the mounts it copies, so shared ones would
    // still pass mounts on to the host; MS_REC covers those below / too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw SetupError("cannot make the mount namespace private");
}

std::string layDevices(unsigned adapter)
{
    int host = ::open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (host < 0)
        throw SetupError("cannot open /dev");
    std::unique_ptr<DIR, int (*)(DIR *)> dir(fdopendir(host), closedir);
    // On success the stream owns `host` and closedir closes it; on failure it is still ours to
    // close.
    if (!dir) {
        ::close(host);
        throw SetupError("cannot read /dev");
    }
    if (::mount("dvbemu-dev", "/dev", "tmpfs", MS_NOSUID, "mode=755,size=1m") != 0)
        throw SetupError("cannot mount a tmpfs on /dev");

    // The covered /dev stays reachable through the open descriptor.
    std::string from = "/proc/self/fd/" + std::to_string(host) + "/";
    while (dirent * e = readdir(dir.get())) {
        std::string name = e->d_name;
        // Leaving out dvb hides the host's adapters and lets the mkdir of /dev/dvb below succeed.
        if (name == "." || name == ".." || name == "dvb")
            continue;
        struct stat st;
        if (fstatat(host, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string to = "/dev/" + name;
        int ok;
        // Links are recreated with the same target text, because a bind mount would follow them;
        // an absolute target under /dev then resolves in the new /dev.
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlinkat(host, name.c_str(), target, sizeof target - 1);
            if (n < 0)
                continue;
            // readlinkat adds no terminator; the size passed above keeps one byte free for it.
            target[n] = 0;
            ok = symlink(target, to.c_str());
        } else if (S_ISDIR(st.st_mode)) {
            ok = mkdir(to.c_str(), st.st_mode & 07777);
            if (ok == 0)
                ok = ::mount((from + name).c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
        } else {
            // A bind mount needs an existing target of the same kind, so an empty file stands
            // under each device node or socket.
            int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ok = fd < 0 ? -1 : ::close(fd);
            if (ok == 0)
                ok = ::mount((from + name).c_str(), to.c_str(), nullptr, MS_BIND, nullptr);
        }
        if (ok != 0)
            std::fprintf(stderr, "dvbemu: warning: /dev/%s left out: %s\n", name.c_str(),
                         std::strerror(errno));
    }
    std::string adapterDir = "/dev/dvb/adapter" + std::to_string(adapter);
    if (mkdir("/dev/dvb", 0755) != 0 || mkdir(adapterDir.c_str(), 0755) != 0)
        throw SetupError("cannot create " + adapterDir);
    return adapterDir;
}

pid_t spawnCommand(std::vector<std::string> const & argv, sigset_t const & mask, int tty)
{
    pid_t parent = getpid();
    // Taken before the fork, while this process is still in its original group; the child leaves
    // that group below.
    bool foreground = tty >= 0 && tcgetpgrp(tty) == getpgrp();
    pid_t pid = fork();
    if (pid < 0)
        throw SetupError("cannot start the command");
    if (pid > 0) {
        setpgid(pid, pid);  // both sides, whichever runs first
        return pid;
    }
    // A command outliving the emulator would only see a dead file system.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid shows that.
    if (getppid() != parent)
        _exit(127);
    setpgid(0, 0);
    // Before exec, so that the command never reads the terminal from the
    // background; SIGTTOU is still blocked here.
    if (foreground)
        tcsetpgrp(tty, getpid());
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    std::vector<char *> args;
    for (auto const & a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "dvbemu: %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

} // namespace velk::dvbemu
