# Cross build for 64-bit Windows (cp3xx-win_amd64) with Debian's MinGW-w64 GCC,
# posix-threads variant: GCC 12's win32 variant has no std::thread, std::mutex
# or std::condition_variable, which the exact chain's pool needs. One toolchain
# for every target. The target interpreter's headers and import library come
# as Python_INCLUDE_DIR / Python_LIBRARY (see scripts/windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ZELLMAR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELLMAR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELLMAR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELLMAR_MINGW}-windres)

# The GCC runtimes and winpthreads go into each module, so a .pyd needs only
# the interpreter's DLL and the system's.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Build-machine programs, target libraries and headers.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELLMAR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
