# CLI11 for the Windows cross build. It is header-only, so Debian's headers
# serve, but not from /usr/include itself, which holds the host's C library:
# the target sees a folder of its own that holds only CLI/.
find_path(VELA_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VELA_CLI11_HEADERS)
  message(FATAL_ERROR "CLI11's headers are missing; install libcli11-dev")
endif()
set(vela_cli11_dir "${CMAKE_BINARY_DIR}/cli11-include")
file(MAKE_DIRECTORY "${vela_cli11_dir}")
file(CREATE_LINK "${VELA_CLI11_HEADERS}/CLI" "${vela_cli11_dir}/CLI" SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${vela_cli11_dir}")
