# Cross-builds the programs and tests for 64-bit Windows with MinGW-w64 on Linux, and runs the
# built .exe files (test discovery, ctest) under wine.
#
# The -posix compilers use the winpthreads thread model, which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Headers and libraries come from the MinGW sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level, so that <ws2tcpip.h> declares getnameinfo, inet_ntop and WSAPoll.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)

# Everything linked statically: an .exe that needs libstdc++-6.dll, libgcc_s_seh-1.dll or
# libwinpthread-1.dll beside it shows under wine only as an empty console and a failure code.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# wine64 directly rather than /usr/bin/wine, which warns on stderr about a missing 32-bit wine
# unless WINEDEBUG starts with -all.
find_program(SYMBOL_SERVER_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(SYMBOL_SERVER_WINE NAMES wine64 wine)
if(SYMBOL_SERVER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SYMBOL_SERVER_WINE})
endif()
