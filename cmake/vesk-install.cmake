# Install rules: headers, libraries, the CMake package and pkg-config files.
# The shared libraries proper are the components runtime, sqlite and pgsql;
# everything else is dev (the default component set by the top directory).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/vesk/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk
        FILES_MATCHING PATTERN "*.hpp")

install(TARGETS vesk EXPORT vesk-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT vesk-targets
        NAMESPACE vesk::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/vesk-config.cmake.in
  ${PROJECT_BINARY_DIR}/vesk-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)

write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/vesk-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)

install(FILES ${PROJECT_BINARY_DIR}/vesk-config.cmake
              ${PROJECT_BINARY_DIR}/vesk-config-version.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)

# The backend kit's build half, for backends built outside this tree:
# vesk_add_backend with its .pc template and the core's version script.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/vesk-backend.cmake
              ${PROJECT_SOURCE_DIR}/cmake/vesk-backend.pc.in
              ${PROJECT_SOURCE_DIR}/vesk/vesk.map
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)

configure_file(${PROJECT_SOURCE_DIR}/cmake/vesk.pc.in
               ${PROJECT_BINARY_DIR}/vesk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vesk.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
