# GoogleTest for the tests: the system's package on a native build, and on a cross build (whose
# sysroot holds no GoogleTest) one built from the sources the package ships in /usr/src.
#
# Either way GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main exist afterwards.
# Include it from the folder that calls gtest_discover_tests: on a cross build it also sets that
# folder's discovery mode.
# Without it the configure fails, so that the tests never quietly drop out of a build that asked for
# them; the message names the build that needs no GoogleTest.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "The tests need GoogleTest (Debian: apt-get install libgtest-dev). To build "
                        "only the programs, without it: cmake --preset programs && "
                        "cmake --build --preset programs")
  endif()
  return()
endif()

set(SYMBOL_SERVER_GOOGLETEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest sources built for a cross build")
if(NOT EXISTS ${SYMBOL_SERVER_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${SYMBOL_SERVER_GOOGLETEST_SOURCE} "
                      "(Debian: apt-get install googletest)")
endif()

# find_package(GTest) also finds Threads in the calling folder, and callers rely on it.
find_package(Threads REQUIRED)

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SYMBOL_SERVER_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Test lists are read when ctest starts rather than after each link. The emulator (wine) then runs
# inside ctest's environment: in the private network namespace of .ci/windows-tests and with the
# wineserver it started. A wineserver that a build started would stay outside that namespace, and
# it is the wineserver, not the program, that owns a wine program's sockets.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

foreach(library gtest gtest_main gmock gmock_main)
  # Held to its own warnings, not to ours: a warning that a newer compiler finds in GoogleTest's
  # sources must not stop a build whose presets make warnings errors.
  set_target_properties(${library} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
