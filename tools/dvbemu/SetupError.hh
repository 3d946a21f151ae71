// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_TOOLS_DVBEMU_SETUPERROR_HH
#define VELK_TOOLS_DVBEMU_SETUPERROR_HH

#include <cerrno>
#include <cstring>
#include <string>

#include "Utils/Exception.hh"

namespace velk::dvbemu {

/// A system call of the emulator's setup failed. The library's error,
/// carrying a text of what was being done (paths included, which the
/// library's literal `where` cannot hold): what() is that text and the
/// system's message, the one line the emulator prints.
class SetupError : public SystemException
{
public:
    explicit SetupError(std::string const & doing, int err = errno)
        : SystemException(err), text_(doing + ": " + std::strerror(err))
    {}

    char const * what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace velk::dvbemu

#endif
