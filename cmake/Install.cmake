# What `cmake --install` puts under the prefix and what `cpack -G DEB` packs: the programs, the
# library with its headers, a CMake package and a pkg-config file for programs built against it,
# the manual pages, the README, the changelog and the licence.

# On a multiarch system (Debian and its derivatives) the library goes to lib/<triplet> for every
# prefix, as GNUInstallDirs chooses for /usr: the install and the Debian package (made from any
# build) have one layout, and /usr/local/lib/<triplet> is searched there as well.
# -DCMAKE_INSTALL_LIBDIR=lib chooses otherwise.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELA_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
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

# The manual pages, the README and the changelog are installed compressed, as Debian keeps them
# (gzip -9n: no name or time in the file, so a build gives the same bytes every time); without gzip,
# as they are. The licence stays plain: it is the package's copyright file.
set(VELA_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/vela-board)
file(GLOB VELA_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
find_program(VELA_GZIP gzip)
set(VELA_COMPRESSED_DOCS)
function(vela_install_compressed source destination name)
  if(NOT VELA_GZIP)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  set(copy ${PROJECT_BINARY_DIR}/compressed/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${VELA_GZIP} -9 -n -f ${copy}
    DEPENDS ${source} VERBATIM)
  set(VELA_COMPRESSED_DOCS ${VELA_COMPRESSED_DOCS} ${copy}.gz PARENT_SCOPE)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()
foreach(page IN LISTS VELA_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  vela_install_compressed(${page} ${CMAKE_INSTALL_MANDIR}/man1 ${name})
endforeach()
vela_install_compressed(${PROJECT_SOURCE_DIR}/README.md ${VELA_DOCDIR} README.md)
# The package's history in Debian's changelog format; its top entry's version is the project's.
vela_install_compressed(${PROJECT_SOURCE_DIR}/cmake/changelog ${VELA_DOCDIR} changelog)
if(VELA_COMPRESSED_DOCS)
  add_custom_target(vela_compressed_docs ALL DEPENDS ${VELA_COMPRESSED_DOCS})
endif()

install(FILES LICENSE DESTINATION ${VELA_DOCDIR} RENAME copyright)

# The Debian package. Its dependencies are computed from the programs by dpkg-shlibdeps (dpkg-dev).
# The field needs an address (Debian's rules, which lintian checks); the default one is a placeholder
# that reaches nobody, for whoever builds and hands out a package to replace with their own.
set(VELA_PACKAGE_MAINTAINER "The Vela Board toolkit developers <vela-board@users.noreply.example>" CACHE STRING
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
if(VELA_PYTHON)
  string(REPLACE "Licence: MIT." "With the Python module vela, which scripts the board.\nLicence: MIT."
    CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # dpkg-shlibdeps adds the libraries' packages to these.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${VELA_PYTHON_DEPENDS}")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs are packed without their symbol tables, as Debian ships programs.
set(CPACK_STRIP_FILES ON)
# A project that adds this one as a subproject makes its own package.
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
