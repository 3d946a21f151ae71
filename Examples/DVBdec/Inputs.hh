// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_INPUTS_HH
#define VELK_EXAMPLES_DVBDEC_INPUTS_HH

// The inputs the programs can read from, chosen by the options.

#include <memory>

#include "Examples/DVBdec/DeviceInput.hh"
#include "Examples/DVBdec/Options.hh"
#include "Examples/DVBdec/StreamInput.hh"
#include "Examples/DVBdec/UDPInput.hh"
#include "Socket/DVBDemuxHandles.hh"

namespace dvbdec {

inline std::unique_ptr<Input> openInput(Options const & o)
{
    if (UDPLocation::isUDP(o.input))
        return std::make_unique<UDPInput>(o);
    if (!o.input.empty())
        return std::make_unique<StreamInput>(o);
    return std::make_unique<DeviceInput<velk::DVBDemuxSectionHandle, velk::DVBDemuxPESHandle,
                                        velk::DVBDvrHandle>>(o);
}

} // namespace dvbdec

#endif
