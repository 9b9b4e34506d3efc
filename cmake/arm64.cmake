# The tests of a 64-bit ARM Linux cross build (cmake/aarch64-linux-gnu.cmake) run under
# qemu-user, each through build-dir/qemu-run (tests/platforms/arm64/qemu-run.sh.in): a PID
# namespace of its own, no CAP_NET_RAW, and a preload that keeps QProcess safe under emulation.
if(NOT MORAVEL_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64-static not found (qemu-user-static): the tests of an "
                      "arm64 cross build run under it; -DBUILD_TESTING=OFF builds without them")
endif()
add_library(qemu_preload SHARED tests/platforms/arm64/qemu_preload.c)
target_link_libraries(qemu_preload PRIVATE ${CMAKE_DL_LIBS})
set(preload $<TARGET_FILE:qemu_preload>)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             tests/platforms/arm64/qemu-run.sh.in)
file(READ tests/platforms/arm64/qemu-run.sh.in qemu_run)
string(CONFIGURE "${qemu_run}" qemu_run @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qemu-run CONTENT "${qemu_run}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
# Every test program's command starts with it (ctest), and so do the GenICam tests that
# start their program through a network namespace first (moravel_add_test).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/qemu-run)
