// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TESTS_ADAPTERS_HH
#define VELK_TESTS_ADAPTERS_HH

#include <memory>
#include <string>
#include <vector>

#include "tools/dvbemu/tests/TestProcess.hh"

// The two adapters the programs are tried on, behind one face: the
// emulated one, and the kernel's own DVB core in a virtual machine.
namespace velk::e2e {

using dvbemu::test::Result;

class Adapter
{
public:
    virtual ~Adapter() = default;
    virtual char const * name() const = 0;
    /// Why the adapter cannot be had here; empty when it can.
    virtual std::string unavailable() = 0;
    /// Runs a shell command where adapter0 is; the programs under test,
    /// kdvb-feed, kdvb-probe and drive are found by their names.
    virtual Result shell(std::string const & command) = 0;
    /// Runs the shell command where adapter0 is missing.
    virtual Result withoutAdapter(std::string const & command) = 0;
    /// The path under which the command sees `file`, a file of this machine.
    virtual std::string file(std::string const & path) = 0;
};

Adapter & emulator();
Adapter & kernel();

/// Both, emulator first.
std::vector<Adapter *> adapters();

/// Declared first in a test that needs the kernel: when the test ends, its
/// outcome (ran, or skipped and why) is noted for the summary of the test
/// command, one file per test, as the ctest summary does not say why.
class KernelCase
{
public:
    KernelCase() = default;
    KernelCase(KernelCase const &) = delete;
    KernelCase & operator=(KernelCase const &) = delete;
    ~KernelCase();
};

} // namespace velk::e2e

#define VELK_REQUIRE_ADAPTER(adapter)                                           \
    do {                                                                        \
        std::string why_ = (adapter).unavailable();                             \
        if (!why_.empty())                                                      \
            GTEST_SKIP() << (adapter).name() << " cannot run here: " << why_;   \
    } while (0)

#endif
