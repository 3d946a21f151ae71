// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_FILTERS_HH
#define VELK_EXAMPLES_DVBDEC_FILTERS_HH

// The filters a run sets up, from the options, and the records that carry
// them to a demultiplexer.

#include <cstring>
#include <linux/dvb/dmx.h>
#include <vector>

#include "Examples/DVBdec/Input.hh"
#include "Examples/DVBdec/Options.hh"

namespace dvbdec {

/// One section filter for each PID of the options.
inline std::vector<SectionFilter> sectionFilters(Options const & o)
{
    std::vector<SectionFilter> filters;
    for (unsigned pid : o.pids)
        filters.push_back(SectionFilter{pid, o.tableId});
    return filters;
}

/// One transport-stream tap for each PID, all into the DVR device.
inline std::vector<unsigned> tsTapPids(Options const & o)
{
    return o.pids;
}

/// No timeout, the CRC checked, started at once; filter byte 0 is compared
/// with the table id; every other byte zero.
inline dmx_sct_filter_params sectionFilterRecord(SectionFilter const & f)
{
    dmx_sct_filter_params filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.pid = __u16(f.pid);
    filter.filter.filter[0] = __u8(f.tableId);
    filter.filter.mask[0] = 0xFF;
    filter.timeout = 0;
    filter.flags = DMX_CHECK_CRC | DMX_IMMEDIATE_START;
    return filter;
}

/// The packets of `pid` from the frontend to the DVR device, as other data.
inline dmx_pes_filter_params tsTapRecord(unsigned pid)
{
    dmx_pes_filter_params filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.pid = __u16(pid);
    filter.input = DMX_IN_FRONTEND;
    filter.output = DMX_OUT_TS_TAP;
    filter.pes_type = DMX_PES_OTHER;
    filter.flags = DMX_IMMEDIATE_START;
    return filter;
}

} // namespace dvbdec

#endif
