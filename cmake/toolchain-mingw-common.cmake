# What the two mingw-w64 toolchain files share. Each sets
# CMAKE_SYSTEM_PROCESSOR, KIT_MINGW_TRIPLET and KIT_WINE (the Wine loader
# of its architecture) and then includes this file.
#
# Test programs run under Wine: CTest and gtest_discover_tests prefix every
# .exe with CMAKE_CROSSCOMPILING_EMULATOR. KIT_WINEPREFIX chooses the Wine
# prefix (default: a fresh one inside the build folder) so that nothing the
# tests do touches the user's own ~/.wine. Each Wine program start also
# starts the prefix's services unless they already run; scripts/build-windows
# keeps one persistent wineserver with its services up for the whole run
# (by hand: WINEPREFIX=<prefix> /usr/lib/wine/wineserver -p, then
# ${KIT_WINE} wineboot, both with output to /dev/null).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER   ${KIT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${KIT_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP      /usr/bin/${KIT_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump for PE files")

# Headers and libraries come from the mingw sysroot only, never from the
# Linux system; programs (code generators, objdump) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KIT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C and C++ runtime inside, so that a test .exe runs
# under Wine (or on a bare Windows machine) without libgcc_s, libstdc++ or
# libwinpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(KIT_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR
  env WINEDEBUG=-all "WINEPREFIX=${KIT_WINEPREFIX}" WINEDLLOVERRIDES=mscoree,mshtml=
  ${KIT_WINE})
