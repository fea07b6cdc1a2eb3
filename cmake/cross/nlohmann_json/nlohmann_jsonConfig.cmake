# nlohmann_json for the cross build. The header-only library comes from the
# build machine, but its /usr/include also holds glibc's headers, which must
# not reach the target compiler: the target sees a folder with only the
# library's own headers.
set(_vorn_json_headers /usr/include/nlohmann)
if(NOT EXISTS ${_vorn_json_headers}/json.hpp)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "${_vorn_json_headers}/json.hpp is missing (package nlohmann-json3-dev)")
  return()
endif()

set(_vorn_json_include ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${_vorn_json_include})
if(NOT EXISTS ${_vorn_json_include}/nlohmann/json.hpp)
  file(CREATE_LINK ${_vorn_json_headers} ${_vorn_json_include}/nlohmann SYMBOLIC COPY_ON_ERROR)
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_vorn_json_include})
endif()
set(nlohmann_json_FOUND TRUE)
