// SPDX-License-Identifier: BSD-2-Clause
#ifndef VELK_UTILS_TYPEINFO_HH
#define VELK_UTILS_TYPEINFO_HH

#include <string>
#include <typeinfo>

namespace velk {

/// The readable, fully qualified name of a type ("velk::SystemException").
/// A name the demangler does not accept comes back as it is.
std::string prettyName(std::type_info const & type);

} // namespace velk

#endif
