// SPDX-License-Identifier: BSD-2-Clause
#include "tests/Adapters.hh"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk::e2e {
namespace {

using dvbemu::test::readFile;
using dvbemu::test::TempDir;

// Any failure of stat() counts as absence, a missing parent folder as well as a missing file.
bool exists(std::string const & path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string baseName(std::string const & path)
{
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole string comes back;
    // "a/b.ts" gives "b.ts".
    return path.substr(path.rfind('/') + 1);
}

std::string dirName(std::string const & path)
{
    return path.substr(0, path.rfind('/'));
}

// Programs and tools, as the tests hand them to an adapter.
std::vector<std::string> const & programs()
{
    // One list for both adapters: the emulator puts the programs' folders on the PATH, and the
    // kernel adapter hands the files to the machine's serve command.
    static std::vector<std::string> const all = {SECTIONSNIFFER, DVRSNIFFER, KDVB_FEED, KDVB_PROBE,
                                                 KDVB_AS, KDVB_NET, DRIVE, DEVICEHANDLES};
    return all;
}

class Emulator : public Adapter
{
public:
    char const * name() const override { return "the emulator"; }

    // An empty string means usable. Root is accepted without a trial; for other users a trial run
    // of "true" decides, and its error output becomes the reason.
    std::string unavailable() override
    {
        if (geteuid() == 0)
            return "";
        Result r = dvbemu::test::run({DVBEMU, "-q", "--", "true"});
        return r.status == 0 ? "" : r.err;
    }

    Result shell(std::string const & command) override { return inEmulator({}, command); }

    // The emulator shows adapter1 only.
    Result withoutAdapter(std::string const & command) override
    {
        return inEmulator({"--adapter", "1"}, command);
    }

    std::string file(std::string const & path) override { return path; }

private:
    // The options must come before "--", since what follows it is the command to run.
    Result inEmulator(std::vector<std::string> const & options, std::string const & command)
    {
        std::string path;
        // Each folder brings its own colon, so $PATH can follow directly: /x/a and /y/b give
        // "PATH=/x:/y:$PATH; command". The inner shell expands $PATH, not this code.
        for (auto const & p : programs())
            path += dirName(p) + ":";
        std::vector<std::string> argv = {DVBEMU, "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"--", "sh", "-c", "PATH=" + path + "$PATH; " + command});
        return dvbemu::test::run(argv, std::chrono::seconds(90));
    }
};

// The virtual machine of tools/kdvb/run, booted once on first use and
// halted when the test program ends; every command is one job in it.
class Kernel : public Adapter
{
public:
    char const * name() const override { return "the kernel"; }

    // The body runs before the members are destroyed, so share_ still exists when halt() writes
    // into it.
    ~Kernel() override { halt(); }

    std::string unavailable() override
    {
        if (!booted_)
            boot();
        return why_;
    }

    Result shell(std::string const & command) override
    {
        Result r;
        if (!unavailable().empty()) {
            r.err = why_;
            return r;
        }
        std::string job = share_->path() + "/jobs/" + std::to_string(++jobs_);
        // The stream is a temporary, closed at the end of this statement. The rename after it
        // therefore makes the .sh name appear only with the complete command in it.
        std::ofstream(job + ".new") << command << "\n";
        std::rename((job + ".new").c_str(), (job + ".sh").c_str());
        // The outputs are read only after .status exists. A machine that ended while the job
        // waited is reported as timedOut too.
        if (!awaitFile(job + ".status", std::chrono::seconds(120))) {
            r.timedOut = true;
            r.err = "the job did not end; console:\n" + readFile(share_->path() + "/console.log");
            return r;
        }
        r.out = readFile(job + ".out");
        r.err = readFile(job + ".err");
        r.status = std::stoi(readFile(job + ".status"));
        return r;
    }

    // The module unloaded for the command, and loaded again.
    Result withoutAdapter(std::string const & command) override
    {
        // The command's status is kept in s across modprobe: a command ending with 3 makes the job
        // end with 3. If the module can't be unloaded, the command doesn't run and the job ends
        // with 99.
        return shell("rmmod kdvb || exit 99; " + command + "; s=$?; modprobe kdvb; exit $s");
    }

    // Copies the file into the share and returns its path as the machine sees it. The counter
    // keeps equal base names apart, as in f1-a.ts and f2-a.ts. share_ must exist, so unavailable()
    // has to have returned an empty string before.
    std::string file(std::string const & path) override
    {
        std::string name = "f" + std::to_string(++files_) + "-" + baseName(path);
        std::ofstream(share_->path() + "/" + name, std::ios::binary) << readFile(path);
        return "/share/" + name;
    }

private:
    void boot()
    {
        // Set before the work, so that booting is tried once whatever comes of it.
        booted_ = true;
#ifdef KDVB_OFF
        why_ = KDVB_OFF;
        return;
#endif
        Result prepared = dvbemu::test::run({KDVB_RUN, "prepare", KDVB_CACHE},
                                            std::chrono::minutes(10));
        // Status 77 makes the adapter unavailable, with the printed text as the reason; any other
        // non-zero status is an error.
        if (prepared.status == 77) {
            why_ = prepared.out;
            return;
        }
        if (prepared.status != 0)
            throw std::runtime_error("kdvb: prepare failed: " + prepared.out + prepared.err);
        share_ = std::make_unique<TempDir>();
        std::vector<std::string> argv = {KDVB_RUN, "serve", KDVB_CACHE, share_->path()};
        argv.insert(argv.end(), programs().begin(), programs().end());
        machine_ = fork();
        if (machine_ < 0)
            throw std::runtime_error("fork");
        if (machine_ == 0) {
            // The machine never outlives the tests, however they end.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::freopen((share_->path() + "/serve.log").c_str(), "w", stderr);
            std::vector<char *> args;
            for (auto & a : argv)
                args.push_back(a.data());
            // execv() needs the closing null; the pointers refer to the strings in argv, which
            // stay alive until the call.
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only if execv() fails. _exit() skips the exit handlers and static
            // destructors copied from the parent, whose awaitFile() then notices that the child
            // has ended.
            _exit(127);
        }
        if (!awaitFile(share_->path() + "/ready", std::chrono::minutes(3)))
            throw std::runtime_error("kdvb: the machine did not start:\n" +
                                     readFile(share_->path() + "/serve.log") +
                                     readFile(share_->path() + "/console.log"));
        std::string console = readFile(share_->path() + "/console.log");
        // Even a machine that reported ready is refused if its console holds such a line.
        if (console.find("kdvb: ") != std::string::npos)
            throw std::runtime_error("kdvb: the machine started badly:\n" + console);
    }

    // False when the time is up or the machine has ended.
    bool awaitFile(std::string const & path, std::chrono::seconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exists(path)) {
            int status;
            // A non-zero result means the child was reaped or can't be waited for. Clearing
            // machine_ keeps halt() from signalling a process id that is no longer ours, and makes
            // later waits for absent files fail at once.
            if (machine_ <= 0 || waitpid(machine_, &status, WNOHANG) != 0) {
                machine_ = -1;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Asks for a shutdown through a file in the share and allows 20 seconds before killing. The
    // blocking waitpid() after the kill reaps the child.
    void halt()
    {
        if (machine_ <= 0)
            return;
        std::ofstream(share_->path() + "/halt") << "\n";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status;
        while (waitpid(machine_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(machine_, SIGKILL);
                waitpid(machine_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        machine_ = -1;
    }

    bool booted_ = false;
    // Empty while nothing speaks against using the machine.
    std::string why_;
    std::unique_ptr<TempDir> share_;
    // Process id of the running child, or -1 before the start and after its end.
    pid_t machine_ = -1;
    unsigned jobs_ = 0, files_ = 0;
};

} // namespace

Adapter & emulator()
{
    static Emulator e;
    return e;
}

Adapter & kernel()
{
    // Construction boots nothing; the first unavailable() or shell() does.
    static Kernel k;
    return k;
}

std::vector<Adapter *> adapters()
{
    return {&emulator(), &kernel()};
}

// Records for the running test whether it ran or was skipped, in a file named Suite.Test. A failed
// test counts as "ran".
KernelCase::~KernelCase()
{
    auto const * test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return;
    std::string outcome = "ran\n";
    if (test->result()->Skipped()) {
        outcome = "skipped";
        for (int i = 0; i < test->result()->total_part_count(); ++i) {
            auto const & part = test->result()->GetTestPartResult(i);
            if (part.skipped()) {
                std::string why = part.message();
                // Only the first line of each skip message is kept: "no module\ndetails" gives
                // "skipped: no module".
                outcome += ": " + why.substr(0, why.find('\n'));
            }
        }
        outcome += "\n";
    }
    ::mkdir(KDVB_CASES, 0755);
    std::ofstream(std::string(KDVB_CASES) + "/" + test->test_suite_name() + "." + test->name())
        << outcome;
}

} // namespace velk::e2e
