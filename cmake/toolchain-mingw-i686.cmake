# Cross-build for 32-bit Windows with Debian's mingw-w64 compilers
# (posix thread model, so std::thread and std::mutex work in tests).
#
#   cmake -S . -B build-win/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KIT_MINGW_TRIPLET i686-w64-mingw32)
set(KIT_WINE /usr/lib/wine/wine)
# Floating point in SSE2 registers, as on x86_64, instead of the x87 unit's
# extended precision: a double computed here (a frame rate's stored fraction,
# a coder's limit) then rounds exactly as on the other builds, so files
# written by the 32-bit DLL match theirs byte for byte. Every CPU that runs
# a supported Windows has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
