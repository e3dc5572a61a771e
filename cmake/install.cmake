# Install rules and the CMake package: find_package(morvane) then
# target_link_libraries(app morvane::morvane).
include(CMakePackageConfigHelpers)

set(MORVANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvane)
set(MORVANE_LIBRARIES morvane_core)
set(MORVANE_PROGRAMS morvane)
if(MORVANE_BUILD_FORMATS)
  list(APPEND MORVANE_LIBRARIES morvane_formats morvane_library)
  list(APPEND MORVANE_PROGRAMS morvane-gen)
endif()

install(TARGETS ${MORVANE_LIBRARIES}
  EXPORT morvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The programs stay out of the export: morvane::morvane is the library.
install(TARGETS ${MORVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvane
  FILES_MATCHING PATTERN "*.hpp")
install(FILES docs/man/morvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(MORVANE_BUILD_FORMATS)
  install(FILES docs/man/morvane-gen.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT morvaneTargets
  NAMESPACE morvane::
  DESTINATION ${MORVANE_PACKAGE_DIR})
configure_package_config_file(cmake/morvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/morvaneConfig.cmake
  INSTALL_DESTINATION ${MORVANE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/morvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/morvaneConfigVersion.cmake
  DESTINATION ${MORVANE_PACKAGE_DIR})
