# GoogleTest for the Windows cross build: Debian ships it as sources only, so
# it is built once with the same toolchain (scripts/windows-googletest.sh,
# which returns at once when its build is current) and found from there.
set(VELA_WINDOWS_GTEST_DIR "${CMAKE_SOURCE_DIR}/build/googletest-windows" CACHE PATH
    "Where the Windows build of GoogleTest is made and installed")
execute_process(
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/windows-googletest.sh" "${VELA_WINDOWS_GTEST_DIR}"
  RESULT_VARIABLE vela_gtest_result)
if(NOT vela_gtest_result EQUAL 0)
  message(FATAL_ERROR "building GoogleTest for Windows failed (scripts/windows-googletest.sh)")
endif()
set(GTest_DIR "${VELA_WINDOWS_GTEST_DIR}/install/lib/cmake/GTest" CACHE PATH "" FORCE)
