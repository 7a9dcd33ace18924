# What `cmake --install` puts under the prefix and what `cpack -G DEB` packs: the programs, the
# library with its headers, a CMake package and a pkg-config file for programs built against it,
# the manual pages and the licence.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELA_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vela)
set(VELA_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VelaBoard)

# The programs: every executable of the top folder (the tests, benchmarks and fuzzers have folders
# of their own).
get_directory_property(top_targets DIRECTORY ${PROJECT_SOURCE_DIR} BUILDSYSTEM_TARGETS)
foreach(target IN LISTS top_targets)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(TARGETS vela EXPORT VelaBoardTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${VELA_INCLUDEDIR})

install(EXPORT VelaBoardTargets NAMESPACE VelaBoard:: DESTINATION ${VELA_CMAKEDIR})
configure_package_config_file(cmake/VelaBoardConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelaBoardConfig.cmake INSTALL_DESTINATION ${VELA_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelaBoardConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelaBoardConfig.cmake ${PROJECT_BINARY_DIR}/VelaBoardConfigVersion.cmake
  DESTINATION ${VELA_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the tree can be moved or packaged.
file(RELATIVE_PATH VELA_PC_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VELA_PC_PREFIX "${VELA_PC_PREFIX}")
configure_file(cmake/vela.pc.in ${PROJECT_BINARY_DIR}/vela.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vela.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual pages, once they are written.
file(GLOB VELA_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
install(FILES ${VELA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vela-board RENAME copyright)

# The Debian package. Its dependencies are computed from the programs by dpkg-shlibdeps (dpkg-dev).
set(VELA_PACKAGE_MAINTAINER "The Vela Board toolkit developers" CACHE STRING
  "Maintainer field of the Debian package, \"Name <address>\"")
set(CPACK_PACKAGE_NAME vela-board)
set(CPACK_PACKAGE_VENDOR "The Vela Board toolkit developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of the package's long description, as `apt show` prints them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A C++ library that drives the Vela Board by bit-banging parallel-port lines:"
  "JTAG with a TAP model, I2C, SVF playing, XC9572/XC95108 identification and"
  "RAM transfer as Intel hex through boundary scan, with a simulated board"
  "(VELA_PORT=sim). The package holds the board command line vela, the"
  "register tool saa7113, their manual pages, the static library with its"
  "headers, a CMake package (VelaBoard) and a pkg-config file (vela)."
  "Licence: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A project that adds this one as a subproject makes its own package.
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
