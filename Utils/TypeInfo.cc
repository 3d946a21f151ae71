#include "Utils/TypeInfo.hh"

#include <cstdlib>
#include <demangle.h>

namespace velk {

std::string prettyName(std::type_info const & type)
{
    char const * mangled = type.name();
    // type_info names are bare type encodings, which the demangler takes
    // only with DMGL_TYPES.
    char * demangled = cplus_demangle(mangled, DMGL_TYPES | DMGL_AUTO);
    if (!demangled)
        return mangled;
    std::string name(demangled);
    std::free(demangled);
    return name;
}

} // namespace velk
