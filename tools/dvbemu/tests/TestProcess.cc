// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/tests/TestProcess.hh"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk::dvbemu::test {

// Runs a program with its standard output and error on two pipes, gathers both until each reaches
// its end or the deadline passes, then reaps the program and kills its process group. The child's
// pid is also its group id, which is why killing -pid reaches what it started. Failing pipes,
// forks and directory creation throw, while a failing exec only shows as status 127. The temporary
// directory goes through the same path when it is removed, as an rm command.
Result run(std::vector<std::string> const & argv, std::chrono::milliseconds timeout,
           std::function<void()> const & inChild, std::function<void(int)> const & started)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        // A group of its own: whatever it starts can be ended with it.
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // Comes after the redirections, so the hook can replace descriptors 0 to 2 once more.
        if (inChild)
            inChild();
        std::vector<char *> args;
        for (auto const & a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);  // both sides, whichever runs first
    // While the parent held a write end, read would not report end of file and the loop would last
    // until the deadline.
    close(out[1]);
    close(err[1]);
    if (started)
        started(pid);
    Result r;
    // The clock starts after `started` has returned, so a callback that waits must bound its own
    // wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string * sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, int(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, std::size_t(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished pipe can keep its slot.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto & f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // What it left running in its group (a pipeline's other commands, a
    // background job) ends with it.
    kill(-pid, SIGKILL);
    // A program ended by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TempDir::TempDir()
{
    char const * base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velk-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = tmpl;
}

TempDir::~TempDir()
{
    run({"rm", "-rf", path_});
}

std::string readFile(std::string const & path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace velk::dvbemu::test
