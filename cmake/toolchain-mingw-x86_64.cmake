# Cross-build for 64-bit Windows with Debian's mingw-w64 compilers
# (posix thread model, so std::thread and std::mutex work in tests).
#
#   cmake -S . -B build-win/x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KIT_MINGW_TRIPLET x86_64-w64-mingw32)
set(KIT_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
