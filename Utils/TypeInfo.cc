// SPDX-License-Identifier: BSD-2-Clause
#include "Utils/TypeInfo.hh"

#include <cstdlib>
#include <cxxabi.h>

namespace velk {

std::string prettyName(std::type_info const & type)
{
    char const * mangled = type.name();
    // The C++ runtime's demangler takes the bare type encodings of type_info
    // names as they are; it returns null for a name that is no encoding.
    int status = 0;
    char * demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (!demangled)
        return mangled;
    std::string name(demangled);
    std::free(demangled);
    return name;
}

} // namespace velk
