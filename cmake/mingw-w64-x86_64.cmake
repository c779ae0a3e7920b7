# Cross build for Windows x86-64 with Debian's MinGW-w64
# (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The POSIX thread model, because GoogleTest needs std::mutex, which GCC 12's
# win32 model lacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CULL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CULL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CULL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${CULL_MINGW}-windres)

# Target headers and libraries from the MinGW tree, build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CULL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and (by -static) winpthread linked in, so that every
# program and DLL needs only Windows' own DLLs and the project's.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
endforeach()

# Building runs no Windows program: tests are listed when ctest runs them.
if(NOT DEFINED CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# Tests run through wine when it is there; -DCMAKE_CROSSCOMPILING_EMULATOR=...
# overrides (scripts/test-windows gives it a prefix of its own).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CULL_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(CULL_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CULL_WINE64})
  endif()
endif()
