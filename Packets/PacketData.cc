// SPDX-License-Identifier: BSD-2-Clause
#include "Packets/PacketData.hh"

#include <stdexcept>

namespace velk {

char const * TruncatedPacketException::what() const noexcept
{
    // A string literal, so the pointer stays valid even after the exception object is gone.
    return "truncated packet";
}

void detail::packet::throwOutsideWindow()
{
    throw std::out_of_range("position outside the packet data");
}

} // namespace velk
