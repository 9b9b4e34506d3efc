# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads, which
# std::thread and std::mutex need). MORAVEL_WINDOWS_QT names the prefix of a Qt built for it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)

# Headers, libraries and CMake packages only from the Windows side, never the build machine's
# (its Aravis among them); programs (Qt's moc and uic) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw} ${MORAVEL_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run through Wine.
find_program(MORAVEL_WINE wine)
if(MORAVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORAVEL_WINE})
endif()
