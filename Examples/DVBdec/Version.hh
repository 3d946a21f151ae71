// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_EXAMPLES_DVBDEC_VERSION_HH
#define VELK_EXAMPLES_DVBDEC_VERSION_HH

// What --version prints, the same for every program of the project.

#include <string>

#ifndef VELK_VERSION
#define VELK_VERSION "unknown"
#endif

namespace dvbdec {

inline std::string versionText(char const * program)
{
    return std::string(program) + " (velk) " VELK_VERSION "\nLicense: BSD-2-Clause\n";
}

} // namespace dvbdec

#endif
