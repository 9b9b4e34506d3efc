# The vendor's camera library (TARNIX_SDK_LIBRARY) as the imported target tarnix, which the
# viewer links in place of the simulated one.
if(WIN32)
  # The vendor's import library (.lib), with its tarnix.dll beside it, or the DLL itself,
  # which MinGW's linker takes directly.
  get_filename_component(sdk_dir "${TARNIX_SDK_LIBRARY}" DIRECTORY)
  if(TARNIX_SDK_LIBRARY MATCHES "\\.[dD][lL][lL]$")
    if(MSVC)
      message(FATAL_ERROR "MSVC links the vendor's import library (tarnix.lib), not the DLL")
    endif()
    set(sdk_dll "${TARNIX_SDK_LIBRARY}")
  elseif(EXISTS "${sdk_dir}/tarnix.dll")
    set(sdk_dll "${sdk_dir}/tarnix.dll")
  endif()
  add_library(tarnix SHARED IMPORTED)
  set_target_properties(tarnix PROPERTIES IMPORTED_IMPLIB "${TARNIX_SDK_LIBRARY}")
  if(sdk_dll)
    set_target_properties(tarnix PROPERTIES IMPORTED_LOCATION "${sdk_dll}")
  else()
    message(WARNING "No tarnix.dll beside ${TARNIX_SDK_LIBRARY}: put the vendor's DLL beside "
                    "moravel.exe to run it")
  endif()
else()
  add_library(tarnix UNKNOWN IMPORTED)
  set_target_properties(tarnix PROPERTIES IMPORTED_LOCATION "${TARNIX_SDK_LIBRARY}")
endif()
