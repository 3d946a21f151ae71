// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_SANDBOX_HH
#define VELK_TOOLS_DVBEMU_SANDBOX_HH

#include <string>
#include <vector>
#include <signal.h>
#include <sys/types.h>

namespace velk::dvbemu {

/// Moves the process into a mount namespace of its own, whose mounts never
/// propagate back to the host. Without root it first enters a new user
/// namespace that maps the user onto itself, which is what lets a normal
/// user mount there. Throws SetupError.
void enterPrivateNamespace();

/// Covers /dev with a tmpfs holding bind mounts of the host's entries and
/// an empty dvb/adapterN, and returns that directory. The host's /dev is a
/// devtmpfs shared by all namespaces, so nothing may be created in it.
/// Throws SetupError.
std::string layDevices(unsigned adapter);

/// Starts `argv` with the signal mask `mask` in a process group of its own
/// (so that a signal reaches a shell command's children too), killed if
/// this process dies first. With a terminal descriptor `tty` whose
/// foreground this process holds, the new group takes the foreground.
/// Returns its pid, which is also the group's id; the child exits with 127
/// when exec fails. The caller must block SIGTTOU.
pid_t spawnCommand(std::vector<std::string> const & argv, sigset_t const & mask, int tty);

} // namespace velk::dvbemu

#endif
