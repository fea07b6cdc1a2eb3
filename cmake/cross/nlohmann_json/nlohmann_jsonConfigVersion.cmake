# The version of the build machine's nlohmann_json (header-only, so any target fits).
set(_vorn_json_version_file /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
if(EXISTS ${_vorn_json_version_file})
  include(${_vorn_json_version_file})
else()
  set(PACKAGE_VERSION "0")
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
