# The version of the build machine's CLI11 (header-only, so any target fits).
set(_vorn_cli11_version_file /usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)
if(EXISTS ${_vorn_cli11_version_file})
  include(${_vorn_cli11_version_file})
else()
  set(PACKAGE_VERSION "0")
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
