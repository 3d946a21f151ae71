#include "Packets/PacketData.hh"

namespace velk {

char const * TruncatedPacketException::what() const noexcept
{
    return "truncated packet";
}

} // namespace velk
