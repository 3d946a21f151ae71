// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_EXCEPTION_HH
#define VELK_UTILS_EXCEPTION_HH

#include <exception>
#include <string>

namespace velk {

/// The exception of every failed system call: the errno value and the
/// system's text for it, formatted once when the exception is made.
class SystemException : public std::exception
{
public:
    explicit SystemException(int err);
    /// `where` is stored as a pointer only: pass a string literal.
    SystemException(char const * where, int err);

    ~SystemException() noexcept override;
    char const * what() const noexcept override;

    char const * where;
    int err;

private:
    void init();

    std::string buffer_;
};

} // namespace velk

#endif
