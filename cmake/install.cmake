# Install rules and the CMake package: find_package(morvane) then
# target_link_libraries(app morvane::morvane). Only include/morvane is
# installed: the headers under src/ are the library's own.
include(CMakePackageConfigHelpers)

set(MORVANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvane)
set(MORVANE_LIBRARIES morvane_core)
set(MORVANE_PROGRAMS morvane)
set(MORVANE_MAN_PAGES ${PROJECT_BINARY_DIR}/man/morvane.1)
if(MORVANE_BUILD_FORMATS)
  list(APPEND MORVANE_LIBRARIES morvane_formats morvane_library)
  list(APPEND MORVANE_PROGRAMS morvane-gen)
  list(APPEND MORVANE_MAN_PAGES ${PROJECT_BINARY_DIR}/man/morvane-gen.1)
endif()
if(MORVANE_PYTHON)
  list(APPEND MORVANE_MAN_PAGES ${PROJECT_BINARY_DIR}/man/morvane-live.1)
endif()
if(MORVANE_WITH_MPI)
  list(APPEND MORVANE_PROGRAMS morvane-mpi)
  list(APPEND MORVANE_MAN_PAGES ${PROJECT_BINARY_DIR}/man/morvane-mpi.1)
endif()

install(TARGETS ${MORVANE_LIBRARIES}
  EXPORT morvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The programs stay out of the export: morvane::morvane is the library.
install(TARGETS ${MORVANE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvane DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${MORVANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
  ${PROJECT_SOURCE_DIR}/cmake/FindGeoTIFF.cmake
  DESTINATION ${MORVANE_PACKAGE_DIR})
