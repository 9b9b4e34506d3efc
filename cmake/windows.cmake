# Windows: the DLLs the programs need beside them in the build folder, the install layout
# (everything in the program's folder) and the packages: a zip and an NSIS installer.
# windeployqt is not part of qtbase, so the list of what to ship is kept here.

# The MinGW runtime (MSVC's comes with Windows' redistributable instead) and the Qt DLLs with
# the platform and style plugins, copied into the build's bin/, stripped of the debug
# sections Debian's MinGW DLLs carry.
set(mingw_dlls)
if(MINGW)
  foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${dll}" OR NOT EXISTS "${dll}")
      message(FATAL_ERROR "MinGW runtime DLL not found: ${name}")
    endif()
    list(APPEND mingw_dlls ${dll})
  endforeach()
endif()

find_package(${MORAVEL_QT} ${moravel_qt_minimum} REQUIRED COMPONENTS Test)

set(runtime_dir ${CMAKE_BINARY_DIR}/bin)
set(runtime_outputs)
# runtime_copy(SOURCE SUBFOLDER [SHIP]): copies SOURCE into bin/SUBFOLDER, stripped; with
# SHIP it is installed (packaged) in SUBFOLDER too.
function(runtime_copy source subfolder)
  get_filename_component(name "${source}" NAME)
  set(output ${runtime_dir}/${subfolder}/${name})
  if(CMAKE_STRIP)
    set(copy ${CMAKE_STRIP} --strip-unneeded -o ${output} ${source})
  else()
    set(copy ${CMAKE_COMMAND} -E copy ${source} ${output})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${runtime_dir}/${subfolder}
    COMMAND ${copy}
    DEPENDS ${source} VERBATIM)
  set(runtime_outputs ${runtime_outputs} ${output} PARENT_SCOPE)
  if(ARGN STREQUAL "SHIP")
    install(FILES ${output} DESTINATION ${subfolder})
  endif()
endfunction()
# qt_location(TARGET VAR): where the Qt library or plugin TARGET is.
function(qt_location target var)
  get_target_property(location ${MORAVEL_QT}::${target} IMPORTED_LOCATION_RELEASE)
  if(NOT location)
    message(FATAL_ERROR "${MORAVEL_QT}::${target} has no release DLL")
  endif()
  set(${var} ${location} PARENT_SCOPE)
endfunction()

foreach(dll IN LISTS mingw_dlls)
  runtime_copy(${dll} . SHIP)
endforeach()
foreach(module Core Gui Widgets)
  qt_location(${module} location)
  runtime_copy(${location} . SHIP)
endforeach()
qt_location(QWindowsIntegrationPlugin location)
runtime_copy(${location} platforms SHIP)
qt_location(QWindowsVistaStylePlugin location)
runtime_copy(${location} styles SHIP)
# Only the tests use these.
qt_location(Test location)
runtime_copy(${location} .)
qt_location(QOffscreenIntegrationPlugin location)
runtime_copy(${location} platforms)
if(TARNIX_SDK_LIBRARY)
  # The vendor's DLL as it is, when its location is known, so the viewer runs from the build
  # folder.
  get_target_property(location tarnix IMPORTED_LOCATION)
  if(location)
    add_custom_command(OUTPUT ${runtime_dir}/tarnix.dll
      COMMAND ${CMAKE_COMMAND} -E copy ${location} ${runtime_dir}/tarnix.dll
      DEPENDS ${location} VERBATIM)
    list(APPEND runtime_outputs ${runtime_dir}/tarnix.dll)
  endif()
endif()
add_custom_target(windows_runtime DEPENDS ${runtime_outputs})
add_dependencies(moravel windows_runtime)

# The program's icon in Explorer, the task bar and the Start menu, and its version.
configure_file(src/moravel.rc.in moravel.rc @ONLY)
target_sources(moravel PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/moravel.rc)
install(TARGETS moravel RUNTIME DESTINATION .)
# The program's licence, and the LGPL under which the Qt DLLs beside it are shipped (its text
# taken from the build machine where it has it, as Debian's common-licenses).
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
foreach(licence LGPL-3 GPL-3)
  if(EXISTS /usr/share/common-licenses/${licence})
    install(FILES /usr/share/common-licenses/${licence} DESTINATION licenses RENAME ${licence}.txt)
  endif()
endforeach()

# Packages: cpack writes moravel-windows-x64.zip and the installer moravel-<version>-win64.exe.
set(CPACK_GENERATOR ZIP NSIS64)
set(CPACK_PACKAGE_NAME moravel)
set(CPACK_PACKAGE_VENDOR Moravel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live view of a scientific camera")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Moravel)
set(CPACK_PACKAGE_EXECUTABLES moravel Moravel)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_INSTALLED_ICON_NAME moravel.exe)
set(CPACK_NSIS_DISPLAY_NAME Moravel)
set(CPACK_NSIS_PACKAGE_NAME Moravel)
set(CPACK_NSIS_MUI_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/moravel.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_SOURCE_DIR}/packaging/windows/moravel.ico)
# makensis builds a 32-bit installer unless told otherwise; a 64-bit program gets a 64-bit one.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/windows-cpack.cmake)
include(CPack)
