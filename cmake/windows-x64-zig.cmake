# Cross-build for Windows x64 with Zig's clang (the `ziglang` package from PyPI), targeting the
# mingw-w64 ABI linked against the Universal C Runtime, the C runtime CPython itself uses.
# libc++ and the compiler runtime are linked statically: a module imports only the
# interpreter's DLL, KERNEL32 and the UCRT's api-ms-win-crt-* DLLs.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows-x64-zig.cmake -DORVANTA_ZIG=/path/to/zig \
#         -DORVANTA_WINDOWS_PYTHON=/path/to/the/windows/interpreter ...
#
# ORVANTA_ZIG defaults to `zig` on PATH; ORVANTA_WINDOWS_PYTHON is the folder of the Windows
# CPython (python.exe, include/, libs/python3XY.lib). Both may come from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

foreach(_var ORVANTA_ZIG ORVANTA_WINDOWS_PYTHON)
  if(NOT ${_var} AND DEFINED ENV{${_var}})
    set(${_var} "$ENV{${_var}}")
  endif()
  # try_compile projects read the toolchain file again: hand the values on through the
  # environment of this CMake process.
  if(${_var})
    set(ENV{${_var}} "${${_var}}")
  endif()
endforeach()
if(NOT ORVANTA_ZIG)
  find_program(ORVANTA_ZIG zig REQUIRED)
endif()

# x86-64 baseline (SSE2, no FMA) whatever the build machine has: with no FMA instruction there is
# nothing to contract, on top of -ffp-contract=off.
set(_zig_target -target x86_64-windows-gnu -mcpu=baseline)
set(CMAKE_C_COMPILER "${ORVANTA_ZIG}" cc ${_zig_target})
set(CMAKE_CXX_COMPILER "${ORVANTA_ZIG}" c++ ${_zig_target})

# `zig ar` and `zig ranlib` are subcommands; CMake wants one program for each.
set(_wrappers "${CMAKE_BINARY_DIR}/zig-tools")
foreach(_tool ar ranlib rc)
  file(CONFIGURE OUTPUT "${_wrappers}/zig-${_tool}"
       CONTENT "#!/bin/sh\nexec \"${ORVANTA_ZIG}\" ${_tool} \"$@\"\n" @ONLY)
  file(CHMOD "${_wrappers}/zig-${_tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CMAKE_AR "${_wrappers}/zig-ar" CACHE FILEPATH "Archiver" FORCE)
set(CMAKE_RANLIB "${_wrappers}/zig-ranlib" CACHE FILEPATH "Archive indexer" FORCE)
set(CMAKE_RC_COMPILER "${_wrappers}/zig-rc" CACHE FILEPATH "Resource compiler" FORCE)

# Static libc++ and compiler runtime are Zig's default for this target; nothing to ship beside
# the modules.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

if(ORVANTA_WINDOWS_PYTHON)
  file(GLOB _python_lib "${ORVANTA_WINDOWS_PYTHON}/libs/python3[0-9]*.lib")
  list(FILTER _python_lib EXCLUDE REGEX "python3\\.lib$")
  set(Python_INCLUDE_DIR "${ORVANTA_WINDOWS_PYTHON}/include" CACHE PATH "Windows CPython headers")
  set(Python_LIBRARY "${_python_lib}" CACHE FILEPATH "Windows CPython import library")
endif()

# Tests of the cross-built executables run under wine.
find_program(ORVANTA_WINE wine)
if(ORVANTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVANTA_WINE}")
endif()
