// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_TESTS_TESTPROCESS_HH
#define VELK_TOOLS_DVBEMU_TESTS_TESTPROCESS_HH

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Running programs from tests: output captured, time bounded.
namespace velk::dvbemu::test {

struct Result
{
    int status = -1;        // exit status, or 128 + the signal that killed it
    std::string out, err;
    bool timedOut = false;
};

/// Runs `argv` in a process group of its own and waits for it; after
/// `timeout` it is killed, and whatever is left in its group is killed when
/// it has ended, so that no process of a test outlives it. `inChild`
/// runs in the child just before exec (to drop privileges, say); `started`
/// in the parent with the child's pid once it runs.
Result run(std::vector<std::string> const & argv,
           std::chrono::milliseconds timeout = std::chrono::seconds(60),
           std::function<void()> const & inChild = {},
           std::function<void(int pid)> const & started = {});

/// A directory of its own, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const &) = delete;
    TempDir & operator=(TempDir const &) = delete;
    std::string const & path() const { return path_; }
    std::string operator/(std::string const & name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(std::string const & path);

} // namespace velk::dvbemu::test

#endif
