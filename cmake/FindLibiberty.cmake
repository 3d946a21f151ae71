# Finds libiberty (Debian: libiberty-dev), whose demangler gives readable
# type names. Defines Libiberty::Libiberty; installed beside velk's CMake
# package, so a consumer's machine is searched, not the one velk was built on.
find_path(Libiberty_INCLUDE_DIR NAMES demangle.h PATH_SUFFIXES libiberty)
find_library(Libiberty_LIBRARY NAMES iberty)
mark_as_advanced(Libiberty_INCLUDE_DIR Libiberty_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libiberty
  REQUIRED_VARS Libiberty_LIBRARY Libiberty_INCLUDE_DIR)

if(Libiberty_FOUND AND NOT TARGET Libiberty::Libiberty)
  add_library(Libiberty::Libiberty UNKNOWN IMPORTED)
  set_target_properties(Libiberty::Libiberty PROPERTIES
    IMPORTED_LOCATION "${Libiberty_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libiberty_INCLUDE_DIR}")
endif()
