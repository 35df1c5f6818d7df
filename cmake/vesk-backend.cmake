# Declares a backend library: the one way every backend is built, exported
# and installed.
#
#   include(vesk-backend)
#   vesk_add_backend(sqlite
#     SOURCES ${vesk_sqlite_sources}
#     LINK SQLite::SQLite3
#     DESCRIPTION "SQLite backend of the vesk object-relational mapping runtime"
#     PC_REQUIRES_PRIVATE sqlite3)
#
# makes the library vesk-<name> from the sources (relative to the calling
# directory, whose vesk/<name>/ holds the headers), its alias vesk::<name>,
# with the core and LINK as public dependencies, C++17, the core's warnings,
# hidden symbols but the class interface (namespace vesk, the core's version
# script), the export macros' definitions (VESK_<NAME>_BUILDING_LIBRARY
# inside, VESK_<NAME>_STATIC for a static build) and the project's VERSION
# and SOVERSION. With VESK_INSTALL it installs the headers, the library, the
# package component <name> (find_package(vesk COMPONENTS <name>), targets
# file vesk-<name>-targets.cmake) and vesk-<name>.pc, whose Requires.private
# is PC_REQUIRES_PRIVATE.
#
#   vesk_add_backend(skeleton HEADER_ONLY NO_INSTALL)
#
# makes a header-only backend instead: an interface library with the calling
# directory on its include path. NO_INSTALL leaves out the install rules.
include(GNUInstallDirs)

set(vesk_backend_module_dir "${CMAKE_CURRENT_LIST_DIR}")

function(vesk_add_backend name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HEADER_ONLY;NO_INSTALL"
                        "DESCRIPTION" "SOURCES;LINK;PC_REQUIRES_PRIVATE")
  set(target vesk-${name})
  string(TOUPPER "${name}" upper)

  if(arg_HEADER_ONLY)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
    target_link_libraries(${target} INTERFACE vesk::vesk ${arg_LINK})
  else()
    add_library(${target} ${arg_SOURCES})
    target_include_directories(${target} PUBLIC
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_compile_features(${target} PUBLIC cxx_std_17)
    target_link_libraries(${target} PUBLIC vesk::vesk ${arg_LINK})
    target_compile_definitions(${target} PRIVATE
      VESK_${upper}_BUILDING_LIBRARY)
    if(NOT BUILD_SHARED_LIBS)
      target_compile_definitions(${target} PUBLIC VESK_${upper}_STATIC)
    endif()
    if(COMMAND vesk_set_warnings)
      vesk_set_warnings(${target})
    endif()

    # Like the core, export the class interface (namespace vesk) and
    # nothing else: the core's version script, in the source tree or
    # installed beside this file.
    if(BUILD_SHARED_LIBS AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
      set(map "${vesk_backend_module_dir}/../vesk/vesk.map")
      if(NOT EXISTS "${map}")
        set(map "${vesk_backend_module_dir}/vesk.map")
      endif()
      target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
    endif()

    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()

  add_library(vesk::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})

  if(NOT VESK_INSTALL OR arg_NO_INSTALL)
    return()
  endif()

  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/vesk/${name}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk/${name}
          FILES_MATCHING PATTERN "*.hpp")

  install(TARGETS ${target} EXPORT ${target}-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${name} NAMELINK_COMPONENT dev
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  install(EXPORT ${target}-targets
          NAMESPACE vesk::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)

  set(VESK_BACKEND_NAME ${name})
  set(VESK_BACKEND_DESCRIPTION "${arg_DESCRIPTION}")
  list(JOIN arg_PC_REQUIRES_PRIVATE ", " VESK_BACKEND_REQUIRES_PRIVATE)
  configure_file(${vesk_backend_module_dir}/vesk-backend.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
