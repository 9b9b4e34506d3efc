# Cross-compiling for 64-bit ARM Linux with Debian's multiarch packages: the cross compiler
# g++-aarch64-linux-gnu and the arm64 libraries (qtbase5-dev:arm64, libaravis-dev:arm64 ...)
# beside the build machine's own. Qt's moc and uic are the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# GNUInstallDirs and the find_* calls use the multiarch folders (/usr/lib/aarch64-linux-gnu).
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})

# Libraries, headers and CMake packages only of the arm64 side, never the build machine's;
# programs (moc, uic, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's arm64 packages live under / like the build machine's, in their multiarch folders.
list(APPEND CMAKE_FIND_ROOT_PATH /)
# pkg-config (Aravis) reads only the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig)

# Programs built here run under qemu-user. The project's tests go through a wrapper of
# its own (cmake/arm64.cmake) that keeps each run in a PID namespace: a Qt 5.15 QProcess
# under qemu-user 7.2 can signal every process on the machine.
find_program(MORAVEL_QEMU_AARCH64 qemu-aarch64-static)
