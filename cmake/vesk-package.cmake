# Debian packages of the install rules, one per component:
#
#   cpack -G DEB --config build/default/CPackConfig.cmake
#
# libvesk, libvesk-sqlite and libvesk-pgsql hold the shared libraries;
# libvesk-dev the headers, the CMake package, the pkg-config files and the
# libraries' link names, and depends on the others at the same version and on
# the backends' development packages (the CMake package finds them).
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "vesk")
set(CPACK_PACKAGE_CONTACT "vesk developers <vesk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

# The system libraries (libc, libstdc++, SQLite, libpq) from dpkg-shlibdeps,
# which finds the packages' own libraries in the build tree; each library
# package gets a shlibs file and its ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvesk)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "vesk object-relational mapping runtime: the core library")
set(CPACK_COMPONENT_SQLITE_DESCRIPTION
  "vesk object-relational mapping runtime: the SQLite backend")
set(CPACK_COMPONENT_PGSQL_DESCRIPTION
  "vesk object-relational mapping runtime: the PostgreSQL backend")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "vesk object-relational mapping runtime: headers, CMake package and pkg-config files (C++17)")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvesk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(vesk_components runtime)
set(vesk_dev_depends "")
get_target_property(vesk_dir vesk BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${vesk_dir}")
foreach(backend sqlite pgsql)
  if(TARGET vesk-${backend})
    string(TOUPPER ${backend} b)
    list(APPEND vesk_components ${backend})
    set(CPACK_DEBIAN_${b}_PACKAGE_NAME libvesk-${backend})
    set(CPACK_COMPONENT_${b}_DEPENDS runtime)
    get_target_property(vesk_dir vesk-${backend} BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${vesk_dir}")
  endif()
endforeach()
if(TARGET vesk-sqlite)
  list(APPEND vesk_dev_depends libsqlite3-dev)
endif()
if(TARGET vesk-pgsql)
  list(APPEND vesk_dev_depends libpq-dev)
endif()
set(CPACK_COMPONENT_DEV_DEPENDS ${vesk_components})
list(JOIN vesk_dev_depends ", " CPACK_DEBIAN_DEV_PACKAGE_DEPENDS)
list(APPEND vesk_components dev)

set(CPACK_COMPONENTS_ALL ${vesk_components})

include(CPack)
