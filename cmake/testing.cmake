# The test programs and their ctest entries, for tests/ and bench/ alike.
find_package(${MORAVEL_QT} ${moravel_qt_minimum} REQUIRED COMPONENTS Test)

# The environment of every test program: the offscreen platform. Wine passes no QT_* variable
# on to a Windows program, but does pass WINEQT_* as QT_*; there Qt Test's log reaches the
# console only when told to.
set(moravel_test_environment QT_QPA_PLATFORM=offscreen)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  list(APPEND moravel_test_environment
       WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1 WINEDEBUG=-all)
endif()

# Runs a command in a network namespace of its own with only lo up, for the tests that enable
# GigE Vision: its discovery broadcasts on every interface. Without root (no unshare -n) the
# test is skipped (exit 77). Set here, so that it is the same in every folder.
set(moravel_loopback_namespace [=[unshare -n true 2>/dev/null || exec sh -c 'echo "needs root for a network namespace (unshare -n): skipped" && exit 77'
exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"]=])

# Builds a test or benchmark program:
#   moravel_add_test_program(<target> [WINDOW | GENICAM_WINDOW | GENICAM] SOURCES <file>...
#                            [LINK <library>...])
# WINDOW: the viewer's code on the simulated library. GENICAM_WINDOW: the unchanged window on
# the GenICam library: it links the simulated library as the viewer does, its test swaps the
# GenICam one in (LD_LIBRARY_PATH), and it checks that it runs on GENICAM_LIBRARY_DIR's.
# GENICAM: the GenICam library alone, without the window. Every one has the shared test
# headers (testsupport) and Qt Test.
function(moravel_add_test_program name)
  cmake_parse_arguments(arg "WINDOW;GENICAM_WINDOW;GENICAM" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  if(arg_WINDOW OR arg_GENICAM_WINDOW)
    target_link_libraries(${name} PRIVATE moravelcore tarnix)
  endif()
  if(arg_GENICAM_WINDOW)
    target_link_libraries(${name} PRIVATE PkgConfig::ARAVIS)
    target_compile_definitions(${name} PRIVATE
                               GENICAM_LIBRARY_DIR="$<TARGET_FILE_DIR:tarnix_genicam>")
    add_dependencies(${name} tarnix_genicam)
  elseif(arg_GENICAM)
    target_link_libraries(${name} PRIVATE tarnix_genicam)
  endif()
  target_link_libraries(${name} PRIVATE testsupport ${MORAVEL_QT}::Test ${arg_LINK})
endfunction()

# Registers a test with ctest:
#   moravel_add_test(<name> [PROGRAM <target> | COMMAND <command>...] [ARGS <argument>...]
#                    [ENVIRONMENT <VAR=value>...] [LABELS <label>...] [TIMEOUT <s>]
#                    [PROCESSORS <n>] [INTERFACES <Fake|GigEVision|USB3Vision>])
# PROGRAM (the target of the test's name unless COMMAND is given) runs on the offscreen
# platform; ARGS picks some of its test functions. COMMAND runs as it is, in the environment
# given. INTERFACES: the only Aravis interfaces the GenICam library enables; a GigE Vision
# test runs in a network namespace of its own (moravel_loopback_namespace), an arm64 cross
# build's through its emulator inside it too.
function(moravel_add_test name)
  cmake_parse_arguments(arg "" "PROGRAM;TIMEOUT;PROCESSORS;INTERFACES"
                        "COMMAND;ARGS;ENVIRONMENT;LABELS" ${ARGN})
  set(environment ${arg_ENVIRONMENT})
  if(arg_COMMAND)
    add_test(NAME ${name} COMMAND ${arg_COMMAND} ${arg_ARGS})
  else()
    if(NOT arg_PROGRAM)
      set(arg_PROGRAM ${name})
    endif()
    if(arg_INTERFACES)
      list(INSERT environment 0 TARNIX_GENICAM_INTERFACES=${arg_INTERFACES})
    endif()
    list(INSERT environment 0 ${moravel_test_environment})
    if(arg_INTERFACES STREQUAL "GigEVision")
      add_test(NAME ${name}
               COMMAND sh -c "${moravel_loopback_namespace}" sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                       $<TARGET_FILE:${arg_PROGRAM}> ${arg_ARGS})
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    else()
      add_test(NAME ${name} COMMAND ${arg_PROGRAM} ${arg_ARGS})
    endif()
    # A program of the GenICam library alone, without the window: labelled library
    # (scripts/test.sh runs those in the Qt 5 builds only, as the library has no Qt code).
    get_target_property(libraries ${arg_PROGRAM} LINK_LIBRARIES)
    if("tarnix_genicam" IN_LIST libraries AND NOT "moravelcore" IN_LIST libraries)
      list(APPEND arg_LABELS library)
    endif()
  endif()
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  foreach(property LABELS TIMEOUT PROCESSORS)
    if(arg_${property})
      set_tests_properties(${name} PROPERTIES ${property} "${arg_${property}}")
    endif()
  endforeach()
endfunction()
