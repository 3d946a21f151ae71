// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/Exception.hh"

#include <cstring>
#include <sstream>

namespace velk {

// Both constructors set where and err before calling init(), which builds the text from them into
// buffer_. The pointer from what() leads into that buffer, so it lasts only as long as the
// exception.
SystemException::SystemException(int err_)
    : where(nullptr), err(err_)
{
    init();
}

SystemException::SystemException(char const * where_, int err_)
    : where(where_), err(err_)
{
    init();
}

SystemException::~SystemException() noexcept = default;

char const * SystemException::what() const noexcept
{
    return buffer_.c_str();
}

void SystemException::init()
{
    std::stringstream ss;
    if (where)
        ss << where << ": ";
    ss << "(" << err << ") " << std::strerror(err);
    buffer_ = ss.str();
}

} // namespace velk
