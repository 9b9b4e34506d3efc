# Fails when a program or library under DIR has an empty element in its RUNPATH or RPATH
# ("a::b", a leading or trailing ":"): the loader reads an empty element as the current
# folder, so a library of the same name there would be loaded in place of ours.
# Usage: cmake -DDIR=<build or install tree> -P check-runpath.cmake
if(NOT DIR)
  message(FATAL_ERROR "usage: cmake -DDIR=<folder> -P check-runpath.cmake")
endif()
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${DIR}/*")
set(checked 0)
set(bad "")
foreach(file IN LISTS candidates)
  # Object files and CMake's own scratch programs carry no search path worth a look.
  if(file MATCHES "/CMakeFiles/|\\.(o|a|cpp|h|txt|cmake|moc|qrc|ui|png|json|log)$")
    continue()
  endif()
  if(IS_SYMLINK "${file}")
    continue() # its target is checked, when it is in DIR
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue() # not an ELF file
  endif()
  unset(runpath)
  unset(rpath)
  file(READ_ELF "${file}" RUNPATH runpath RPATH rpath)
  math(EXPR checked "${checked} + 1")
  # READ_ELF gives the paths as a list: ";" for ":".
  foreach(path IN ITEMS "${runpath}" "${rpath}")
    if(path MATCHES "^;|;;|;$")
      string(REPLACE ";" ":" path "${path}")
      string(APPEND bad "\n  ${file}: ${path}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Empty search path elements (the current folder):${bad}")
endif()
message(STATUS "${checked} programs and libraries: no empty search path element")
