# Per-generator settings, read by cpack: the zip under a name without the version.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGE_FILE_NAME moravel-windows-x64)
endif()
